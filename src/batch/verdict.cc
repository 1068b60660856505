#include "batch/verdict.h"

#include <sys/wait.h>

#include <cstring>

#include "base/errors.h"
#include "batch/report.h"

namespace hawklet::batch {

bool IsFailure(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::kDone:
    case VerdictKind::kDoneUnverified:
    case VerdictKind::kAlreadyDone:
    case VerdictKind::kUnchanged:
    case VerdictKind::kPassedOver:
      return false;
    default:
      return true;
  }
}

const char* VerdictName(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::kDone:
      return "done";
    case VerdictKind::kDoneUnverified:
      return "done-not-verified";
    case VerdictKind::kAlreadyDone:
      return "already-done";
    case VerdictKind::kUnchanged:
      return "unchanged";
    case VerdictKind::kPassedOver:
      return "passed-over";
    case VerdictKind::kNotArchive:
      return "not-an-archive";
    case VerdictKind::kDamaged:
      return "damaged";
    case VerdictKind::kEncrypted:
      return "encrypted";
    case VerdictKind::kReadOnly:
      return "read-only";
    case VerdictKind::kRefusedSetup:
      return "refused-setup";
    case VerdictKind::kBusy:
      return "busy";
    case VerdictKind::kHawkletError:
      return "hawklet-error";
    case VerdictKind::kArchiverFailed:
      return "archiver-failed";
    case VerdictKind::kNoAccess:
      return "no-access";
    case VerdictKind::kInterrupted:
      return "interrupted";
  }
  return "unknown";
}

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
  std::string text;
  switch (verdict.kind) {
    case VerdictKind::kDone:
      text = "done";
      break;
    case VerdictKind::kDoneUnverified:
      text = "done, not verified";
      break;
    case VerdictKind::kAlreadyDone:
      text = "already done, skipped";
      break;
    case VerdictKind::kUnchanged:
      text = "unchanged since processed, skipped";
      break;
    case VerdictKind::kPassedOver:
      text = "passed over";
      break;
    case VerdictKind::kNotArchive:
      text = "not an archive";
      break;
    case VerdictKind::kDamaged:
      text = "damaged archive";
      break;
    case VerdictKind::kEncrypted:
      text = "encrypted, left as it is";
      break;
    case VerdictKind::kReadOnly:
      text = "read-only, left as it is";
      break;
    case VerdictKind::kRefusedSetup:
      text = "refused setup";
      break;
    case VerdictKind::kBusy:
      text = "busy in another batch";
      break;
    case VerdictKind::kHawkletError:
      text = "hawklet error " + std::to_string(verdict.errorNumber) + " (" +
             ErrorText(static_cast<std::uint16_t>(verdict.errorNumber)) + ": " +
             ErrorMeaning(verdict.errorNumber) + ")";
      break;
    case VerdictKind::kArchiverFailed:
      text = "archiver failed";
      break;
    case VerdictKind::kNoAccess:
      text = "no access";
      break;
    case VerdictKind::kInterrupted:
      text = "interrupted";
      break;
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
