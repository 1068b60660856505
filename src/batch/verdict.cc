#include "batch/verdict.h"

#include <sys/wait.h>

#include <cstring>
#include <iterator>

#include "base/errors.h"
#include "batch/report.h"

namespace hawklet::batch {

namespace {

// Each kind's word for lines, JSON and the summary, its words for an operator, and whether
// it makes the batch's status 1.
struct KindFacts {
  VerdictKind kind;
  const char* name;
  const char* text;
  bool failure;
};

constexpr KindFacts kKinds[] = {
    {VerdictKind::kDone, "done", "done", false},
    {VerdictKind::kAlreadyDone, "already-done", "already done, skipped", false},
    {VerdictKind::kUnchanged, "unchanged", "unchanged since processed, skipped", false},
    {VerdictKind::kPassedOver, "passed-over", "passed over", false},
    {VerdictKind::kNotArchive, "not-an-archive", "not an archive", true},
    {VerdictKind::kDamaged, "damaged", "damaged archive, left as it is", true},
    {VerdictKind::kEncrypted, "encrypted", "encrypted, left as it is", true},
    {VerdictKind::kReadOnly, "read-only", "read-only, left as it is", true},
    {VerdictKind::kRefusedSetup, "refused-setup", "refused setup", true},
    {VerdictKind::kBusy, "busy", "busy in another batch", true},
    {VerdictKind::kHawkletError, "hawklet-error", "hawklet error", true},
    {VerdictKind::kArchiverFailed, "archiver-failed", "archiver failed, left as it was", true},
    {VerdictKind::kNoAccess, "no-access", "no access", true},
    {VerdictKind::kEntriesTaken, "entries-taken", "no free ad entry, left as it is", true},
    {VerdictKind::kFailedBefore, "failed-before", "failed before, unchanged since, skipped", true},
    {VerdictKind::kLimit, "limit", "past a limit, left as it was", true},
    {VerdictKind::kInterrupted, "interrupted", "interrupted, left as it was", true},
};
// Compares each row's kind with its index, then the number of rows with the enum's, so a kind
// added without a row, or two rows swapped, stops the build instead of giving a verdict another
// kind's words.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return std::size(kKinds) == kVerdictKinds;
}
static_assert(RowsInOrder(), "one row a verdict kind, in the enum's order, and no more");

const KindFacts& Facts(VerdictKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // A value outside the enum gets the first row, so the table is never read past its end.
  return kKinds[index < std::size(kKinds) ? index : 0];
}

}  // namespace

bool IsFailure(VerdictKind kind) { return Facts(kind).failure; }

bool IsLasting(VerdictKind kind) {
  return IsFailure(kind) && kind != VerdictKind::kBusy && kind != VerdictKind::kInterrupted;
}

const char* VerdictName(VerdictKind kind) { return Facts(kind).name; }

std::string DescribeVerdict(const Verdict& verdict) {
  std::string text = Facts(verdict.kind).text;
  // This kind alone shows its number; for an interrupted run VerdictFromStatus has put the
  // signal's name in the detail.
  if (verdict.kind == VerdictKind::kHawkletError) {
    text.append(" ").append(std::to_string(verdict.errorNumber)).append(" (");
    text.append(ErrorText(static_cast<std::uint16_t>(verdict.errorNumber))).append(": ");
    text.append(ErrorMeaning(static_cast<std::uint16_t>(verdict.errorNumber))).append(")");
  }
  if (!verdict.detail.empty()) text += ": " + Printable(verdict.detail);
  return text;
}

Verdict VerdictFromStatus(int waitStatus) {
  Verdict verdict;
  if (WIFSIGNALED(waitStatus)) {
    verdict.kind = VerdictKind::kInterrupted;
    verdict.errorNumber = WTERMSIG(waitStatus);
    // The name comes without its "SIG", so signal 9 gives "KILL" and the text "SIGKILL". An
    // unknown number gives null, which must not be added to a string, hence the "?".
    const char* name = sigabbrev_np(WTERMSIG(waitStatus));
    verdict.detail = std::string("hawklet ended by SIG") + (name ? name : "?");
    return verdict;
  }
  // A status that is neither an exit nor a death by signal becomes -1 and ends as a hawklet error
  // with that number.
  const int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  if (status == 0) return verdict;
  // 143 is read as signal 143 - 128 = 15, SIGTERM; 128 itself is still an error number.
  if (status > 128) {
    // hawklet ends with 128 + the signal after it has put its master ad file back.
    verdict.kind = VerdictKind::kInterrupted;
    verdict.errorNumber = status - 128;
    const char* name = sigabbrev_np(status - 128);
    verdict.detail = std::string("hawklet ended by SIG") + (name ? name : "?");
    return verdict;
  }
  verdict.kind = VerdictKind::kHawkletError;
  verdict.errorNumber = status;
  return verdict;
}

}  // namespace hawklet::batch
