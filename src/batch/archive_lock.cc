#include "batch/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "batch/state_file.h"

namespace hawklet::batch {

ArchiveLock::ArchiveLock(ArchiveLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

ArchiveLock& ArchiveLock::operator=(ArchiveLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    file_ = std::move(other.file_);
  }
  return *this;
}

bool ArchiveLock::TryAcquire(const std::string& lockDirectory, const std::string& realPath) {
  Release();
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.lock",
                static_cast<unsigned long long>(PathKey(realPath)));
  const std::string file = lockDirectory + "/" + name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    // The holder before us removes the file as it lets go; a lock on a removed file keeps
    // no one out, so it is taken again on the file that is there now.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      fd_ = fd;
      file_ = file;
      return true;
    }
    close(fd);
  }
  return false;
}

void ArchiveLock::Release() {
  if (fd_ < 0) return;
  unlink(file_.c_str());
  close(fd_);
  fd_ = -1;
}

}  // namespace hawklet::batch
