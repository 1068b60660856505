// --watch: the files that become complete in a directory (closed after writing, or moved
// in), from inotify; with recursive, in its subdirectories too, new ones included.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace hawklet::batch {

class Watcher {
 public:
  // Throws std::runtime_error when the directory cannot be watched.
  Watcher(const std::string& directory, bool recursive);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  int fd() const { return fd_; }
  // Appends the files that became complete since the last call.
  void Read(std::vector<std::string>& complete);

 private:
  void Add(const std::string& directory);
  int fd_ = -1;
  bool recursive_;
  std::map<int, std::string> directories_;
};

}  // namespace hawklet::batch
