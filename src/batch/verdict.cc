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
    {VerdictKind::kDoneUnverified, "done-not-verified", "done, not verified", false},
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
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return std::size(kKinds) == kVerdictKinds;
}
static_assert(RowsInOrder(), "one row a verdict kind, in the enum's order");

const KindFacts& Facts(VerdictKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return kKinds[index < std::size(kKinds) ? index : 0];
}

}  // namespace

bool IsFailure(VerdictKind kind) { return Facts(kind).failure; }

const char* VerdictName(VerdictKind kind) { return Facts(kind).name; }

const char* ErrorMeaning(int number) {
  switch (number) {
    case kIllegalFunctionCall:
      return "a command line is over 124 characters, or the shell cannot be started";
    case kOutOfMemory:
      return "no memory to start the shell";
    case kFileNotFound:
      return "a setup file or the master ad file is missing";
    case kBadFileMode:
      return "HAWKLET.001 is shorter than its header says";
    case kDeviceIoError:
      return "the disk failed while a file was read or written";
    case kFileAlreadyExists:
      return "an ad entry's name is taken or the directory is not writable";
    case kDiskFull:
      return "the disk is full";
    case kInputPastEndOfFile:
      return "a setup file has too few lines or an empty list";
    case kBadFileName:
      return "an ad entry or the master ad file name holds a character names may not hold";
    case kTooManyFiles:
      return "no file could be created";
    case kPermissionDenied:
      return "a read-only disk or a locked file";
    case kRenameAcrossDisks:
      return "the ad entry names another file system";
    case kPathFileAccessError:
      return "access refused";
    case kPathNotFound:
      return "a directory in a name does not exist";
    default:
      return "see hawklet(1)";
  }
}

std::string DescribeVerdict(const Verdict& verdict) {
  std::string text = Facts(verdict.kind).text;
  if (verdict.kind == VerdictKind::kHawkletError) {
    text.append(" ").append(std::to_string(verdict.errorNumber)).append(" (");
    text.append(ErrorText(static_cast<std::uint16_t>(verdict.errorNumber))).append(": ");
    text.append(ErrorMeaning(verdict.errorNumber)).append(")");
  }
  if (!verdict.detail.empty()) text += ": " + Printable(verdict.detail);
  return text;
}

Verdict VerdictFromStatus(int waitStatus) {
  Verdict verdict;
  if (WIFSIGNALED(waitStatus)) {
    verdict.kind = VerdictKind::kInterrupted;
    verdict.errorNumber = WTERMSIG(waitStatus);
    const char* name = sigabbrev_np(WTERMSIG(waitStatus));
    verdict.detail = std::string("hawklet ended by SIG") + (name ? name : "?");
    return verdict;
  }
  const int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  if (status == 0) return verdict;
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
