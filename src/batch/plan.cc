#include "batch/plan.h"

#include <fnmatch.h>
#include <strings.h>

#include "base/last_part.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::HoldsContent;
using archive::IsZipBasedDocument;
using archive::Member;
using archive::Members;

namespace {

bool SameLetters(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool HoldsAnyAd(const Members& members, const std::vector<ContentFacts>& ads) {
  for (const Member& member : members.members) {
    if (member.directory) continue;
    for (const ContentFacts& ad : ads) {
      if (HoldsContent(member, members.crcKind, ad)) return true;
    }
  }
  return false;
}

// Why the archive is not to be touched whatever its setup says: it cannot be read, its members
// are encrypted, or it is a document in zip form.
std::optional<Verdict> NotToBeTouched(ArchiveType type, const Members& members) {
  if (!members.readable && members.pastBound) {
    return Verdict{VerdictKind::kLimit, 0, members.problem};
  }
  if (!members.readable) {
    const bool encrypted = members.encrypted;
    return Verdict{encrypted ? VerdictKind::kEncrypted : VerdictKind::kDamaged, 0,
                   members.problem.empty() ? "it cannot be read" : members.problem};
  }
  if (members.encrypted) {
    return Verdict{VerdictKind::kEncrypted, 0,
                   "its members are encrypted; nothing is changed without the password"};
  }
  std::vector<std::string> paths;
  for (const Member& member : members.members) paths.push_back(member.path);
  if (type == ArchiveType::kZip && IsZipBasedDocument(paths)) {
    return Verdict{VerdictKind::kPassedOver, 0, "a document or program in zip form, no archive"};
  }
  return std::nullopt;
}

// The ad entries no member holds in any letter case, in HAWKLET.LST's order.
std::vector<std::string> FreeEntries(const Members& members,
                                     const std::vector<std::string>& adEntries) {
  std::vector<std::string> free;
  for (const std::string& entry : adEntries) {
    if (entry.empty()) continue;
    bool taken = false;
    // Under either of its names: an ad added under the other would replace it.
    for (const Member& member : members.members) {
      taken = taken || SameLetters(member.path, entry) || SameLetters(member.DeleteName(), entry);
    }
    if (!taken) free.push_back(entry);
  }
  return free;
}

}  // namespace

bool IsJunk(const Member& member, const std::vector<std::string>& deleteNames) {
  if (member.directory) return false;
  const std::string name = LastPart(member.path);
  for (const std::string& pattern : deleteNames) {
    if (pattern.empty()) continue;
    // The plain comparison lets a name with wildcard characters match itself: fnmatch reads
    // "[ad].txt" as "a.txt" or "d.txt", not as a member of just that name. With FNM_CASEFOLD,
    // "*.DIZ" matches "file_id.diz".
    if (SameLetters(pattern, name) || fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
      return true;
  }
  return false;
}

Decision PlanArchive(const PlanInputs& in) {
  const Members& members = *in.members;
  Decision decision;
  decision.verdict = NotToBeTouched(in.type, members);
  if (decision.verdict) return decision;
  ArchiveWork& work = decision.work;
  for (const Member& member : members.members) {
    const bool junk = IsJunk(member, *in.deleteNames);
    // The delete goes by the raw name and the listings by the other: both must say the same.
    if (!member.deleteName.empty()) {
      Member raw = member;
      raw.path = member.deleteName;
      if (IsJunk(raw, *in.deleteNames) != junk) {
        decision.verdict = Verdict{
            VerdictKind::kDamaged, 0,
            member.path + ": its two names disagree (" + member.deleteName + " in its own header)"};
        return decision;
      }
    }
    if (!junk) continue;
    work.junk.push_back(member.path);
    work.junkNames.push_back(member.DeleteName());
  }
  work.addAd = !HoldsAnyAd(members, *in.ads);
  if (!work.addAd && work.junk.empty()) {
    decision.verdict = Verdict{VerdictKind::kAlreadyDone, 0, "it holds our ad and no junk"};
    return decision;
  }
  if (work.addAd) {
    work.freeEntries = FreeEntries(members, *in.adEntries);
    if (work.freeEntries.empty()) {
      decision.verdict =
          Verdict{VerdictKind::kEntriesTaken, 0, "it holds every ad entry's name already"};
    }
  }
  return decision;
}

}  // namespace hawklet::batch
