// One program run to its end under limits: in a process group of its own, with standard input
// from /dev/null, a time limit and a memory limit, the tail of its standard error kept.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/spawn.h"

namespace hawklet {

struct ChildLimits {
  std::chrono::milliseconds time{0};  // 0: none
  std::uint64_t dataBytes = 0;        // RLIMIT_DATA; 0: none
};

struct ChildStart {
  std::string program;                 // a path; looked up along PATH when it holds no slash
  std::vector<std::string> arguments;  // argv[0] first
  std::vector<std::string> environment;
  std::string folder;
  // Set: standard output goes with standard error to this, piece by piece as it comes (a
  // listing read as it is written); false from it ends the program's group at once.
  std::function<bool(std::string_view)> output = nullptr;
};

struct ChildEnd {
  bool started = false;
  std::string startProblem;  // why it could not be started
  int waitStatus = 0;
  bool timedOut = false;
  std::string errorOutput;  // the tail of what it wrote to standard error
  std::string record;       // what a hawklet worker wrote to its record
};

// A worker's hold on what it runs, for the thread that takes the signals: what the worker
// starts registers its process group here while it runs, and a signal passed on through it
// reaches that group and is remembered, so the worker can tell a program the batch stopped
// from one that failed.
class CancelHandle {
 public:
  // The group of the program running now; 0 once it has ended.
  void Register(pid_t group) { group_.store(group); }
  // For tests: the group registered now.
  pid_t Group() const { return group_.load(); }
  // Passes signal on to the group running now, if one is, and remembers it.
  void PassOn(int signal);
  // The signal passed on through this handle, 0 before one was.
  int PassedOn() const { return passedOn_.load(); }

 private:
  std::atomic<pid_t> group_{0};
  std::atomic<int> passedOn_{0};
};

// Runs the program to its end, its group registered in cancel meanwhile.
ChildEnd RunChild(const ChildStart& start, const ChildLimits& limits, CancelHandle& cancel);

// True when what a program said tells that it ran short of memory.
bool SaysShortOfMemory(std::string_view said);

// The pieces RunChild is made of, for a runner that talks to its child over more pipes (the
// batch's hawklet worker).

// How much of a child's standard error is kept: its last bytes.
inline constexpr std::size_t kErrorOutputKept = 4096;
// How long a group is given to end after SIGTERM before it is killed.
inline constexpr std::chrono::milliseconds kChildGrace{2000};

// What a child sees: standard input from /dev/null, standard output there too or with its
// standard error (outputToo), and more descriptors in their places.
struct ChildFds {
  int null;
  int errorWrite;
  bool outputToo = false;
  std::span<const SpawnFd> more = {};
};

// Starts the program in folder, in a process group of its own, under the limits. Our
// handlers would act in the child, so they are put back at their defaults with every signal
// blocked; SIGPIPE, which a runner may ignore, too.
Spawned StartChild(const std::string& path, char* const* argv, char* const* envp,
                   const char* folder, const ChildFds& fds, const ChildLimits& limits);

// Adds n bytes to kept, holding at most limit of them: the last ones (tail) or the first.
void KeepOutput(std::string& kept, const char* bytes, std::size_t n, std::size_t limit, bool tail);

// A child's time limit: once it is passed the child is asked to end (SIGTERM), and what is
// left of it a grace period later is killed (SIGKILL).
class TimeLimit {
 public:
  // timedOut is set once the limit is passed; a limit of 0 is none. send sends a signal to
  // the child's groups.
  TimeLimit(std::chrono::milliseconds limit, bool& timedOut, std::function<void(int)> send);

  // How long poll may wait for the child before the next step is due: -1, for ever.
  int PollTimeout() const;
  // Takes the step that is due now, if one is.
  void Escalate();

 private:
  using Clock = GroupEnding::Clock;

  Clock::time_point deadline_;
  bool& timedOut_;
  GroupEnding ending_;
};

}  // namespace hawklet
