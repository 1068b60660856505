#include "process/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/signals.h"
#include "setup/file_names.h"

namespace hawklet {
namespace {

struct LockFile {
  int fd;
  dev_t device;
  ino_t inode;
  const char* waitingText;
};

// Opens a lock file without ever following a link (one would have us create a file wherever
// it points). One we may not write is opened for reading: flock needs no more.
UniqueFd OpenLockFile(const std::string& path) {
  const std::string doing = "locking " + path;
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int fd;
  while ((fd = open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666)) < 0 && errno == EINTR) {
    ThrowIfInterrupted();
  }
  if (fd < 0 && errno != ELOOP) {
    while ((fd = open(path.c_str(), O_RDONLY | kFlags)) < 0 && errno == EINTR) {
      ThrowIfInterrupted();
    }
  }
  if (fd < 0) {
    const int errnum = errno;
    throw Error(kPermissionDenied,
                doing + " (" + (errnum == ELOOP ? "a symbolic link" : std::strerror(errnum)) + ")");
  }
  UniqueFd file(fd);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw Error(kPermissionDenied, doing + " (not a plain file)");
  }
  return file;
}

void Lock(const DirectoryLock::WaitingNotice& waiting, const LockFile& file,
          const std::string& path) {
  if (flock(file.fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    waiting(file.waitingText);
    // Blocks until the other run lets go; a signal ends the wait (no SA_RESTART).
    for (;;) {
      if (flock(file.fd, LOCK_EX) == 0) {
        waiting(std::string_view());
        return;
      }
      if (errno != EINTR) break;
      ThrowIfInterrupted();
    }
  }
  throw Error(kPermissionDenied, "locking " + path + " (" + std::strerror(errno) + ")");
}

}  // namespace

std::string DirectoryLock::MasterLockFile(const std::string& masterAdFile) {
  const std::size_t slash = masterAdFile.rfind('/');
  if (slash == std::string::npos) return std::string();
  return masterAdFile.substr(0, slash + 1) + kLockFileName;
}

DirectoryLock::DirectoryLock(const std::string& masterAdFile, const WaitingNotice& waiting) {
  struct Wanted {
    std::string path;
    const char* waitingText;
  };
  std::vector<Wanted> wanted = {
      {kLockFileName, "Waiting for another HAWKLET run in this directory"}};
  const std::string masterLock = MasterLockFile(masterAdFile);
  if (!masterLock.empty()) {
    // A directory that is not there holds no master ad file to guard; the rename says so.
    struct stat directory;
    const std::string directoryName = masterLock.substr(0, masterLock.rfind('/') + 1);
    if (stat(directoryName.c_str(), &directory) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
      wanted.push_back({masterLock, "Waiting for a HAWKLET run using the master ad file"});
    }
  }

  std::vector<std::pair<LockFile, std::string>> files;
  // A failure on the way closes what was opened, with the members, as the constructor unwinds.
  for (const Wanted& want : wanted) {
    fds_.push_back(OpenLockFile(want.path));
    const int fd = fds_.back().get();
    struct stat info;
    fstat(fd, &info);
    const bool same = std::any_of(files.begin(), files.end(), [&](const auto& file) {
      return file.first.device == info.st_dev && file.first.inode == info.st_ino;
    });
    // One file reached by two paths is locked once: a second flock on it would wait on us.
    if (!same) files.push_back({{fd, info.st_dev, info.st_ino, want.waitingText}, want.path});
  }
  // Always in the same order, so two runs that need the same two locks never hold one each.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.device, a.first.inode) < std::tie(b.first.device, b.first.inode);
  });
  for (const auto& [file, path] : files) Lock(waiting, file, path);
}

// Closing the files (fds_ going) lets the locks go.
DirectoryLock::~DirectoryLock() = default;

}  // namespace hawklet
