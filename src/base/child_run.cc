#include "base/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/program_path.h"

namespace hawklet {
namespace {

// Where it cannot be opened, errno says why and the child is not started.
UniqueFd OpenNull() { return UniqueFd(open("/dev/null", O_RDWR | O_CLOEXEC)); }

// One wait for a child RunChild started, until it has ended and its standard error holds
// nothing more.
class ChildWait {
 public:
  ChildWait(pid_t pid, UniqueFd& errorRead, std::chrono::milliseconds limit, ChildEnd& end,
            CancelHandle& cancel, std::function<bool(std::string_view)> output = nullptr)
      : pid_(pid),
        errorRead_(errorRead),
        process_(ProcessDescriptor(pid)),
        limit_(limit, end.timedOut, [pid](int signal) { kill(-pid, signal); }),
        end_(end),
        cancel_(cancel),
        output_(std::move(output)) {}

  void Run() {
    for (;;) {
      pollfd waits[2] = {{process_.get(), POLLIN, 0},
                         {errorRead_.valid() ? errorRead_.get() : -1, POLLIN, 0}};
      // Once it has ended, only what is already in the pipe is read.
      const int ready = poll(waits, 2, exited_ ? 0 : limit_.PollTimeout());
      if (ready < 0 && errno != EINTR) break;
      const bool read = ReadErrorOutput(waits[1]);
      if (!exited_ && (!process_.valid() || (waits[0].revents & POLLIN) != 0)) LookForEnd();
      if (exited_ && !read) break;  // what a grandchild still holds open is not waited for
      if (!exited_) limit_.Escalate();
    }
    if (!exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &end_.waitStatus, 0);
      cancel_.Register(0);
    }
    // Nothing of a timed-out run may go on writing: its group ends with it.
    if (end_.timedOut) kill(-pid_, SIGKILL);
  }

 private:
  // Keeps what poll found in the pipe; true when something came.
  bool ReadErrorOutput(const pollfd& wait) {
    if (wait.fd < 0 || (wait.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    char buffer[8192];
    const ssize_t n = ::read(wait.fd, buffer, sizeof buffer);
    if (n > 0) {
      KeepOutput(end_.errorOutput, buffer, static_cast<std::size_t>(n), kErrorOutputKept, true);
      if (output_ && !stopped_ && !output_(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        stopped_ = true;
        kill(-pid_, SIGKILL);
      }
      return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) errorRead_.Reset();
    return false;
  }

  // Takes the child's end in, if it has come (without a process descriptor, waits for it).
  void LookForEnd() {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, process_.valid() ? WNOHANG : 0);
    if (done != pid_) return;
    exited_ = true;
    end_.waitStatus = status;
    cancel_.Register(0);
  }

  pid_t pid_;
  UniqueFd& errorRead_;
  UniqueFd process_;
  TimeLimit limit_;
  ChildEnd& end_;
  CancelHandle& cancel_;
  std::function<bool(std::string_view)> output_;
  bool exited_ = false;
  bool stopped_ = false;  // output_ wanted no more
};

}  // namespace

void KeepOutput(std::string& kept, const char* bytes, std::size_t n, std::size_t limit, bool tail) {
  kept.append(bytes, n);
  if (kept.size() > limit) {
    if (tail) {
      kept.erase(0, kept.size() - limit);
    } else {
      kept.resize(limit);
    }
  }
}

Spawned StartChild(const std::string& path, char* const* argv, char* const* envp,
                   const char* folder, const ChildFds& fds, const ChildLimits& limits) {
  static constexpr int kDefaults[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD};
  SpawnFd placed[kMaxSpawnFds] = {{fds.null, STDIN_FILENO},
                                  {fds.outputToo ? fds.errorWrite : fds.null, STDOUT_FILENO},
                                  {fds.errorWrite, STDERR_FILENO}};
  std::size_t count = 3;
  for (const SpawnFd& more : fds.more) {
    if (count < kMaxSpawnFds) placed[count++] = more;
  }
  SpawnRequest request;
  request.program = path.c_str();
  request.argv = argv;
  request.envp = envp;
  request.fds = std::span<const SpawnFd>(placed, count);
  request.directory = folder;
  request.defaultSignals = kDefaults;
#ifndef HAWKLET_SANITIZED
  request.dataBytes = limits.dataBytes;
#else
  // The sanitizers' shadow memory counts against RLIMIT_DATA: a test build sets none.
  (void)limits;
#endif
  return Spawn(request);
}

TimeLimit::TimeLimit(std::chrono::milliseconds limit, bool& timedOut, std::function<void(int)> send)
    : deadline_(limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max()),
      timedOut_(timedOut),
      ending_(std::move(send), kChildGrace) {}

int TimeLimit::PollTimeout() const {
  if (ending_.started()) return ending_.MillisecondsToKill();
  if (deadline_ == Clock::time_point::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

void TimeLimit::Escalate() {
  if (ending_.started()) {
    ending_.KillPastGrace();
  } else if (Clock::now() >= deadline_) {
    timedOut_ = true;
    ending_.Start(SIGTERM);
  }
}

bool SaysShortOfMemory(std::string_view said) {
  std::string lower(said);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("memory") != std::string::npos ||
         lower.find("bad_alloc") != std::string::npos ||
         lower.find("cannot allocate") != std::string::npos;
}

// Remembered first: a worker that sees its program end from the signal finds it there.
void CancelHandle::PassOn(int signal) {
  passedOn_.store(signal);
  if (const pid_t group = group_.load(); group > 0) kill(-group, signal);
}

ChildEnd RunChild(const ChildStart& start, const ChildLimits& limits, CancelHandle& cancel) {
  ChildEnd end;
  const std::string path = FindOnPath(start.program).value_or("");
  if (path.empty()) {
    end.startProblem = start.program + " is not found";
    return end;
  }
  std::optional<Pipe> errorPipe = OpenPipe();
  if (!errorPipe) {
    end.startProblem = std::string("no pipe: ") + std::strerror(errno);
    return end;
  }
  UniqueFd &errorRead = errorPipe->read, &errorWrite = errorPipe->write;
  const UniqueFd null = OpenNull();
  if (!null.valid()) {
    end.startProblem = std::string("no /dev/null: ") + std::strerror(errno);
    return end;
  }
  std::vector<char*> argv = ExecPointers(start.arguments), envp = ExecPointers(start.environment);

  const Spawned spawned = StartChild(path, argv.data(), envp.data(), start.folder.c_str(),
                                     {.null = null.get(),
                                      .errorWrite = errorWrite.get(),
                                      .outputToo = static_cast<bool>(start.output)},
                                     limits);
  if (spawned.pid < 0) {
    end.startProblem = std::string("cannot start it: ") + std::strerror(spawned.error);
    return end;
  }
  // One that could not become the program (its folder gone, say) ended as a shell's child
  // would, and has been waited for.
  if (spawned.error != 0) {
    end.started = true;
    end.waitStatus = W_EXITCODE(127, 0);
    return end;
  }
  const pid_t pid = spawned.pid;
  // The group is set on both sides, so a signal sent to it at once cannot miss.
  setpgid(pid, pid);
  cancel.Register(pid);
  end.started = true;
  errorWrite.Reset();
  ChildWait(pid, errorRead, limits.time, end, cancel, start.output).Run();
  return end;
}

}  // namespace hawklet
