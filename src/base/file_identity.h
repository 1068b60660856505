// Whether a file is still the one looked at before: what the batch compares before it trusts
// a name it holds no descriptor of.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace hawklet {

inline bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Still the file that was taken: the same inode, size and modification time.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         SameTime(a.st_mtim, b.st_mtim);
}

}  // namespace hawklet
