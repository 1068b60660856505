#include "batch/watcher.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/directory_stream.h"
#include "base/file_identity.h"
#include "batch/batch_error.h"

namespace hawklet::batch {
namespace {

// IN_MODIFY marks a file as being written, so a pause in an upload is not taken for its end;
// IN_MOVED_FROM and IN_DELETE drop a candidate that went away; IN_EXCL_UNLINK keeps a file
// unlinked while open from sending more.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY |
                                  IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW |
                                  IN_EXCL_UNLINK;

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool Below(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

}  // namespace

Watcher::Watcher(std::vector<std::string> directories, bool recursive,
                 std::chrono::milliseconds quiet, Note note, IsOwn isOwn)
    : recursive_(recursive), quiet_(quiet), note_(std::move(note)), isOwn_(std::move(isOwn)) {
  fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) throw SystemFailure("inotify");
  const auto now = Clock::now();
  for (std::string& directory : directories) {
    directory = WithoutTrailingSlash(directory);
    // The directories named are the point of the watch: one that cannot be watched stops it.
    if (inotify_add_watch(fd_.get(), directory.c_str(), kEvents) < 0) {
      const int error = errno;
      throw SystemFailure("cannot watch " + directory, error);
    }
    roots_.push_back(directory);
  }
  WalkAll(now);
}

bool Watcher::Own(const std::string& directory) const {
  struct stat info;
  return isOwn_ && lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && isOwn_(info);
}

void Watcher::CannotWatch(const std::string& directory, int error) {
  if (!noted_.insert(directory).second || !note_) return;
  if (error == ENOSPC) {
    note_("cannot watch " + directory +
          ": the limit of inotify watches is reached (fs.inotify.max_user_watches); uploads "
          "there are seen only when the batch starts again");
  } else if (error == EACCES) {
    note_("cannot watch " + directory + ": permission denied");
  } else {
    note_("cannot watch " + directory + ": " + std::strerror(error));
  }
}

// The directory and, with recursive, every directory below it are watched, and every file in
// them becomes a candidate. One directory is open at a time, however deep the tree.
void Watcher::Watch(const std::string& top, Clock::time_point now) {
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    const std::string directory = std::move(pending.back());
    pending.pop_back();
    if (directory != top && Own(directory)) continue;
    const int watch = inotify_add_watch(fd_.get(), directory.c_str(), kEvents);
    if (watch >= 0) {
      directories_[watch] = directory;
      noted_.erase(directory);
    } else if (errno != ENOENT && errno != ENOTDIR) {
      // Gone or replaced since it was seen is no news; anything else the operator must know.
      CannotWatch(directory, errno);
    }
    // Walked even when it cannot be watched: what is in it now is still an upload.
    DirectoryStream dir(directory);
    while (const dirent* entry = dir.Next()) {
      const std::string path = Join(directory, entry->d_name);
      bool isDirectory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info;
        isDirectory = lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      }
      if (!isDirectory) {
        Touch(path, false, now);
      } else if (recursive_) {
        pending.push_back(path);
      }
    }
  }
}

void Watcher::Forget(const std::string& directory) {
  for (auto it = directories_.begin(); it != directories_.end();) {
    if (it->second == directory || Below(it->second, directory)) {
      inotify_rm_watch(fd_.get(), it->first);
      it = directories_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = candidates_.lower_bound(directory + "/");
       it != candidates_.end() && Below(it->first, directory);) {
    it = candidates_.erase(it);
  }
}

void Watcher::Touch(const std::string& path, bool writing, Clock::time_point now) {
  Candidate& candidate = candidates_[path];
  candidate.lastEvent = now;
  candidate.writing = writing;
  if (writing) return;  // looked at once it is closed
  struct stat info;
  candidate.seen = lstat(path.c_str(), &info) == 0;
  if (!candidate.seen) return;
  candidate.size = info.st_size;
  candidate.inode = info.st_ino;
  candidate.mtime = info.st_mtim;
}

void Watcher::WalkAll(Clock::time_point now) {
  for (const std::string& root : roots_) Watch(root, now);
}

void Watcher::Read(Clock::time_point now) {
  alignas(inotify_event) char buffer[16384];
  bool overflow = false;
  for (;;) {
    const ssize_t n = read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
      } else {
        Take(*event, now);
      }
    }
  }
  if (overflow) {
    if (note_) note_("too many events at once; every watched directory is looked at again");
    WalkAll(now);
  }
}

void Watcher::Take(const inotify_event& event, Clock::time_point now) {
  if (event.mask & IN_IGNORED) {
    directories_.erase(event.wd);
    return;
  }
  const auto dir = directories_.find(event.wd);
  if (dir == directories_.end() || event.len == 0) return;
  const std::string name = event.name;
  const std::string path = Join(dir->second, name);
  if (event.mask & IN_ISDIR) {
    TakeDirectoryEvent(path, event.mask, now);
  } else {
    TakeFileEvent(path, event.mask, now);
  }
}

void Watcher::TakeDirectoryEvent(const std::string& path, std::uint32_t mask,
                                 Clock::time_point now) {
  if (mask & (IN_MOVED_FROM | IN_DELETE)) {
    Forget(path);
  } else if (recursive_ && (mask & (IN_CREATE | IN_MOVED_TO)) && !Own(path)) {
    // Moved in whole, or filled before its watch began: what is in it is walked.
    Watch(path, now);
  }
}

void Watcher::TakeFileEvent(const std::string& path, std::uint32_t mask, Clock::time_point now) {
  if (mask & (IN_MOVED_FROM | IN_DELETE)) {
    candidates_.erase(path);
  } else if (mask & IN_MODIFY) {
    Touch(path, true, now);
  } else if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
    Touch(path, false, now);
  } else if (mask & IN_CREATE) {
    Touch(path, false, now);
    // A new empty file is open for writing: its close comes, and counts, not the pause
    // before the first byte. A link or a hard link made here sends no close.
    Candidate& candidate = candidates_[path];
    struct stat info;
    candidate.writing =
        lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
  }
}

std::vector<std::string> Watcher::TakeComplete(Clock::time_point now) {
  std::vector<std::pair<Clock::time_point, std::string>> complete;
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    Candidate& candidate = it->second;
    if (candidate.writing || now < candidate.lastEvent + quiet_) {
      ++it;
      continue;
    }
    struct stat info;
    if (lstat(it->first.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
        Own(it->first.substr(0, it->first.rfind('/')))) {
      // Renamed away or removed before it was quiet, or seen in a folder of the batch's own
      // in the moment it was made.
      it = candidates_.erase(it);
      continue;
    }
    if (!candidate.seen || info.st_size != candidate.size || info.st_ino != candidate.inode ||
        !SameTime(info.st_mtim, candidate.mtime)) {
      // Changed without an event we saw (written through a link from outside, or the events
      // were lost): one more quiet interval from now.
      candidate.seen = true;
      candidate.size = info.st_size;
      candidate.inode = info.st_ino;
      candidate.mtime = info.st_mtim;
      candidate.lastEvent = now;
      ++it;
      continue;
    }
    complete.emplace_back(candidate.lastEvent, it->first);
    it = candidates_.erase(it);
  }
  // First come, first served: a wake that comes late finds several due at once, and an upload
  // must not wait behind those that came after it. Ties (a walk) stay in path order.
  std::stable_sort(complete.begin(), complete.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  paths.reserve(complete.size());
  for (auto& [seen, path] : complete) paths.push_back(std::move(path));
  return paths;
}

std::optional<std::chrono::milliseconds> Watcher::NextDue(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  for (const auto& [path, candidate] : candidates_) {
    if (candidate.writing) continue;
    const auto due = candidate.lastEvent + quiet_;
    if (!next || due < *next) next = due;
  }
  if (!next) return std::nullopt;
  // Rounded up: a wake a little early would find nothing due and spin.
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(*next - now));
}

}  // namespace hawklet::batch
