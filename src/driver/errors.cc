/*
 * Turns a failed system call into the program's own error: the errno value and the file step it
 * came from select a number, and the number selects the fixed text that the exception carries. The
 * errno value is looked at first, and the step settles only what errno leaves open.
 */
#include "driver/errors.h"

#include <cerrno>

namespace hawklet {

const char* ErrorText(std::uint16_t number) {
  switch (number) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOutOfMemory: return "Out of memory";
    case kFileNotFound: return "File not found";
    case kBadFileMode: return "Bad file mode";
    case kDeviceIoError: return "Device I/O error";
    case kFileAlreadyExists: return "File already exists";
    case kDiskFull: return "Disk full";
    case kInputPastEndOfFile: return "Input past end of file";
    case kBadFileName: return "Bad file name";
    case kTooManyFiles: return "Too many files";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kDiskMediaError: return "Disk-media error";
    case kRenameAcrossDisks: return "Rename across disks";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    // A number with no text of its own still gets one, so the result is never null.
    default: return "Unprintable error";
  }
}

Error::Error(std::uint16_t number, std::string doing)
    : std::runtime_error(ErrorText(number)), number_(number), doing_(std::move(doing)) {}

std::uint16_t FileErrorNumber(int errnum, FileStep step) {
  switch (errnum) {
    case ENOENT:
      // Only a create can miss a directory for a name in the current directory.
      return step == FileStep::kOpenForReading ? kFileNotFound : kPathNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM: return kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EAGAIN:  // a conflicting lock
      return kPermissionDenied;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    case ENOSPC:
    case EDQUOT: return step == FileStep::kOpenForReading ? kFileNotFound : kDiskFull;
    case EIO: return kDeviceIoError;
    default: break;
  }
  // Reached only by errno values with no case above: EISDIR gives kFileNotFound when opening for
  // reading but kTooManyFiles when creating, while EIO has given kDeviceIoError whatever the step.
  switch (step) {
    case FileStep::kOpenForReading: return kFileNotFound;
    case FileStep::kCreate: return kTooManyFiles;
    case FileStep::kDataMoving: return kDeviceIoError;
  }
  // A step value outside the cases above still gets a number.
  return kDeviceIoError;
}

void RaiseFileError(int errnum, FileStep step, std::string doing) {
  throw Error(FileErrorNumber(errnum, step), std::move(doing));
}

}  // namespace hawklet
