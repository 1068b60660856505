#include "batch/result_check.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace hawklet::batch {

using archive::ContentFacts;
using archive::CrcKind;
using archive::HoldsContent;
using archive::Member;
using archive::Members;

namespace {

Verdict Wrong(const std::string& why) { return {VerdictKind::kArchiverFailed, 0, why}; }

std::string Shown(const Member& member) { return member.path; }

// Members by path; a path may be there more than once (zip allows it).
using ByPath = std::multimap<std::string, const Member*>;

ByPath Index(const Members& members) {
  ByPath index;
  for (const Member& member : members.members) index.emplace(member.path, &member);
  return index;
}

bool Same(const Member& a, const Member& b, CrcKind kind) {
  return a.directory == b.directory &&
         (a.directory || (a.size == b.size && (kind == CrcKind::kNone || a.crc == b.crc)));
}

bool SameLetters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The member the board's lines went into, among the range of its path: it holds the content
// worked out for it, and is taken out of left.
std::optional<Verdict> TakeRewritten(ByPath::iterator first, ByPath::iterator last, ByPath& left,
                                     const RewrittenMember& diz, CrcKind kind) {
  const auto holds = [&](const auto& entry) {
    const Member& member = *entry.second;
    return !member.directory && (HoldsContent(member, kind, diz.facts) ||
                                 (kind == CrcKind::kNone && member.size == diz.facts.size));
  };
  const auto match = std::find_if(first, last, holds);
  if (match == last) {
    return Wrong(first == last ? diz.path + " is not in it"
                               : diz.path + " is not the text worked out for it");
  }
  left.erase(match);
  return std::nullopt;
}

// Every member but the junk kept as it was, the junk gone; each match is taken out of left.
std::optional<Verdict> CheckKept(const Members& before, ByPath& left, const ArchiveWork& work,
                                 CrcKind kind, const std::optional<RewrittenMember>& diz) {
  const std::set<std::string> junk(work.junk.begin(), work.junk.end());
  for (const Member& was : before.members) {
    const auto [first, last] = left.equal_range(was.path);
    if (diz && !diz->added && was.path == diz->path && !was.directory) {
      if (auto verdict = TakeRewritten(first, last, left, *diz, kind)) return verdict;
      continue;
    }
    if (junk.contains(was.path) && !was.directory) {
      if (first != last) return Wrong(was.path + " is still in it");
      continue;
    }
    auto match =
        std::find_if(first, last, [&](const auto& kept) { return Same(was, *kept.second, kind); });
    if (match == last) {
      if (first == last) {
        // A folder entry an archiver drops once the folder is empty is no loss.
        if (was.directory) continue;
        return Wrong("the archiver removed " + Shown(was) + " as well");
      }
      return Wrong("the archiver changed " + Shown(was));
    }
    left.erase(match);
  }
  return std::nullopt;
}

// The one member added is the ad: under a free ad entry, with the master ad file's content.
Verdict CheckAd(const std::vector<const Member*>& added, const ArchiveWork& work,
                const ContentFacts& ad, CrcKind kind, std::string* adEntry) {
  if (added.empty()) return Wrong("the ad is not in it");
  if (added.size() > 1) {
    return Wrong(std::to_string(added.size()) + " members were added, " + Shown(*added[0]) +
                 " and " + Shown(*added[1]) + (added.size() > 2 ? " among them" : ""));
  }
  const Member& put = *added.front();
  const bool entry =
      std::any_of(work.freeEntries.begin(), work.freeEntries.end(),
                  [&](const std::string& name) { return SameLetters(name, put.path); });
  if (!entry) return Wrong("the ad went in as " + Shown(put) + ", no free ad entry");
  if (!HoldsContent(put, kind, ad) && !(kind == CrcKind::kNone && put.size == ad.size)) {
    return Wrong("the ad " + Shown(put) + " is not the master ad file's content");
  }
  if (adEntry != nullptr) *adEntry = put.path;
  return {VerdictKind::kDone, 0, ""};
}

}  // namespace

Verdict CheckResult(const Members& before, const Members& after, const ArchiveWork& work,
                    const ContentFacts& ad, std::string* adEntry,
                    const std::optional<RewrittenMember>& diz) {
  if (adEntry != nullptr) adEntry->clear();
  if (!after.readable) return Wrong("the result cannot be read: " + after.problem);
  const CrcKind kind = before.crcKind == after.crcKind ? before.crcKind : CrcKind::kNone;
  ByPath left = Index(after);
  if (auto wrong = CheckKept(before, left, work, kind, diz)) return *wrong;
  if (diz && diz->added) {
    const auto [first, last] = left.equal_range(diz->path);
    if (auto wrong = TakeRewritten(first, last, left, *diz, kind)) return *wrong;
  }
  // What is left was added by the run.
  std::vector<const Member*> added;
  for (const auto& [path, member] : left) {
    if (!member->directory) added.push_back(member);
  }
  if (!work.addAd) {
    if (!added.empty()) return Wrong("the archiver added " + Shown(*added.front()));
    return {VerdictKind::kDone, 0, ""};
  }
  return CheckAd(added, work, ad, kind, adEntry);
}

}  // namespace hawklet::batch
