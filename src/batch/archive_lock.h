// Keeps two batches from processing one archive at the same time: an advisory lock on a file
// named after the archive's real path, in a lock directory the batches share.
#pragma once

#include <string>

namespace hawklet::batch {

class ArchiveLock {
 public:
  ArchiveLock() = default;
  ~ArchiveLock() { Release(); }
  ArchiveLock(ArchiveLock&& other) noexcept;
  ArchiveLock& operator=(ArchiveLock&& other) noexcept;

  // False when another batch holds it (or the lock file cannot be made: then nothing may go
  // on unlocked either).
  bool TryAcquire(const std::string& lockDirectory, const std::string& realPath);
  void Release();

 private:
  int fd_ = -1;
  std::string file_;
};

}  // namespace hawklet::batch
