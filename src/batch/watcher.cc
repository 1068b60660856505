#include "batch/watcher.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hawklet::batch {

Watcher::Watcher(const std::string& directory, bool recursive) : recursive_(recursive) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
  Add(directory);
  if (directories_.empty()) {
    close(fd_);
    throw std::runtime_error("cannot watch " + directory + ": " + std::strerror(errno));
  }
}

Watcher::~Watcher() {
  if (fd_ >= 0) close(fd_);
}

void Watcher::Add(const std::string& directory) {
  const uint32_t events =
      IN_CLOSE_WRITE | IN_MOVED_TO | (recursive_ ? IN_CREATE : 0) | IN_ONLYDIR | IN_DONT_FOLLOW;
  const int watch = inotify_add_watch(fd_, directory.c_str(), events);
  if (watch < 0) return;
  directories_[watch] = directory;
  if (!recursive_) return;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    const std::string path = directory + "/" + name;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) Add(path);
  }
  closedir(dir);
}

void Watcher::Read(std::vector<std::string>& complete) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      const auto dir = directories_.find(event->wd);
      if (dir == directories_.end() || event->len == 0) continue;
      const std::string path = dir->second + "/" + event->name;
      if (event->mask & IN_ISDIR) {
        if (recursive_ && (event->mask & (IN_CREATE | IN_MOVED_TO))) Add(path);
      } else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        complete.push_back(path);
      }
    }
  }
}

}  // namespace hawklet::batch
