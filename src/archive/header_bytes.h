// An archive's headers read at offsets straight from its descriptor, for the readers that walk
// a format's own headers and step over the packed data.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/members.h"
#include "base/file_descriptor.h"

namespace hawklet::archive {

// Opens an archive to read its headers: never through a link, never waiting on a FIFO or a
// device, and only a regular file. On failure the descriptor is not valid and problem says why.
UniqueFd OpenArchive(const std::string& path, std::string& problem);

class HeaderBytes {
 public:
  explicit HeaderBytes(int fd) : fd_(fd) {
    struct stat facts {};
    if (fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode))
      size_ = static_cast<std::uint64_t>(facts.st_size);
  }
  std::uint64_t size() const { return size_; }
  // count bytes at offset into out, or false when the file ends before them.
  bool Read(std::uint64_t offset, std::size_t count, std::string& out) const {
    if (offset > size_ || count > size_ - offset) return false;
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got =
          pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// What a reader found, taken back: the archive is not readable, for this reason.
inline Members Unreadable(Members members, const char* problem) {
  members.readable = false;
  members.problem = problem;
  members.members.clear();
  return members;
}

// The CRC-32 the zip, arj and 7z headers store, by zlib.
inline std::uint32_t Crc32Of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The little-endian number of width bytes (up to 8) at offset at.
inline std::uint64_t Little(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace hawklet::archive
