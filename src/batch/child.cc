#include "batch/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/program_path.h"
#include "base/run_record.h"
#include "base/spawn.h"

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

// What a child of the batch's sees: standard input from /dev/null, standard output there too
// or with its standard error (outputToo), and, for a worker, its record and requests in their
// places.
struct ChildFds {
  int null;
  int errorWrite;
  int recordWrite = -1;
  int requestRead = -1;
  bool outputToo = false;
  // A worker's: the folder it works in, left open across every exec below it, for the link
  // that leads from the setup folder to it.
  int folderFd = -1;
};

// Starts the program in folder, in a process group of its own, under the limits. The batch's
// handlers would write to its signal pipe from the child, so they are put back at their
// defaults with every signal blocked; SIGPIPE, which the batch ignores, too.
Spawned StartChild(const std::string& path, char* const* argv, char* const* envp,
                   const char* folder, const ChildFds& fds, const ChildLimits& limits) {
  static constexpr int kDefaults[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD};
  SpawnFd placed[6] = {{fds.null, STDIN_FILENO},
                       {fds.outputToo ? fds.errorWrite : fds.null, STDOUT_FILENO},
                       {fds.errorWrite, STDERR_FILENO}};
  std::size_t count = 3;
  if (fds.recordWrite >= 0) placed[count++] = {fds.recordWrite, kRecordFd};
  if (fds.requestRead >= 0) placed[count++] = {fds.requestRead, kRequestFd};
  if (fds.folderFd >= 0) placed[count++] = {fds.folderFd, kHandedFolderFd};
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

// Where it cannot be opened, errno says why and the child is not started.
UniqueFd OpenNull() { return UniqueFd(open("/dev/null", O_RDWR | O_CLOEXEC)); }

// A child's time limit: once it is passed the child is asked to end (SIGTERM), and what is
// left of it a grace period later is killed (SIGKILL).
class TimeLimit {
 public:
  // timedOut is set once the limit is passed; a limit of 0 is none. send sends a signal to
  // the child's groups.
  TimeLimit(std::chrono::milliseconds limit, bool& timedOut, std::function<void(int)> send)
      : deadline_(limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max()),
        timedOut_(timedOut),
        ending_(std::move(send), kGrace) {}

  // How long poll may wait for the child before the next step is due: -1, for ever.
  int PollTimeout() const {
    if (ending_.started()) return ending_.MillisecondsToKill();
    if (deadline_ == Clock::time_point::max()) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  }

  // Takes the step that is due now, if one is.
  void Escalate() {
    if (ending_.started()) {
      ending_.KillPastGrace();
    } else if (Clock::now() >= deadline_) {
      timedOut_ = true;
      ending_.Start(SIGTERM);
    }
  }

 private:
  using Clock = GroupEnding::Clock;

  Clock::time_point deadline_;
  bool& timedOut_;
  GroupEnding ending_;
};

// One wait for a child RunChild started, until it has ended and its standard error holds
// nothing more.
class ChildWait {
 public:
  ChildWait(pid_t pid, UniqueFd& errorRead, std::chrono::milliseconds limit, ChildEnd& end,
            std::atomic<pid_t>& running, std::function<bool(std::string_view)> output = nullptr)
      : pid_(pid),
        errorRead_(errorRead),
        process_(ProcessDescriptor(pid)),
        limit_(limit, end.timedOut, [pid](int signal) { kill(-pid, signal); }),
        end_(end),
        running_(running),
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
      running_.store(0);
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
      Append(end_.errorOutput, buffer, static_cast<std::size_t>(n), kErrorOutputKept, true);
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
    running_.store(0);
  }

  pid_t pid_;
  UniqueFd& errorRead_;
  UniqueFd process_;
  TimeLimit limit_;
  ChildEnd& end_;
  std::atomic<pid_t>& running_;
  std::function<bool(std::string_view)> output_;
  bool exited_ = false;
  bool stopped_ = false;  // output_ wanted no more
};

// Where the archive's record ends: past its result line, or npos while that is still to come.
std::size_t ResultEnd(const std::string& record) {
  for (std::size_t from = 0; from < record.size();) {
    const std::size_t lineEnd = record.find('\n', from);
    if (lineEnd == std::string::npos) return std::string::npos;
    if (record.compare(from, 7, "result\t") == 0) return lineEnd + 1;
    from = lineEnd + 1;
  }
  return std::string::npos;
}

// Sends signal to the worker's group and to every group its record names as started; never
// to a group of 0 or 1, which kill would take as the batch's own or as every process.
void SignalGroups(pid_t worker, const std::string& record, int signal) {
  for (pid_t group : Groups(worker, record)) {
    if (group > 1) kill(-group, signal);
  }
}

}  // namespace

bool SaysShortOfMemory(std::string_view said) {
  std::string lower(said);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("memory") != std::string::npos ||
         lower.find("bad_alloc") != std::string::npos ||
         lower.find("cannot allocate") != std::string::npos;
}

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
  running.store(pid);
  end.started = true;
  errorWrite.Reset();
  ChildWait(pid, errorRead, limits.time, end, running, start.output).Run();
  return end;
}

HawkletWorker::HawkletWorker(std::string program, std::vector<std::string> environment,
                             ChildLimits limits, int folder)
    : program_(std::move(program)),
      environment_(std::move(environment)),
      limits_(limits),
      folder_(folder) {}

HawkletWorker::~HawkletWorker() { Stop(0); }

void HawkletWorker::Started() {
  if (starting_.joinable()) starting_.join();
}

void HawkletWorker::Stop(int signal) {
  Started();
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
  const UniqueFd null = OpenNull();
  if (!request || !record || !error || !null.valid()) return false;
  std::vector<std::string> environment = environment_;
  environment.push_back(std::string(kRecordFdVariable) + "=" + std::to_string(kRecordFd));
  environment.push_back(std::string(hawklet::kWorkerFdVariable) + "=" + std::to_string(kRequestFd));
  const std::vector<std::string> arguments = {"hawklet"};
  std::vector<char*> argv = ExecPointers(arguments), envp = ExecPointers(environment);
  const Spawned spawned = StartChild(path, argv.data(), envp.data(), "/",
                                     {.null = null.get(),
                                      .errorWrite = error->write.get(),
                                      .recordWrite = record->write.get(),
                                      .requestRead = request->read.get(),
                                      .folderFd = folder_},
                                     limits_);
  // The child's ends are the child's alone: its end of the record is seen as the end of it.
  request->read.Reset();
  record->write.Reset();
  error->write.Reset();
  if (spawned.error != 0) {
    end.startProblem = std::string("cannot start it: ") + std::strerror(spawned.error);
    return false;
  }
  const pid_t pid = spawned.pid;
  setpgid(pid, pid);
  pid_ = pid;
  requests_ = std::move(request->write);
  records_ = std::move(record->read);
  errors_ = std::move(error->read);
  return true;
}

void HawkletWorker::StartEarly() {
  if (pid_ != 0 || starting_.joinable()) return;
  // The thread that starts it waits in vfork until hawklet is loaded: that wait is kept off
  // the job, whose listing and delete go on at once. Without a thread it starts here.
  try {
    starting_ = std::thread([this] {
      ChildEnd unused;
      Start(unused);
    });
  } catch (const std::system_error&) {
    ChildEnd unused;
    Start(unused);
  }
}

void HawkletWorker::EndInput() {
  Started();
  requests_.Reset();
}

ChildEnd HawkletWorker::Run(const std::string& folder, const std::string& archive,
                            std::atomic<pid_t>& running) {
  ChildEnd end;
  Started();
  if (pid_ == 0 && !Start(end)) return end;
  end.started = true;
  if (!HandOver(hawklet::RequestLine(folder, archive), end)) return end;
  running.store(pid_);
  std::string& record = end.record;
  TimeLimit limit(limits_.time, end.timedOut,
                  [this, &record](int signal) { SignalGroups(pid_, record, signal); });
  record = std::move(pending_);
  pending_.clear();
  for (;;) {
    if (const std::size_t cut = ResultEnd(record); cut != std::string::npos) {
      pending_ = record.substr(cut);
      record.resize(cut);
      running.store(0);
      EndAfterResult(end);
      return end;
    }
    const Output output = ReadOutput(end, limit.PollTimeout());
    if (output == Output::kPollFailed) break;
    // The record is kept from the archivers, so its end is the worker's end.
    if (output == Output::kRecordEnded) {
      TakeEarlyEnd(end);
      break;
    }
    limit.Escalate();
  }
  running.store(0);
  if (end.timedOut) {
    SignalGroups(pid_, record, SIGKILL);
    Stop(SIGKILL);
  }
  return end;
}

bool HawkletWorker::HandOver(const std::string& line, ChildEnd& end) {
  if (WriteAll(requests_.get(), line)) return true;
  // It ended since the last archive: once more with a fresh one.
  Stop(SIGKILL);
  if (Start(end) && WriteAll(requests_.get(), line)) return true;
  end.started = false;
  if (end.startProblem.empty()) end.startProblem = "hawklet ended before it took the archive";
  return false;
}

HawkletWorker::Output HawkletWorker::ReadOutput(ChildEnd& end, int timeout) {
  pollfd waits[3] = {{-1, POLLIN, 0}, {records_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}};
  const int ready = poll(waits, 3, timeout);
  if (ready < 0 && errno != EINTR) return Output::kPollFailed;
  char buffer[8192];
  bool closed = false;
  for (int i = 1; i <= 2; ++i) {
    if (waits[i].fd < 0 || (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = read(waits[i].fd, buffer, sizeof buffer);
    if (i == 1 && n == 0) closed = true;
    if (n <= 0) continue;
    if (i == 1) {
      Append(end.record, buffer, static_cast<std::size_t>(n), kRecordKept, false);
    } else {
      Append(end.errorOutput, buffer, static_cast<std::size_t>(n), kErrorOutputKept, true);
    }
  }
  return closed ? Output::kRecordEnded : Output::kMore;
}

void HawkletWorker::EndAfterResult(ChildEnd& end) {
  // A worker stopped by a signal ends after its result: it takes no more archives, and
  // nothing it started at a limit goes on.
  if (end.timedOut) SignalGroups(pid_, end.record, SIGKILL);
  if (end.timedOut || hawklet::ParseRunRecord(end.record).errorNumber > 128) Stop(SIGKILL);
}

void HawkletWorker::TakeEarlyEnd(ChildEnd& end) {
  // The worker ended before its result: how, from its wait status.
  int status = 0;
  requests_.Reset();
  waitpid(pid_, &status, 0);
  end.waitStatus = status;
  pid_ = 0;
  Stop(0);
}

}  // namespace hawklet::batch
