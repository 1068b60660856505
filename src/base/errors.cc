#include "base/errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace hawklet {

const char* ErrorText(std::uint16_t number) {
  switch (number) {
    case kIllegalFunctionCall:
      return "Illegal function call";
    case kOutOfMemory:
      return "Out of memory";
    case kFileNotFound:
      return "File not found";
    case kBadFileMode:
      return "Bad file mode";
    case kDeviceIoError:
      return "Device I/O error";
    case kFileAlreadyExists:
      return "File already exists";
    case kDiskFull:
      return "Disk full";
    case kInputPastEndOfFile:
      return "Input past end of file";
    case kBadFileName:
      return "Bad file name";
    case kTooManyFiles:
      return "Too many files";
    case kPermissionDenied:
      return "Permission denied";
    case kDiskNotReady:
      return "Disk not ready";
    case kDiskMediaError:
      return "Disk-media error";
    case kRenameAcrossDisks:
      return "Rename across disks";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

Error::Error(std::uint16_t number, std::string doing)
    : std::runtime_error(ErrorText(number)), number_(number), doing_(std::move(doing)) {}

bool DirectoryOfPathExists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  struct stat info;
  return stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

std::uint16_t FileErrorNumber(int errnum, FileStep step, const std::string& path) {
  switch (errnum) {
    case ENOENT:
      return DirectoryOfPathExists(path) ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ELOOP:  // a link that leads round in a circle: the path cannot be followed
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:  // a socket, or a device with nothing behind it: not a file to read or write
    case ENODEV:
      return kPathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EAGAIN:  // a conflicting lock
      return kPermissionDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      return step == FileStep::kOpenForReading ? kDeviceIoError : kDiskFull;
    case EIO:
      return kDeviceIoError;
    default:
      break;
  }
  // Only a file that is not there is "not found": the editor starts a missing file from empty
  // values, and a file it merely failed to open (ESTALE, a broken medium) must not be blanked.
  switch (step) {
    case FileStep::kOpenForReading:
      return kDeviceIoError;
    case FileStep::kCreate:
      return kTooManyFiles;
    case FileStep::kDataMoving:
      return kDeviceIoError;
  }
  return kDeviceIoError;
}

void RaiseFileError(int errnum, FileStep step, const std::string& path, std::string doing) {
  throw Error(FileErrorNumber(errnum, step, path), std::move(doing));
}

}  // namespace hawklet
