// A file in memory with a name open() takes, so the fuzzers read through the real file code
// without touching the disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace hawklet::fuzz {

class MemoryFile {
 public:
  MemoryFile()
      : fd_(memfd_create("hawklet-fuzz", 0)), name_("/proc/self/fd/" + std::to_string(fd_)) {}
  // Makes the file hold exactly these bytes; gives a name to open it by.
  const std::string& Hold(const uint8_t* data, size_t size) {
    [[maybe_unused]] int truncated = ftruncate(fd_, 0);
    if (size > 0) [[maybe_unused]]
      ssize_t n = pwrite(fd_, data, size, 0);
    return name_;
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace hawklet::fuzz
