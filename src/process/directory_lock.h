// Runs that share a directory or a master ad file serialize on locks, so two never rename the
// same master ad file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"

namespace hawklet {

// Holds an advisory lock on HAWKLET.LCK in the current directory, and in the master ad file's
// directory when that is another one, for its lifetime. A run that has to wait tells its
// waiting notice first (the screen is the caller's). When a lock cannot be had (the lock file
// cannot be made, or is a symbolic link, a directory or anything but a plain file) the run ends
// with 70: it never goes on unlocked.
class DirectoryLock {
 public:
  // Told the text that says what a wait for a lock is for when the wait starts, and an empty
  // text once the lock is had; a lock had at once tells nothing.
  using WaitingNotice = std::function<void(std::string_view text)>;

  DirectoryLock(const std::string& masterAdFile, const WaitingNotice& waiting);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // The lock file of the master ad file's directory; empty when it is the current directory.
  static std::string MasterLockFile(const std::string& masterAdFile);

 private:
  std::vector<UniqueFd> fds_;
};

}  // namespace hawklet
