#include "base/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>

namespace hawklet {

namespace {

// Shared by table rows and by ErrorMeaning's fallback, so a number without a row reads the same as
// one without a single cause.
constexpr const char* kNoOneCause = "see hawklet(1)";

constexpr ErrorFacts kErrors[] = {
    {kIllegalFunctionCall, "Illegal function call",
     "a command line is over 124 characters, or the shell cannot be started"},
    {kOutOfMemory, "Out of memory", "no memory to start the shell"},
    {kFileNotFound, "File not found", "a setup file or the master ad file is missing"},
    {kBadFileMode, "Bad file mode", "HAWKLET.001 is shorter than its header says"},
    {kDeviceIoError, "Device I/O error", "the disk failed while a file was read or written"},
    {kFileAlreadyExists, "File already exists",
     "an ad entry's name is taken or the directory is not writable"},
    {kDiskFull, "Disk full", "the disk is full"},
    {kInputPastEndOfFile, "Input past end of file",
     "a setup file has too few lines or an empty list"},
    {kBadFileName, "Bad file name",
     "an ad entry or the master ad file name holds a character names may not hold"},
    {kTooManyFiles, "Too many files", "no file could be created"},
    {kPermissionDenied, "Permission denied", "a read-only disk or a locked file"},
    {kDiskNotReady, "Disk not ready", "the drive holds no medium"},
    {kDiskMediaError, "Disk-media error", "the medium in the drive cannot be read"},
    {kRenameAcrossDisks, "Rename across disks", "the ad entry names another file system"},
    {kPathFileAccessError, "Path/File access error", "access refused"},
    {kPathNotFound, "Path not found", "a directory in a name does not exist"},
};

constexpr bool Ascending() {
  for (std::size_t i = 1; i < std::size(kErrors); ++i) {
    // The >= rejects duplicates as well as disorder: 53 after 53 stops the build just as 53 after
    // 54 does.
    if (kErrors[i - 1].number >= kErrors[i].number) return false;
  }
  return true;
}
static_assert(Ascending(), "one row a number, in ascending order");

const ErrorFacts* Find(std::uint16_t number) {
  for (const ErrorFacts& facts : kErrors) {
    if (facts.number == number) return &facts;
  }
  return nullptr;
}

}  // namespace

std::span<const ErrorFacts> KnownErrors() { return kErrors; }

const char* ErrorText(std::uint16_t number) {
  const ErrorFacts* facts = Find(number);
  return facts != nullptr ? facts->text : "Unprintable error";
}

const char* ErrorMeaning(std::uint16_t number) {
  const ErrorFacts* facts = Find(number);
  return facts != nullptr ? facts->meaning : kNoOneCause;
}

// A number without a row is still kept in number_; only its text becomes "Unprintable error".
Error::Error(std::uint16_t number, std::string doing)
    : std::runtime_error(ErrorText(number)), number_(number), doing_(std::move(doing)) {}

bool DirectoryOfPathExists(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  struct stat info;
  // For "/a" the slash is at 0 and the part before it is empty, which stat would refuse, so the
  // root is named outright; "x/y" checks "x".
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
    case ENOMEDIUM:  // a removable drive with nothing in it
      return kDiskNotReady;
    case EMEDIUMTYPE:  // a medium the drive cannot read
      return kDiskMediaError;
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
