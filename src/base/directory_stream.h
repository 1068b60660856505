// A folder read entry by entry, owned like a descriptor: the stream closes itself when it goes.
#pragma once

#include <dirent.h>

#include <string>

#include "base/file_descriptor.h"

namespace hawklet {

// Owns one open folder stream and closes it when it goes; moves, never copies. One that could
// not be opened is not valid, with errno as the failed call left it.
class DirectoryStream {
 public:
  DirectoryStream() = default;
  // Opens the folder at path.
  explicit DirectoryStream(const std::string& path);
  // Reads the folder open at fd, which it takes over: closed with the stream, or at once when
  // no stream can be made of it (a descriptor of a plain file, say).
  explicit DirectoryStream(UniqueFd fd);
  DirectoryStream(DirectoryStream&& other) noexcept : stream_(other.stream_) {
    other.stream_ = nullptr;
  }
  DirectoryStream& operator=(DirectoryStream&& other) noexcept;
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream();

  bool valid() const { return stream_ != nullptr; }
  // The descriptor the stream reads, for calls relative to the folder; -1 when not valid.
  int fd() const;
  // The next entry but "." and "..", or nullptr at the end (and for a stream not valid). The
  // entry lasts until the next call.
  const dirent* Next();

 private:
  DIR* stream_ = nullptr;
};

}  // namespace hawklet
