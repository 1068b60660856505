/*
 * Closes descriptors and carries whole byte counts over read and write, which may each transfer
 * less than asked. Failures come back as return values with errno set, not as exceptions.
 */
#include "base/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hawklet {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  // Given up before the close, so the destructor cannot close the same number again, even when
  // this close fails.
  const int fd = Release();
  return fd >= 0 ? close(fd) : 0;
}

std::optional<Pipe> OpenPipe(int extraFlags) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | extraFlags) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

ssize_t ReadAll(int fd, void* into, std::size_t wanted) {
  auto* bytes = static_cast<unsigned char*>(into);
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = read(fd, bytes + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Without this, a write that keeps taking nothing would loop forever.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace hawklet
