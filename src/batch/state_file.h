// The state file: each processed archive by path, size, modification time and content hash,
// so a later batch skips what has not changed since. Lines are appended, one an archive, so an
// interrupted batch keeps what it did; a later line for a path counts over an earlier one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/content_hash.h"

namespace hawklet::batch {

class StateFile {
 public:
  // Reads the file when it exists; lines it cannot read are passed over.
  explicit StateFile(std::string path);
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // True when the path was recorded with this size and time: only then is the content worth
  // hashing to be sure.
  bool MayKnow(const std::string& realPath, const struct stat& info) const;
  bool Knows(const std::string& realPath, const struct stat& info, const Digest& digest) const;
  // Appends the archive as it is now; false when the file cannot be written.
  bool Record(const std::string& realPath, const struct stat& info, const Digest& digest);

  const std::string& path() const { return path_; }

 private:
  struct Entry {
    std::uint64_t pathKey;
    std::uint64_t size;
    std::int64_t mtimeNs;
    std::uint64_t digestPrefix;
    std::uint32_t line;  // its line's number among those read, so the last one counts
  };
  const Entry* Find(const std::string& realPath) const;

  std::string path_;
  std::vector<Entry> entries_;  // sorted by pathKey, one an archive
  std::vector<Entry> added_;    // recorded by this batch
  int fd_ = -1;
};

// FNV-1a: a path's key in the state and its lock file's name.
std::uint64_t PathKey(const std::string& path);

}  // namespace hawklet::batch
