// Runs processing one directory serialize on, so two never rename the same master ad file.
#pragma once

#include "console/console.h"

namespace hawklet {

// Holds an advisory lock on HAWKLET.LCK in the current directory for its lifetime. A run that
// has to wait says so at the progress line's place first. Where the lock file cannot be made
// (a read-only directory), the run goes on unlocked: it could change nothing there anyway.
class DirectoryLock {
 public:
  static constexpr const char* kFileName = "HAWKLET.LCK";

  explicit DirectoryLock(Console& console);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace hawklet
