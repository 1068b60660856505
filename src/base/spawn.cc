#include "base/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace hawklet {
namespace {

// What the child does between its vfork and its exec: only calls that are safe in a child
// sharing our memory. An error is left in failed for the parent, as posix_spawn would.
// Never inlined: its locals go in a frame of its own, below the one it shares with us.
[[noreturn]] __attribute__((noinline)) void BecomeProgram(const SpawnRequest& request,
                                                          volatile int& failed) {
  const auto fail = [&failed] {
    failed = errno;
    _exit(127);
  };
  for (const int signal : request.defaultSignals) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
  }
  if (request.group != kOurGroup && setpgid(0, request.group) != 0) fail();
  // A source that an earlier placement would overwrite is moved above every target first.
  int sources[kMaxSpawnFds];
  int above = 0;
  for (const SpawnFd& fd : request.fds) above = std::max(above, fd.target + 1);
  for (std::size_t j = 0; j < request.fds.size(); ++j) {
    sources[j] = request.fds[j].source;
    for (std::size_t i = 0; i < j; ++i) {
      if (request.fds[i].target != sources[j]) continue;
      sources[j] = fcntl(sources[j], F_DUPFD_CLOEXEC, above);
      if (sources[j] < 0) fail();
      break;
    }
  }
  for (std::size_t j = 0; j < request.fds.size(); ++j) {
    const int target = request.fds[j].target;
    if ((sources[j] == target ? fcntl(target, F_SETFD, 0) : dup2(sources[j], target)) < 0) fail();
  }
  if (request.directory != nullptr && chdir(request.directory) != 0) fail();
  if (request.dataBytes > 0) {
    // One the system refuses (above the hard limit we were given) leaves the child under that.
    const rlimit data = {request.dataBytes, request.dataBytes};
    setrlimit(RLIMIT_DATA, &data);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, request.mask != nullptr ? request.mask : &none, nullptr);
  execve(request.program, request.argv, request.envp);
  fail();
  _exit(127);  // not reached: fail does not return
}

// The vfork itself, apart, so nothing of the caller's lives in a register across it.
pid_t StartProgram(const SpawnRequest& request, volatile int& failed) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = vfork();
  if (pid == 0) BecomeProgram(request, failed);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return pid;
}

}  // namespace

Spawned Spawn(const SpawnRequest& request) {
  Spawned spawned;
  if (request.fds.size() > kMaxSpawnFds) {
    spawned.error = EINVAL;
    return spawned;
  }
  volatile int failed = 0;
  spawned.pid = StartProgram(request, failed);
  if (spawned.pid < 0) {
    spawned.error = errno;
    return spawned;
  }
  if (failed != 0) {
    // It never became the program: nothing of it is left to wait for but its end, which a
    // signal of ours must not cut short (a handler need not restart a wait).
    while (waitpid(spawned.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    spawned.error = failed;
  }
  return spawned;
}

std::vector<char*> ExecPointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

UniqueFd ProcessDescriptor(pid_t pid) {
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

bool GroupGone(pid_t group) {
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  return kill(-group, 0) != 0 && errno == ESRCH;
}

GroupEnding::GroupEnding(pid_t group, std::chrono::milliseconds grace)
    : send_([group](int signal) { kill(-group, signal); }), grace_(grace) {}

GroupEnding::GroupEnding(std::function<void(int)> send, std::chrono::milliseconds grace)
    : send_(std::move(send)), grace_(grace) {}

void GroupEnding::Start(int signal) {
  if (signal != 0) send_(signal);
  started_ = true;
  since_ = Clock::now();
}

void GroupEnding::KillPastGrace() {
  if (!started_ || killed_ || Clock::now() - since_ < grace_) return;
  send_(SIGKILL);
  killed_ = true;
  killedAt_ = Clock::now();
}

int GroupEnding::MillisecondsToKill() const {
  if (!started_ || killed_) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_ + grace_ - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace hawklet
