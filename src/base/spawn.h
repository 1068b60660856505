// Starting a child program, and ending its process group: the one way every program here
// starts what it runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/file_descriptor.h"

namespace hawklet {

// One of the child's descriptors: target gets a copy of our source, as dup2 would put it, its
// close-on-exec cleared even where source is already that number. Every descriptor not named
// is the child's as ours is, so ours are opened close-on-exec.
struct SpawnFd {
  int source;
  int target;
};

// The most descriptors one start places.
constexpr std::size_t kMaxSpawnFds = 8;

// The group a child is put in: kOwnGroup, one of its own (an interrupt reaches all it starts);
// kOurGroup, ours; else the group of that number.
constexpr pid_t kOwnGroup = 0;
constexpr pid_t kOurGroup = -1;

struct SpawnRequest {
  const char* program = nullptr;  // a path, not looked up
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t group = kOwnGroup;
  std::span<const SpawnFd> fds;
  const char* directory = nullptr;  // its working directory; null: ours
  std::uint64_t dataBytes = 0;      // RLIMIT_DATA, soft and hard; 0: none
  // Signals put back at their default action before the exec: ones we ignore (an ignored
  // signal stays ignored across it), and ones whose handlers would act in the child.
  std::span<const int> defaultSignals;
  const sigset_t* mask = nullptr;  // its signal mask; null: nothing blocked
};

// A start: pid -1 where no child was made; error, what kept it from becoming the program (the
// child, if made, has ended with status 127 and been waited for).
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};

// Starts the program as request says. The child shares our memory until its exec (vfork), as
// posix_spawn's does, without its pass over every signal there is: a copy of a threaded
// program's memory would cost every processor a TLB flush at each page written afterwards.
// Every signal is held back in this thread until the child is a process of its own.
Spawned Spawn(const SpawnRequest& request);

// The pointers execve takes: one to each string, then a null one.
std::vector<char*> ExecPointers(const std::vector<std::string>& strings);

// A descriptor that becomes readable when the child ends (invalid where the system has none):
// a wait can poll it beside the child's pipes.
UniqueFd ProcessDescriptor(pid_t pid);

// Reaps what has ended in the group; true once nothing of it is left.
bool GroupGone(pid_t group);

// The end of a group that is asked to end: asked first, killed once a grace period has passed.
class GroupEnding {
 public:
  using Clock = std::chrono::steady_clock;

  // The group's signals go to -group.
  GroupEnding(pid_t group, std::chrono::milliseconds grace);
  // The signals go through send: to a child's group and those it named, say.
  GroupEnding(std::function<void(int)> send, std::chrono::milliseconds grace);

  bool started() const { return started_; }
  bool killed() const { return killed_; }
  Clock::time_point killedAt() const { return killedAt_; }

  // The group is to end: signal, where not 0, asks it to; the grace period starts.
  void Start(int signal);
  // What is left past the grace period is killed (SIGKILL), once.
  void KillPastGrace();
  // Milliseconds until the kill is due, for a poll's timeout: -1 before the start and after
  // the kill.
  int MillisecondsToKill() const;

 private:
  std::function<void(int)> send_;
  std::chrono::milliseconds grace_;
  bool started_ = false;
  bool killed_ = false;
  Clock::time_point since_;
  Clock::time_point killedAt_;
};

}  // namespace hawklet
