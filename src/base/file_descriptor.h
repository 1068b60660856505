// One way to hold a file descriptor and move bytes through it: an owning descriptor that closes
// itself, and reads and writes that go on through interrupted and partial transfers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace hawklet {

// Owns one descriptor and closes it when it goes; moves, never copies.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held (ignoring the result) and holds fd instead.
  void Reset(int fd = -1);
  // Closes what is held and says how that went (0, or -1 with errno): a close can be the
  // first to report a failed write.
  int Close();

 private:
  int fd_ = -1;
};

// The two ends of a pipe.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// A new pipe, both ends closed on exec, with extra flags such as O_NONBLOCK; nullopt with errno
// set when none can be made.
std::optional<Pipe> OpenPipe(int extraFlags = 0);

// Reads until wanted bytes are in or the end of the file comes, retrying interrupted reads.
// Gives the count read, or -1 with errno set for a failed read.
ssize_t ReadAll(int fd, void* into, std::size_t wanted);

// Writes all of bytes, retrying interrupted and partial writes. Gives true, or false with errno
// set; a write that takes nothing sets ENOSPC.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace hawklet
