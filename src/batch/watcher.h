// --watch: the uploads that are complete in the watched directories (with recursive, in their
// subdirectories too, new ones included), from inotify. An upload is complete once it is
// closed and its size and modification time have not changed for a quiet interval.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
struct inotify_event;
struct stat;

namespace hawklet::batch {

class Watcher {
 public:
  using Clock = std::chrono::steady_clock;
  using Note = std::function<void(const std::string&)>;
  // Whether a directory is one of the batch's own: never watched or walked, whatever its name.
  using IsOwn = std::function<bool(const struct stat&)>;

  // Watches the directories and takes every file already in them as a candidate, so what
  // arrived while no batch watched is reported too. A directory below them that cannot be
  // watched is told to note; throws BatchError when inotify cannot be started or one
  // of the directories themselves cannot be watched.
  Watcher(std::vector<std::string> directories, bool recursive, std::chrono::milliseconds quiet,
          Note note, IsOwn isOwn = {});
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Readable when events wait; Read then takes them.
  int fd() const { return fd_.get(); }
  // Takes every event waiting (never blocks); now is the time they count as seen.
  void Read(Clock::time_point now = Clock::now());
  // Every file under the watched directories becomes a candidate again (and a directory not
  // watched yet is watched): done on an overflowing event queue, which loses events.
  void WalkAll(Clock::time_point now = Clock::now());
  // The candidates that are complete by now, each once, in the order of their last events
  // (those seen at once, by a walk, in path order).
  std::vector<std::string> TakeComplete(Clock::time_point now = Clock::now());
  // How long until the next candidate may be complete (for poll's timeout); nullopt when none
  // waits on time (none at all, or each still open for writing).
  std::optional<std::chrono::milliseconds> NextDue(Clock::time_point now = Clock::now()) const;
  // The candidates waiting, for tests and notes.
  std::size_t Waiting() const { return candidates_.size(); }

 private:
  struct Candidate {
    Clock::time_point lastEvent;
    bool writing = false;  // written to since it was last closed
    bool seen = false;     // the stat below is known
    off_t size = 0;
    ino_t inode = 0;
    timespec mtime{};
  };

  void Watch(const std::string& directory, Clock::time_point now);
  void Forget(const std::string& directory);
  void Touch(const std::string& path, bool writing, Clock::time_point now);
  // One event Read took (any but an overflow), by what it happened to.
  void Take(const inotify_event& event, Clock::time_point now);
  void TakeDirectoryEvent(const std::string& path, std::uint32_t mask, Clock::time_point now);
  void TakeFileEvent(const std::string& path, std::uint32_t mask, Clock::time_point now);
  void CannotWatch(const std::string& directory, int error);
  bool Own(const std::string& directory) const;

  UniqueFd fd_;
  std::vector<std::string> roots_;
  bool recursive_;
  std::chrono::milliseconds quiet_;
  Note note_;
  IsOwn isOwn_;
  std::map<int, std::string> directories_;  // watch descriptor -> directory
  std::map<std::string, Candidate> candidates_;
  std::set<std::string> noted_;  // directories already told as not watched
};

}  // namespace hawklet::batch
