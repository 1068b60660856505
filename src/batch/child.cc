#include "batch/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file_descriptor.h"
#include "base/program_path.h"
#include "base/run_record.h"

extern char** environ;

namespace hawklet::batch {
namespace {

constexpr std::size_t kErrorOutputKept = 4096;
constexpr std::size_t kRecordKept = 1 << 20;
// How long a group is given to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds kGrace{2000};
constexpr int kRecordFd = 3;
constexpr int kRequestFd = 4;

void Append(std::string& kept, const char* bytes, std::size_t n, std::size_t limit, bool tail) {
  kept.append(bytes, n);
  if (kept.size() > limit) {
    if (tail) {
      kept.erase(0, kept.size() - limit);
    } else {
      kept.resize(limit);
    }
  }
}

// Every group the record names as started, beside the child's own.
std::vector<pid_t> Groups(pid_t child, const std::string& record) {
  std::vector<pid_t> groups = {child};
  for (const CommandRecord& command : hawklet::ParseRunRecord(record).commands) {
    if (command.processGroup > 1) groups.push_back(command.processGroup);
  }
  return groups;
}

[[noreturn]] void ExecChild(const std::string& path, char* const* argv, char* const* envp,
                            const char* folder, int errorWrite, int recordWrite,
                            const ChildLimits& limits, int requestRead = -1) {
  // Only calls that are safe in a child sharing the batch's memory. Every signal is blocked
  // until the batch's handlers are gone, so none of them runs here.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
  }
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(folder) != 0) _exit(127);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);  // its copies on 0 and 1 stay
  if (null < 0) _exit(127);
  // Moved out of the way first, so that putting one in place cannot close the other.
  const int record = recordWrite >= 0 ? fcntl(recordWrite, F_DUPFD_CLOEXEC, 10) : -1;
  const int request = requestRead >= 0 ? fcntl(requestRead, F_DUPFD_CLOEXEC, 10) : -1;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(errorWrite, STDERR_FILENO);
  if (record >= 0) dup2(record, kRecordFd);
  if (request >= 0) dup2(request, kRequestFd);
#ifndef HAWKLET_SANITIZED
  if (limits.dataBytes > 0) {
    const rlimit data = {limits.dataBytes, limits.dataBytes};
    setrlimit(RLIMIT_DATA, &data);
  }
#else
  // The sanitizers' shadow memory counts against RLIMIT_DATA: a test build sets none.
  (void)limits;
#endif
  execve(path.c_str(), argv, envp);
  _exit(127);
}

// The child shares the batch's memory until its exec (vfork): a copy of a threaded batch's
// memory would cost every processor a TLB flush at each page the batch writes afterwards.
pid_t StartChild(const std::string& path, char* const* argv, char* const* envp, const char* folder,
                 int errorWrite, int recordWrite, const ChildLimits& limits, int requestRead = -1) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = vfork();
  if (pid == 0) ExecChild(path, argv, envp, folder, errorWrite, recordWrite, limits, requestRead);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return pid;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::string& tmp) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("TMPDIR=") || text.starts_with(std::string(kRecordFdVariable) + "="))
      continue;
    environment.emplace_back(text);
  }
  environment.push_back("TMPDIR=" + tmp);
  return environment;
}

ChildEnd RunChild(const ChildStart& start, const ChildLimits& limits, std::atomic<pid_t>& running) {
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
  std::vector<char*> argv, envp;
  for (const std::string& argument : start.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : start.environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = StartChild(path, argv.data(), envp.data(), start.folder.c_str(),
                               errorWrite.get(), -1, limits);
  if (pid < 0) {
    end.startProblem = std::string("cannot start it: ") + std::strerror(errno);
    return end;
  }
  // The group is set on both sides, so a signal sent to it at once cannot miss.
  setpgid(pid, pid);
  running.store(pid);
  end.started = true;
  errorWrite.Reset();
  // A descriptor that becomes readable when the child ends: poll waits on it with the pipe.
  UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));

  using Clock = std::chrono::steady_clock;
  auto deadline = limits.time.count() > 0 ? Clock::now() + limits.time : Clock::time_point::max();
  bool terminated = false, killed = false, exited = false;
  char buffer[8192];
  for (;;) {
    pollfd waits[2] = {{process.get(), POLLIN, 0},
                       {errorRead.valid() ? errorRead.get() : -1, POLLIN, 0}};
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    if (exited) timeout = 0;  // only what is already in the pipe is read now
    const int ready = poll(waits, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    bool read = false;
    if (waits[1].fd >= 0 && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(waits[1].fd, buffer, sizeof buffer);
      if (n > 0) {
        read = true;
        Append(end.errorOutput, buffer, static_cast<std::size_t>(n), kErrorOutputKept, true);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        errorRead.Reset();
      }
    }
    if (!exited && (!process.valid() || (waits[0].revents & POLLIN) != 0)) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, process.valid() ? WNOHANG : 0);
      if (done == pid) {
        exited = true;
        end.waitStatus = status;
        running.store(0);
      }
    }
    if (exited && !read) break;  // what a grandchild still holds open is not waited for
    if (!exited && Clock::now() >= deadline) {
      if (!terminated) {
        end.timedOut = true;
        terminated = true;
        kill(-pid, SIGTERM);
        deadline = Clock::now() + kGrace;
      } else if (!killed) {
        killed = true;
        kill(-pid, SIGKILL);
        deadline = Clock::time_point::max();
      }
    }
  }
  if (!exited) {
    kill(-pid, SIGKILL);
    waitpid(pid, &end.waitStatus, 0);
    running.store(0);
  }
  // Nothing of a timed-out run may go on writing: its group ends with it.
  if (end.timedOut) kill(-pid, SIGKILL);
  return end;
}

HawkletWorker::HawkletWorker(std::string program, std::vector<std::string> environment,
                             ChildLimits limits)
    : program_(std::move(program)), environment_(std::move(environment)), limits_(limits) {}

HawkletWorker::~HawkletWorker() { Stop(0); }

void HawkletWorker::Stop(int signal) {
  requests_.Reset();  // the end of its input: an idle worker ends at once
  if (pid_ > 0) {
    if (signal != 0) kill(-pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  records_.Reset();
  errors_.Reset();
  pid_ = 0;
  pending_.clear();
}

bool HawkletWorker::Start(ChildEnd& end) {
  const std::string path = FindOnPath(program_).value_or("");
  if (path.empty()) {
    end.startProblem = program_ + " is not found";
    return false;
  }
  std::optional<Pipe> request = OpenPipe(), record = OpenPipe(), error = OpenPipe();
  if (!request || !record || !error) return false;
  std::vector<std::string> environment = environment_;
  environment.push_back(std::string(kRecordFdVariable) + "=" + std::to_string(kRecordFd));
  environment.push_back(std::string(hawklet::kWorkerFdVariable) + "=" + std::to_string(kRequestFd));
  const std::vector<std::string> arguments = {"hawklet"};
  std::vector<char*> argv, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = StartChild(path, argv.data(), envp.data(), "/", error->write.get(),
                               record->write.get(), limits_, request->read.get());
  // The child's ends are the child's alone: its end of the record is seen as the end of it.
  request->read.Reset();
  record->write.Reset();
  error->write.Reset();
  if (pid < 0) {
    end.startProblem = std::string("cannot start it: ") + std::strerror(errno);
    return false;
  }
  setpgid(pid, pid);
  // A worker that ended is seen as a broken pipe, not a signal that ends the batch.
  signal(SIGPIPE, SIG_IGN);
  pid_ = pid;
  requests_ = std::move(request->write);
  records_ = std::move(record->read);
  errors_ = std::move(error->read);
  return true;
}

void HawkletWorker::StartEarly() {
  ChildEnd unused;
  if (pid_ == 0) Start(unused);
}

void HawkletWorker::EndInput() { requests_.Reset(); }

ChildEnd HawkletWorker::Run(const std::string& folder, const std::string& archive,
                            std::atomic<pid_t>& running) {
  ChildEnd end;
  if (pid_ == 0 && !Start(end)) return end;
  end.started = true;
  const std::string line = hawklet::RequestLine(folder, archive);
  if (!WriteAll(requests_.get(), line)) {
    // It ended since the last archive: once more with a fresh one.
    Stop(SIGKILL);
    if (!Start(end) || !WriteAll(requests_.get(), line)) {
      end.started = false;
      if (end.startProblem.empty()) end.startProblem = "hawklet ended before it took the archive";
      return end;
    }
  }
  running.store(pid_);
  using Clock = std::chrono::steady_clock;
  auto deadline = limits_.time.count() > 0 ? Clock::now() + limits_.time : Clock::time_point::max();
  bool terminated = false, killed = false;
  char buffer[8192];
  std::string& record = end.record;
  record = std::move(pending_);
  pending_.clear();
  const auto resultEnd = [&]() -> std::size_t {
    // The archive's record ends with its result line.
    for (std::size_t from = 0; from < record.size();) {
      const std::size_t lineEnd = record.find('\n', from);
      if (lineEnd == std::string::npos) return std::string::npos;
      if (record.compare(from, 7, "result\t") == 0) return lineEnd + 1;
      from = lineEnd + 1;
    }
    return std::string::npos;
  };
  for (;;) {
    if (const std::size_t cut = resultEnd(); cut != std::string::npos) {
      pending_ = record.substr(cut);
      record.resize(cut);
      running.store(0);
      // A worker stopped by a signal ends after its result: it takes no more archives, and
      // nothing it started at a limit goes on.
      if (end.timedOut) {
        for (pid_t group : Groups(pid_, record)) kill(-group, SIGKILL);
      }
      if (end.timedOut || hawklet::ParseRunRecord(record).errorNumber > 128) Stop(SIGKILL);
      return end;
    }
    pollfd waits[3] = {{-1, POLLIN, 0}, {records_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}};
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    const int ready = poll(waits, 3, timeout);
    if (ready < 0 && errno != EINTR) break;
    bool closed = false;
    for (int i = 1; i <= 2; ++i) {
      if (waits[i].fd < 0 || (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(waits[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 1) Append(record, buffer, static_cast<std::size_t>(n), kRecordKept, false);
        if (i == 2)
          Append(end.errorOutput, buffer, static_cast<std::size_t>(n), kErrorOutputKept, true);
      } else if (i == 1 && n == 0) {
        closed = true;
      }
    }
    // The record is kept from the archivers, so its end is the worker's end.
    if (closed) {
      // The worker ended before its result: how, from its wait status.
      int status = 0;
      requests_.Reset();
      waitpid(pid_, &status, 0);
      end.waitStatus = status;
      pid_ = 0;
      Stop(0);
      break;
    }
    if (Clock::now() >= deadline) {
      if (!terminated) {
        end.timedOut = true;
        terminated = true;
        for (pid_t group : Groups(pid_, record)) kill(-group, SIGTERM);
        deadline = Clock::now() + kGrace;
      } else if (!killed) {
        killed = true;
        for (pid_t group : Groups(pid_, record)) kill(-group, SIGKILL);
        deadline = Clock::time_point::max();
      }
    }
  }
  running.store(0);
  if (end.timedOut) {
    for (pid_t group : Groups(pid_ > 0 ? pid_ : 1, record)) {
      if (group > 1) kill(-group, SIGKILL);
    }
    Stop(SIGKILL);
  }
  return end;
}

}  // namespace hawklet::batch
