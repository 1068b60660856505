#include "batch/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>

#include "base/child_run.h"
#include "base/file_descriptor.h"
#include "base/program_path.h"
#include "base/run_record.h"
#include "base/spawn.h"

extern char** environ;

namespace hawklet::batch {
namespace {

constexpr std::size_t kRecordKept = 1 << 20;
constexpr int kRecordFd = 3;
constexpr int kRequestFd = 4;

// Every group the record names as started, beside the child's own.
std::vector<pid_t> Groups(pid_t child, const std::string& record) {
  std::vector<pid_t> groups = {child};
  for (const CommandRecord& command : hawklet::ParseRunRecord(record).commands) {
    if (command.processGroup > 1) groups.push_back(command.processGroup);
  }
  return groups;
}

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

std::string HawkletWorker::Start() {
  const std::string path = FindOnPath(program_).value_or("");
  if (path.empty()) return program_ + " is not found";
  std::optional<Pipe> request = OpenPipe(), record, error;
  if (request) record = OpenPipe();
  if (record) error = OpenPipe();
  if (!error) return std::string("no pipe: ") + std::strerror(errno);
  const UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return std::string("no /dev/null: ") + std::strerror(errno);
  std::vector<std::string> environment = environment_;
  environment.push_back(std::string(kRecordFdVariable) + "=" + std::to_string(kRecordFd));
  environment.push_back(std::string(hawklet::kWorkerFdVariable) + "=" + std::to_string(kRequestFd));
  const std::vector<std::string> arguments = {"hawklet"};
  std::vector<char*> argv = ExecPointers(arguments), envp = ExecPointers(environment);
  // Its record and requests in their places, and the folder it works in, left open across
  // every exec below it, for the link that leads from the setup folder to it.
  SpawnFd more[3] = {{record->write.get(), kRecordFd}, {request->read.get(), kRequestFd}};
  const std::size_t moreCount = folder_ >= 0 ? 3 : 2;
  if (folder_ >= 0) more[2] = {folder_, kHandedFolderFd};
  const Spawned spawned = StartChild(path, argv.data(), envp.data(), "/",
                                     {.null = null.get(),
                                      .errorWrite = error->write.get(),
                                      .more = std::span<const SpawnFd>(more, moreCount)},
                                     limits_);
  // The child's ends are the child's alone: its end of the record is seen as the end of it.
  request->read.Reset();
  record->write.Reset();
  error->write.Reset();
  if (spawned.error != 0) return std::string("cannot start it: ") + std::strerror(spawned.error);
  const pid_t pid = spawned.pid;
  setpgid(pid, pid);
  pid_ = pid;
  requests_ = std::move(request->write);
  records_ = std::move(record->read);
  errors_ = std::move(error->read);
  return "";
}

void HawkletWorker::StartEarly() {
  if (pid_ != 0 || starting_.joinable()) return;
  // The thread that starts it waits in vfork until hawklet is loaded: that wait is kept off
  // the job, whose listing and delete go on at once. Without a thread it starts here. A start
  // that fails is tried again by Run, which tells why.
  try {
    starting_ = std::thread([this] { Start(); });
  } catch (const std::system_error&) {
    Start();
  }
}

void HawkletWorker::EndInput() {
  Started();
  requests_.Reset();
}

ChildEnd HawkletWorker::Run(const std::string& folder, const std::string& archive,
                            CancelHandle& cancel) {
  ChildEnd end;
  Started();
  if (pid_ == 0) {
    end.startProblem = Start();
    if (!end.startProblem.empty()) return end;
  }
  end.started = true;
  if (!HandOver(hawklet::RequestLine(folder, archive), end)) return end;
  cancel.Register(pid_);
  std::string& record = end.record;
  TimeLimit limit(limits_.time, end.timedOut,
                  [this, &record](int signal) { SignalGroups(pid_, record, signal); });
  record = std::move(pending_);
  pending_.clear();
  for (;;) {
    if (const std::size_t cut = ResultEnd(record); cut != std::string::npos) {
      pending_ = record.substr(cut);
      record.resize(cut);
      cancel.Register(0);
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
  cancel.Register(0);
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
  const std::string problem = Start();
  if (problem.empty() && WriteAll(requests_.get(), line)) return true;
  end.started = false;
  end.startProblem = problem.empty() ? "hawklet ended before it took the archive" : problem;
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
      KeepOutput(end.record, buffer, static_cast<std::size_t>(n), kRecordKept, false);
    } else {
      KeepOutput(end.errorOutput, buffer, static_cast<std::size_t>(n), kErrorOutputKept, true);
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
