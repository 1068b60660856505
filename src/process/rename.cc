/*
 * Moves a file to a name that must be free. Both names are checked before the disk is touched,
 * then the kernel is asked for a rename that refuses a taken target. Failures come back as errno
 * values, and only the last step turns them into Error codes.
 */
#include "process/rename.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errors.h"
#include "setup/setup_values.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace hawklet {
namespace {

bool IsBadName(const std::string& name) {
  for (unsigned char c : name) {
    if (IsRefusedInName(c)) return true;
  }
  // PATH_MAX counts the terminating null, so with 4096 the longest name accepted is 4095 bytes.
  if (name.size() >= PATH_MAX) return true;
  std::size_t start = 0;
  // With <= the part after the last slash is measured even when empty; "a/" gives lengths 1 and 0,
  // then start passes the size.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end - start > NAME_MAX) return true;
    start = end + 1;
  }
  return false;
}

int RenameNoReplace(const char* from, const char* to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace by itself: a hard link can, as it never replaces.
  if (link(from, to) != 0) return errno;
  if (unlink(from) != 0) {
    // Saved first, as the unlink that takes the new name back may overwrite errno.
    const int errnum = errno;
    unlink(to);
    return errnum;
  }
  return 0;
}

}  // namespace

void RenameWithoutReplacing(const std::string& from, const std::string& to) {
  const std::string doing = "renaming " + from + " to " + to;
  if (IsBadName(from) || IsBadName(to)) throw Error(kBadFileName, doing);
  const int errnum = RenameNoReplace(from.c_str(), to.c_str());
  if (errnum == 0) return;
  switch (errnum) {
    case ENOENT: {
      struct stat info;
      // ENOENT fits either path: if from is still there, to's directory is what is missing. lstat
      // counts a dangling symbolic link as present.
      if (lstat(from.c_str(), &info) != 0) {
        throw Error(DirectoryOfPathExists(from) ? kFileNotFound : kPathNotFound, doing);
      }
      throw Error(kPathNotFound, doing);
    }
    case ENOTDIR:
      throw Error(kPathNotFound, doing);
    case EEXIST:
    case EACCES:
    case EPERM:
      throw Error(kFileAlreadyExists, doing);
    case EXDEV:
      throw Error(kRenameAcrossDisks, doing);
    case ENAMETOOLONG:
      throw Error(kBadFileName, doing);
    case EROFS:
    case ETXTBSY:
      throw Error(kPermissionDenied, doing);
    case EIO:
      throw Error(kDeviceIoError, doing);
    case ENOSPC:
    case EDQUOT:
      throw Error(kDiskFull, doing);
    default:
      throw Error(kRenameFailed, doing);
  }
}

}  // namespace hawklet
