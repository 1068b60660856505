// The plan and the check after a run, from listings alone: tables of cases.
#include "batch/plan.h"

#include <gtest/gtest.h>

#include "batch/result_check.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::CrcKind;
using archive::Member;
using archive::Members;

namespace {

// Builds listings in memory and runs them through the two judgements around an archiver run.
// PlanArchive, reached through Plan, either settles an archive with a verdict or returns the work:
// junk to delete, whether to add the ad, and the entry names still free. CheckResult takes the
// listings before and after together with such work and says whether just that was done. Members
// are told apart by path, size and CRC, so the helpers fill in little else.
const ContentFacts kAd{42, 0xADADADAD, 0xAD};
// Differs from kAd in size and in both CRCs. Either one in an archive counts as our ad when
// planning, but CheckResult is handed kAd alone.
const ContentFacts kOldAd{17, 0x01D01D01, 0x1D};

// The default size 10 and CRC 1 match neither ad, so a File named like an entry stands for the
// uploader's own member.
Member File(std::string path, std::uint64_t size = 10, std::uint32_t crc = 1) {
  return {std::move(path), size, crc, false};
}
Member Folder(std::string path) { return {std::move(path), 0, 0, true}; }
// Carries the CRC-32, to fit the kind Listed sets; the 16-bit test spells its ad out with crc16
// instead.
Member Ad(std::string path, const ContentFacts& ad = kAd) {
  return {std::move(path), ad.size, ad.crc32, false};
}

// A zip member listed under its Unicode name, its raw name another.
Member TwoNames(std::string listed, std::string raw) {
  Member member = File(std::move(listed));
  member.deleteName = std::move(raw);
  return member;
}

// The damaged, past-bounds and unreadable rows do without this helper, since it marks a listing
// readable.
Members Listed(std::vector<Member> members) {
  Members listed;
  listed.readable = true;
  listed.crcKind = CrcKind::kCrc32;
  listed.members = std::move(members);
  return listed;
}

// Matched against the last part of a path in any letter case: DOCS/junk.txt is junk, JUNK.TXT/A is
// not.
const std::vector<std::string> kDelete = {"JUNK.TXT", "SPAM.NFO"};
const std::vector<std::string> kEntries = {"NEST.TXT", "EGG.TXT"};
const std::vector<ContentFacts> kAds = {kAd, kOldAd};

// Each plan gets the same delete list, entry names and ads, so the listing decides the outcome.
// The request is built from pointers, so members has to live through the call.
Decision Plan(const Members& members, ArchiveType type = ArchiveType::kZip) {
  return PlanArchive({type, &members, &kDelete, &kEntries, &kAds});
}

TEST(Plan, DecidesFromTheListing) {
  struct Case {
    const char* name;
    Members members;
    std::optional<VerdictKind> verdict;
    std::vector<std::string> junk;
    bool addAd;
    // The names from kEntries that no member holds: an uploader's nest.txt takes NEST.TXT and
    // leaves EGG.TXT. Empty as well when our ad is already in.
    std::vector<std::string> free;
  };
  Members damaged;
  damaged.problem = "truncated";
  Members locked = Listed({File("A.TXT")});
  // The listing stays readable, so it is this flag that leads to kEncrypted.
  locked.encrypted = true;
  Members tooMany;
  // Turns what would be kDamaged for an unreadable listing into kLimit.
  tooMany.pastBound = true;
  tooMany.problem = "it holds too many members to list";
  // A member with two names has to be junk under both or under neither. JUNK.TXT beside GAME.EXE
  // gives kDamaged, whichever is the raw one, while Junk.txt beside JUNK.TXT agree once letter
  // case is ignored.
  const Case cases[] = {
      {"junk at the top, in folders and in any case",
       Listed({File("JUNK.TXT"), File("DOCS/junk.txt"), File("Docs/Spam.Nfo"), File("READ.ME")}),
       std::nullopt,
       {"JUNK.TXT", "DOCS/junk.txt", "Docs/Spam.Nfo"},
       true,
       kEntries},
      {"a folder named like junk is no junk",
       Listed({Folder("JUNK.TXT/"), File("JUNK.TXT/A")}),
       std::nullopt,
       {},
       true,
       kEntries},
      {"our ad and no junk: done before",
       Listed({File("A"), Ad("EGG.TXT")}),
       VerdictKind::kAlreadyDone,
       {},
       false,
       {}},
      {"an earlier master ad counts as ours",
       Listed({File("A"), Ad("NEST.TXT", kOldAd)}),
       VerdictKind::kAlreadyDone,
       {},
       false,
       {}},
      {"our ad and junk again: deletes, no second ad",
       Listed({Ad("NEST.TXT"), File("JUNK.TXT")}),
       std::nullopt,
       {"JUNK.TXT"},
       false,
       {}},
      {"an uploader's member named like an entry is the uploader's",
       Listed({File("nest.txt", 5, 9), File("SPAM.NFO")}),
       std::nullopt,
       {"SPAM.NFO"},
       true,
       {"EGG.TXT"}},
      {"every entry taken",
       Listed({File("NEST.TXT"), File("egg.txt")}),
       VerdictKind::kEntriesTaken,
       {},
       true,
       {}},
      {"damaged", damaged, VerdictKind::kDamaged, {}, false, {}},
      {"past the listing's bounds", tooMany, VerdictKind::kLimit, {}, false, {}},
      {"junk by its raw name, a game by its Unicode one",
       Listed({TwoNames("GAME.EXE", "JUNK.TXT"), File("A")}),
       VerdictKind::kDamaged,
       {},
       false,
       {}},
      {"a game by its raw name, junk by its Unicode one",
       Listed({TwoNames("DOCS/junk.txt", "DOCS/GAME.EXE"), File("A")}),
       VerdictKind::kDamaged,
       {},
       false,
       {}},
      {"two names that agree: junk by the Unicode one",
       Listed({TwoNames("DOCS/Junk.txt", "DOCS/JUNK.TXT"), TwoNames("G\xC3\xA4me", "GAME")}),
       std::nullopt,
       {"DOCS/Junk.txt"},
       true,
       kEntries},
      {"an entry taken under a raw name",
       Listed({TwoNames("G\xC3\xA4me", "NEST.TXT")}),
       std::nullopt,
       {},
       true,
       {"EGG.TXT"}},
      {"encrypted", locked, VerdictKind::kEncrypted, {}, false, {}},
      {"an office document by its members",
       Listed({File("[Content_Types].xml"), File("word/x")}),
       VerdictKind::kPassedOver,
       {},
       false,
       {}},
      {"a Java archive by its manifest",
       Listed({Folder("META-INF/"), File("META-INF/MANIFEST.MF")}),
       VerdictKind::kPassedOver,
       {},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision decision = Plan(c.members);
    ASSERT_EQ(decision.verdict.has_value(), c.verdict.has_value());
    if (c.verdict) {
      EXPECT_EQ(decision.verdict->kind, *c.verdict);
      // A verdict ends the row, so its junk, addAd and free values are not compared, not even the
      // true in the row with every entry taken.
      continue;
    }
    EXPECT_EQ(decision.work.junk, c.junk);
    EXPECT_EQ(decision.work.addAd, c.addAd);
    EXPECT_EQ(decision.work.freeEntries, c.free);
  }
}

// The delete is handed each junk member by the name the archive's own delete matches.
TEST(Plan, DeletesByTheRawName) {
  const Members members = Listed({TwoNames("DOCS/Junk.txt", "DOCS/JUNK.TXT"), File("SPAM.NFO"),
                                  TwoNames("G\xC3\xA4me", "GAME")});
  const Decision decision = Plan(members);
  ASSERT_FALSE(decision.verdict.has_value());
  // The two lists run in step: junk keeps the listed name and junkNames the raw one, which for
  // SPAM.NFO are the same.
  EXPECT_EQ(decision.work.junk, (std::vector<std::string>{"DOCS/Junk.txt", "SPAM.NFO"}));
  EXPECT_EQ(decision.work.junkNames, (std::vector<std::string>{"DOCS/JUNK.TXT", "SPAM.NFO"}));
}

TEST(Check, PassesOnlyTheRightResult) {
  const Members before = Listed({File("READ.ME", 100, 7), File("DOCS/JUNK.TXT", 3, 3),
                                 Folder("DOCS/"), File("DOCS/GAME.EXE", 200, 8)});
  ArchiveWork work;
  // Only junk is filled in, not junkNames, because the check looks for leftovers by their listed
  // names.
  work.junk = {"DOCS/JUNK.TXT"};
  work.addAd = true;
  work.freeEntries = kEntries;
  struct Case {
    const char* name;
    Members after;
    VerdictKind kind;
    // A part of the detail. An empty string is found in any text, so the kDone rows test the kind
    // alone.
    const char* says;
  };
  // Size and CRC each have to count alone: the cut-short row keeps CRC 8 while 200 becomes 120,
  // and the CRC row keeps size 100 while 7 becomes 6. Likewise EGG.TXT with the ad's size 42 but
  // CRC 5 is not the ad.
  const Case cases[] = {
      {"right",
       Listed({File("READ.ME", 100, 7), Folder("DOCS/"), File("DOCS/GAME.EXE", 200, 8),
               Ad("EGG.TXT")}),
       VerdictKind::kDone, ""},
      {"a folder entry dropped is no loss",
       Listed({File("READ.ME", 100, 7), File("DOCS/GAME.EXE", 200, 8), Ad("NEST.TXT")}),
       VerdictKind::kDone, ""},
      {"a member lost", Listed({File("READ.ME", 100, 7), Ad("EGG.TXT")}),
       VerdictKind::kArchiverFailed, "removed DOCS/GAME.EXE as well"},
      {"a member cut short",
       Listed({File("READ.ME", 100, 7), File("DOCS/GAME.EXE", 120, 8), Ad("EGG.TXT")}),
       VerdictKind::kArchiverFailed, "changed DOCS/GAME.EXE"},
      {"another CRC",
       Listed({File("READ.ME", 100, 6), File("DOCS/GAME.EXE", 200, 8), Ad("EGG.TXT")}),
       VerdictKind::kArchiverFailed, "changed READ.ME"},
      {"junk left",
       Listed({File("READ.ME", 100, 7), File("DOCS/JUNK.TXT", 3, 3), File("DOCS/GAME.EXE", 200, 8),
               Ad("EGG.TXT")}),
       VerdictKind::kArchiverFailed, "DOCS/JUNK.TXT is still in it"},
      {"no ad", Listed({File("READ.ME", 100, 7), File("DOCS/GAME.EXE", 200, 8)}),
       VerdictKind::kArchiverFailed, "the ad is not in it"},
      {"two added",
       Listed(
           {File("READ.ME", 100, 7), File("DOCS/GAME.EXE", 200, 8), Ad("EGG.TXT"), Ad("NEST.TXT")}),
       VerdictKind::kArchiverFailed, "2 members were added"},
      {"the ad under another name",
       Listed({File("READ.ME", 100, 7), File("DOCS/GAME.EXE", 200, 8), Ad("X.TXT")}),
       VerdictKind::kArchiverFailed, "went in as X.TXT"},
      {"other content under the entry",
       Listed({File("READ.ME", 100, 7), File("DOCS/GAME.EXE", 200, 8), File("EGG.TXT", 42, 5)}),
       VerdictKind::kArchiverFailed, "not the master ad file's content"},
      {"unreadable", Members{}, VerdictKind::kArchiverFailed, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict verdict = CheckResult(before, c.after, work, kAd);
    EXPECT_EQ(verdict.kind, c.kind) << verdict.detail;
    EXPECT_NE(verdict.detail.find(c.says), std::string::npos) << verdict.detail;
  }
}

TEST(Check, DeletesOnlyAddNothing) {
  const Members before = Listed({Ad("NEST.TXT"), File("JUNK.TXT"), File("A", 5, 5)});
  ArchiveWork work;
  work.junk = {"JUNK.TXT"};
  EXPECT_EQ(CheckResult(before, Listed({Ad("NEST.TXT"), File("A", 5, 5)}), work, kAd).kind,
            VerdictKind::kDone);
  // The right content under an entry's name still fails here, since this work asked for no ad.
  EXPECT_EQ(
      CheckResult(before, Listed({Ad("NEST.TXT"), File("A", 5, 5), Ad("EGG.TXT")}), work, kAd).kind,
      VerdictKind::kArchiverFailed);
}

TEST(Check, SixteenBitCrcs) {
  Members before = Listed({{"A.TXT", 5, 0x1234, false}});
  before.crcKind = CrcKind::kCrc16;
  Members after = Listed({{"A.TXT", 5, 0x1234, false}, {"NEST.TXT", kAd.size, kAd.crc16, false}});
  // Has the ad compared by its CRC-16, 0xAD, rather than by 0xADADADAD.
  after.crcKind = CrcKind::kCrc16;
  ArchiveWork work;
  work.addAd = true;
  work.freeEntries = kEntries;
  EXPECT_EQ(CheckResult(before, after, work, kAd).kind, VerdictKind::kDone);
  // One bit off in A.TXT with the ad still right, so the failure comes from the member that had to
  // stay unchanged.
  after.members[0].crc = 0x1235;
  EXPECT_EQ(CheckResult(before, after, work, kAd).kind, VerdictKind::kArchiverFailed);
}

}  // namespace
}  // namespace hawklet::batch
