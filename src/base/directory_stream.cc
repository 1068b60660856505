/*
 * Wraps a DIR pointer in which null stands for not valid: a failed open leaves it null, and the
 * other methods test for that before they use the stream.
 */
#include "base/directory_stream.h"

#include <cerrno>
#include <string_view>

namespace hawklet {

DirectoryStream::DirectoryStream(const std::string& path) : stream_(opendir(path.c_str())) {}

DirectoryStream::DirectoryStream(UniqueFd fd) {
  // Going on would let fdopendir put EBADF over the errno of the open that failed.
  if (!fd.valid()) return;
  stream_ = fdopendir(fd.get());
  if (stream_ != nullptr) {
    // Still owned by fd, the descriptor would be closed under the stream on return.
    fd.Release();  // the stream closes it from here
    return;
  }
  // Closed now, with errno kept for the caller.
  const int error = errno;
  fd.Reset();
  errno = error;
}

DirectoryStream& DirectoryStream::operator=(DirectoryStream&& other) noexcept {
  if (this != &other) {
    if (stream_ != nullptr) closedir(stream_);
    stream_ = other.stream_;
    other.stream_ = nullptr;
  }
  return *this;
}

DirectoryStream::~DirectoryStream() {
  if (stream_ != nullptr) closedir(stream_);
}

int DirectoryStream::fd() const { return stream_ != nullptr ? dirfd(stream_) : -1; }

const dirent* DirectoryStream::Next() {
  if (stream_ == nullptr) return nullptr;
  for (;;) {
    const dirent* entry = readdir(stream_);
    if (entry == nullptr) return nullptr;
    const std::string_view name = entry->d_name;
    // Whole names are compared, so ".a" or "..." is still given.
    if (name != "." && name != "..") return entry;
  }
}

}  // namespace hawklet
