#include "process/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "console/signals.h"

namespace hawklet {

DirectoryLock::DirectoryLock(Console& console) {
  fd_ = open(kFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  console.MoveCursor(20, 27);
  console.PrintLine("Waiting for another HAWKLET run in this directory");
  console.display().Present(console);
  // Blocks until the other run lets go; a signal ends the wait (no SA_RESTART).
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) break;
    ThrowIfInterrupted();
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) close(fd_);  // closing lets the lock go
}

}  // namespace hawklet
