// Runs that share a directory or a master ad file serialize on locks, so two never rename the
// same master ad file.
#pragma once

#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "console/console.h"

namespace hawklet {

// Holds an advisory lock on HAWKLET.LCK in the current directory, and in the master ad file's
// directory when that is another one, for its lifetime. A run that has to wait says so at the
// progress line's place first. When a lock cannot be had (the lock file cannot be made, or is a
// symbolic link, a directory or anything but a plain file) the run ends with 70: it never goes
// on unlocked.
class DirectoryLock {
 public:
  DirectoryLock(Console& console, const std::string& masterAdFile);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // The lock file of the master ad file's directory; empty when it is the current directory.
  static std::string MasterLockFile(const std::string& masterAdFile);

 private:
  std::vector<UniqueFd> fds_;
};

}  // namespace hawklet
