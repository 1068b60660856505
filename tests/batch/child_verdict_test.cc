// What the end of a program the job ran comes to: a delete's end, hawklet's end told by its
// record, a listing after a signal the batch passed on.
#include "batch/child_verdict.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "base/run_record.h"
#include "batch/child_ends.h"

namespace hawklet::batch {
namespace {

using archive::ArchiveType;
using hawklet::testing::Exited;
using hawklet::testing::Signaled;
using hawklet::testing::TimedOut;
using std::chrono::milliseconds;

// Turns the ends of programs into verdicts and compares each one's kind and exact text.
// DeleteEnded judges a delete by its end, the archive's type and the signal passed on, while
// HawkletEnded also looks into the record lines that the end carries. ListingStopped needs only
// whether the listing could be read and which signal was passed on. An empty optional means there
// is nothing to report.
ChildEnd NotStarted() {
  ChildEnd end;
  end.startProblem = "zip: not found";
  return end;
}

// The expected texts spell these out: 30000 ms reads as 30 s, and 64u << 20, or 67108864 bytes, as
// 64 MiB. Change them together.
const ChildLimits kLimits{milliseconds(30000), 64u << 20};

TEST(ChildVerdictTest, ADeleteEndsAsItsProgramDid) {
  struct Case {
    const char* what;
    ChildEnd end;
    // Zero means no signal was passed on. A signal alone decides nothing: with SIGTERM, status 0
    // is still a good end and a timeout still kLimit, while status 255 after SIGINT becomes
    // kInterrupted.
    int passedOn;
    std::optional<VerdictKind> kind;  // nothing: it ended well
    std::string detail;
    // Rows that leave this out are zips. Much the same CRC words at status 2 give kDamaged for k7z
    // but kArchiverFailed for kZip.
    ArchiveType type = ArchiveType::kZip;
  };
  const std::vector<Case> cases = {
      {"ended well", Exited(0), 0, std::nullopt, ""},
      {"ended well after a signal passed on", Exited(0), SIGTERM, std::nullopt, ""},
      {"a status, with its last two lines", Exited(12, "one\ntwo\nthree\n"), 0,
       VerdictKind::kArchiverFailed, "zip ended with status 12: two / three"},
      {"killed", Signaled(SIGKILL), 0, VerdictKind::kArchiverFailed, "zip was ended by SIGKILL"},
      {"past the time limit", TimedOut(), 0, VerdictKind::kLimit,
       "zip ran past the time limit of 30 s"},
      {"past the time limit after a signal passed on", TimedOut(), SIGTERM, VerdictKind::kLimit,
       "zip ran past the time limit of 30 s"},
      {"short of memory", Exited(1, "zip: out of memory\n"), 0, VerdictKind::kLimit,
       "zip ran short of memory under the limit of 64 MiB: zip: out of memory"},
      {"the disk full", Exited(1, "write error: No space left on device\n"), 0,
       VerdictKind::kArchiverFailed, "zip ran out of room: no space left on the disk"},
      {"not started", NotStarted(), 0, VerdictKind::kRefusedSetup, "zip: not found"},
      {"stopped by the batch", Exited(255, "Break signaled\n"), SIGINT, VerdictKind::kInterrupted,
       "zip stopped by SIGINT"},
      {"damage the archiver told", Exited(2, "ERROR: CRC Failed : a.7z\n"), 0,
       VerdictKind::kDamaged, "its packed data is damaged (7zz: CRC Failed : a.7z)",
       ArchiveType::k7z},
      {"damage words from an archiver that tells none", Exited(2, "ERROR: CRC Failed\n"), 0,
       VerdictKind::kArchiverFailed, "zip ended with status 2: ERROR: CRC Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The program name stays zip even for the 7z row, so the 7zz in that row's text does not come
    // from this argument.
    const std::optional<Verdict> verdict = DeleteEnded("zip", c.type, c.end, kLimits, c.passedOn);
    ASSERT_EQ(verdict.has_value(), c.kind.has_value());
    if (!verdict) continue;
    EXPECT_EQ(verdict->kind, *c.kind);
    EXPECT_EQ(verdict->detail, c.detail);
  }
}

TEST(ChildVerdictTest, HawkletsEndIsToldByItsRecord) {
  const std::string done = ResultLine(0, "");
  // The result line still says 0 here, so the failure has to be found in the end line, with its
  // status 12.
  const std::string addFailed = StartLine(7, "zip -q a.zip AD.TXT") +
                                EndLine(false, 12, "zip error: Nothing to do!\n") +
                                ResultLine(0, "");
  // With true as its first argument, the end line's number is a signal, not a status. HawkletEnded
  // gets no program name, so the zip in the expected text comes from the start line's command.
  const std::string addKilled =
      StartLine(7, "zip -q a.zip AD.TXT") + EndLine(true, SIGKILL, "") + ResultLine(0, "");
  struct Case {
    const char* what;
    ChildEnd end;
    std::optional<VerdictKind> kind;
    std::string detail;
  };
  // In the last row the program itself exits with 0, yet its result line holds 128 + SIGTERM, 143
  // on Linux, and the verdict names that signal.
  const std::vector<Case> cases = {
      {"its result, nothing failed", Exited(0, "", done), std::nullopt, ""},
      {"no result", Exited(0), VerdictKind::kHawkletError, "hawklet left no result"},
      {"its add failed", Exited(0, "", addFailed), VerdictKind::kArchiverFailed,
       "zip ended with status 12: zip error: Nothing to do!"},
      {"its add killed", Exited(0, "", addKilled), VerdictKind::kArchiverFailed,
       "zip was ended by SIGKILL"},
      {"past the time limit", TimedOut(), VerdictKind::kLimit,
       "hawklet ran past the time limit of 30 s"},
      {"stopped by a signal, told by its result", Exited(0, "", ResultLine(128 + SIGTERM, "")),
       VerdictKind::kInterrupted, "hawklet ended by SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Verdict> verdict = HawkletEnded(c.end, kLimits);
    ASSERT_EQ(verdict.has_value(), c.kind.has_value());
    if (!verdict) continue;
    EXPECT_EQ(verdict->kind, *c.kind);
    EXPECT_EQ(verdict->detail, c.detail);
  }
}

TEST(ChildVerdictTest, AListingIsStoppedOnlyWhenUnreadableAfterASignal) {
  EXPECT_FALSE(ListingStopped(true, SIGTERM));
  EXPECT_FALSE(ListingStopped(false, 0));
  const std::optional<Verdict> stopped = ListingStopped(false, SIGTERM);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->kind, VerdictKind::kInterrupted);
  EXPECT_EQ(stopped->detail, "its listing stopped by SIGTERM");
}

}  // namespace
}  // namespace hawklet::batch
