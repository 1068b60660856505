#include "process/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/program_path.h"
#include "base/record_output.h"
#include "base/run_record.h"
#include "base/signals.h"
#include "base/spawn.h"
#include "process/command_output.h"

extern char** environ;

namespace hawklet {
namespace {

// While the command runs, its group has the terminal, as a shell would give it: it may ask a
// question, and Ctrl+C reaches it. Taken back once it has ended, or while it is stopped.
class TerminalForeground {
 public:
  explicit TerminalForeground(pid_t group) : group_(group) {
    if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
      // Its Ctrl+Z must wake the wait; a stop before this is seen at the wait's first look.
      stopWakes_.emplace();
      setpgid(group, group);  // the child may not have got there yet
      given_ = tcsetpgrp(STDIN_FILENO, group) == 0;
    }
  }
  ~TerminalForeground() { TakeBack(); }
  bool given() const { return given_; }
  void TakeBack() {
    if (!given_) return;
    // Taking the terminal back from a background group would stop us without this.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &saved);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigaction(SIGTTOU, &saved, nullptr);
    given_ = false;
    taken_ = true;
  }
  void GiveAgain() {
    if (taken_ && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
      given_ = tcsetpgrp(STDIN_FILENO, group_) == 0;
      taken_ = false;
    }
  }

 private:
  pid_t group_;
  std::optional<ChildStopWakes> stopWakes_;
  bool given_ = false;
  bool taken_ = false;
};

// How much of a command's standard error the record keeps: its end, where the reason is.
constexpr std::size_t kRecordedErrorOutput = 4096;

// The end of what a command wrote to standard error, for the record; null when not recording.
void KeepTail(std::string* tail, std::string_view bytes) {
  if (tail == nullptr) return;
  tail->append(bytes);
  // Cut only now and then, so a chatty command costs no copy a read.
  if (tail->size() > 2 * kRecordedErrorOutput) tail->erase(0, tail->size() - kRecordedErrorOutput);
}

// The signal a command is asked to end with when one ends the run. An interrupt, a hang-up
// or a quit goes on as it came; the others are about this process alone (its log pipe closed,
// its file-size or CPU limit, its timers, a private SIGUSR1), so the command gets SIGTERM.
int SignalForCommand(int signal) {
  switch (signal) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGQUIT:
      return signal;
    default:
      return SIGTERM;
  }
}

constexpr const char* kDefaultInterpreter = "/bin/sh";

// A command started without a shell: the file, its arguments, its environment.
struct DirectStart {
  std::string program;
  std::vector<std::string> arguments;
  const ShellEnvironment* shell;
  std::string pwd;  // its PWD entry
};

// What a command gets as its standard error, and as its input and output where it does not
// keep ours (-1).
struct CommandFds {
  int error;
  int input;
  int output;
};

// A shell passes on only the variables of such names.
bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

// The environment as the shell hands it to a command: the same, but for PWD, which it sets to
// the current directory (kept as inherited when that names it by an absolute path). Nothing
// when the shell would change more: an entry it drops, a name twice, the variables it sets.
std::optional<ShellEnvironment> ShellEnvironment::Inherited() {
  ShellEnvironment shell;
  std::size_t count = 0;
  while (environ[count] != nullptr) ++count;
  std::vector<std::string_view> names;
  names.reserve(count);
  shell.variables_.reserve(count);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(0, equals);
    if (!IsVariableName(name)) return std::nullopt;
    names.push_back(name);
    if (name == "IFS" || name == "OPTIND" || name == "PPID") return std::nullopt;
    if (name == "PWD") {
      shell.inheritedPwd_ = std::string(text.substr(equals + 1));
      continue;
    }
    shell.variables_.push_back(*entry);
  }
  // Any order that puts equal names side by side will do: by length first, most names differ
  // there and need no comparison of their letters.
  std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::nullopt;
  return shell;
}

// PWD is looked at for each command, as each shell looks: the current directory may have been
// renamed meanwhile.
std::optional<std::string> ShellEnvironment::PwdEntry() const {
  const char* pwd = inheritedPwd_ ? inheritedPwd_->c_str() : nullptr;
  struct stat dot, named;
  if (pwd != nullptr && *pwd == '/' && stat(".", &dot) == 0 && stat(pwd, &named) == 0 &&
      dot.st_dev == named.st_dev && dot.st_ino == named.st_ino) {
    return std::string("PWD=") + pwd;
  }
  char path[PATH_MAX];
  if (getcwd(path, sizeof path) == nullptr) return std::nullopt;
  return std::string("PWD=") + path;
}

namespace {

// The file the shell would run for a command's first word: a name with a slash as it is, else
// the first of that name along PATH. Empty where the shell is to look and say what it finds: a
// file not there or not executable, PATH unset (the shell's own default) or naming a relative
// directory (the current directory, where the archive's own files are).
std::string ProgramFor(const std::string& word) {
  if (word.find('/') != std::string::npos) return IsRunnableFile(word) ? word : std::string();
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  // Looked up for every command, as each `sh -c` of the other road looks it up anew: a program
  // put earlier along PATH since the last command is the one that runs. One look a directory:
  // a directory named twice has already answered, and the look that finds the name says
  // whether it is a regular file.
  const std::vector<std::string_view> directories = PathEntries(path);
  for (auto at = directories.begin(); at != directories.end(); ++at) {
    const std::string_view directory = *at;
    if (!directory.starts_with('/')) return std::string();
    if (std::find(directories.begin(), at, directory) != at) continue;
    const std::string candidate = std::string(directory) + "/" + word;
    struct stat info;
    if (stat(candidate.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return std::string();
    }
    return S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0 ? candidate
                                                                         : std::string();
  }
  return std::string();
}

// The direct start of a plain command, or nothing where it must go through the shell.
std::optional<DirectStart> DirectStartFor(const std::vector<std::string>& arguments,
                                          bool inputIsTerminal, const ShellEnvironment* shell) {
  // With the terminal the command's group gets the keyboard's interrupt, and so would the
  // shell around it: the run ends on the shell's death by it, whatever the command makes of it.
  if (inputIsTerminal && tcgetpgrp(STDIN_FILENO) == getpgrp()) return std::nullopt;
  if (shell == nullptr) return std::nullopt;
  std::string program = ProgramFor(arguments.front());
  if (program.empty()) return std::nullopt;
  std::optional<std::string> pwd = shell->PwdEntry();
  if (!pwd) return std::nullopt;
  return DirectStart{std::move(program), arguments, shell, std::move(*pwd)};
}

// Starts program in a process group of its own with its standard descriptors as fds gives them
// (-1: ours), the caught signals back at their defaults at the exec, none blocked. Gives 0, or
// the error that kept it from starting. The handlers of what we catch note nothing in a child
// sharing our memory, so none is put back one by one.
int Spawn(const std::string& program, const std::vector<std::string>& argv, char* const* envp,
          const CommandFds& fds, pid_t& pid) {
  const std::vector<char*> args = ExecPointers(argv);
  // Standard error first: it is always placed.
  SpawnFd placed[3] = {{fds.error, STDERR_FILENO}};
  std::size_t count = 1;
  if (fds.input >= 0) placed[count++] = {fds.input, STDIN_FILENO};
  if (fds.output >= 0) placed[count++] = {fds.output, STDOUT_FILENO};
  SpawnRequest request;
  request.program = program.c_str();
  request.argv = args.data();
  request.envp = envp;
  request.fds = std::span<const SpawnFd>(placed, count);
  const Spawned spawned = Spawn(request);
  pid = spawned.pid;
  return spawned.error;
}

// Starts the program as execvp would: a file the system cannot run (no "#!") is a script for
// /bin/sh, given the file's name and the same arguments.
int StartDirectly(DirectStart& start, const CommandFds& fds, pid_t& pid) {
  const std::vector<char*>& variables = start.shell->variables();
  std::vector<char*> envp;
  envp.reserve(variables.size() + 2);
  envp.assign(variables.begin(), variables.end());
  envp.push_back(start.pwd.data());
  envp.push_back(nullptr);
  const int failed = Spawn(start.program, start.arguments, envp.data(), fds, pid);
  if (failed != ENOEXEC) return failed;
  std::vector<std::string> argv = start.arguments;
  argv.front() = start.program;
  argv.insert(argv.begin(), kDefaultInterpreter);
  return Spawn(kDefaultInterpreter, argv, envp.data(), fds, pid);
}

// /dev/null in held, opened as flags say the first time; -1 with errno where it cannot be opened.
int NullDevice(UniqueFd& held, int flags) {
  if (!held.valid()) held.Reset(open("/dev/null", flags | O_CLOEXEC, 0666));
  return held.get();
}

// Starts the command directly where direct says so (dropping it where the shell is to meet what
// kept it from starting), else through the interpreter, with standard error to errorFd and,
// when outputFd is not -1, standard output kept there. Gives 0, or the error that kept it from
// starting.
int StartOnItsRoad(std::optional<DirectStart>& direct, const std::string& interpreter,
                   const std::string& line, bool inputIsTerminal, int errorFd, int outputFd,
                   UniqueFd& nullInput, UniqueFd& nullOutput, pid_t& pid) {
  // A command run from a batch must not stop to ask a question nobody can answer; standard
  // output goes where the shell sends it for ">/dev/null". Either failing to open keeps the
  // command from starting, as it would in the child.
  const int input = inputIsTerminal ? -1 : NullDevice(nullInput, O_RDONLY);
  if (!inputIsTerminal && input < 0) return errno;
  if (direct) {
    const int output =
        outputFd >= 0 ? outputFd : NullDevice(nullOutput, O_WRONLY | O_CREAT | O_TRUNC);
    const int failed = output < 0 ? errno : StartDirectly(*direct, {errorFd, input, output}, pid);
    // Anything else that keeps it from starting is the shell's to meet and report.
    if (failed == 0 || failed == ENOMEM || failed == EAGAIN) return failed;
    direct.reset();
  }
  // Kept, the output must not be sent past the pipe by the line's discard.
  std::vector<std::string> argv = {interpreter, "-c",
                                   outputFd >= 0 ? std::string(WithoutDiscard(line)) : line};
  return Spawn(interpreter, argv, environ, {errorFd, input, outputFd}, pid);
}

// The shell's word on a command a signal ended, as dash gives it (none for an interrupt or a
// broken pipe), and the status it then ends with.
int AsTheShellReports(int status, std::string& message) {
  const int signal = WTERMSIG(status);
  if (signal != SIGINT && signal != SIGPIPE) {
    message = strsignal(signal);
    if (WCOREDUMP(status)) message += " (core dumped)";
    message += '\n';
  }
  return (128 + signal) << 8;
}

// A pipe the command writes to, while it is open: standard error printed as it comes, kept
// standard output not; its end kept in tail when that is given.
class CommandPipe {
 public:
  CommandPipe(int pipeFd, Console& console, std::string* tail, bool shown)
      : fd_(pipeFd), console_(console), printer_(console), tail_(tail), shown_(shown) {}

  int fd() const { return fd_; }  // -1 once the pipe is closed

  // Reads what has come and prints it; at the pipe's end, closes it here (the command's end
  // is still to come).
  void ReadSome() {
    if (!Read()) fd_ = -1;
  }

  // What is left in the pipe came before the end; a child the command left behind may hold
  // the pipe open, so only what is there now is read.
  void ReadWhatIsThere() {
    if (fd_ < 0) return;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    while (Read()) {
      pollfd more = {fd_, POLLIN, 0};
      if (poll(&more, 1, 0) <= 0) break;
    }
  }

  // Text of our own among the command's, as if the command had written it.
  void Add(std::string_view text) {
    KeepTail(tail_, text);
    if (!shown_) return;
    printer_.Print(text);
    console_.Present();
  }

 private:
  // Reads once and prints what came; false at the pipe's end.
  bool Read() {
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    Add(std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }

  int fd_;
  Console& console_;
  CommandOutputPrinter printer_;
  std::string* tail_;
  bool shown_;
};

// How a run that a signal ends ends the command's group: asked first, killed past a grace
// period, and waited for only so long once killed.
class CommandGroupEnding {
 public:
  explicit CommandGroupEnding(pid_t group) : group_(group), ending_(group, kGrace) {}

  bool started() const { return ending_.started(); }

  // The run is ending; signal, when not 0, asks the group to end (the interpreter and what it
  // started).
  void Start(int signal = 0) { ending_.Start(signal); }

  // What ignores the asking past the grace period is killed.
  void KillPastGrace() { ending_.KillPastGrace(); }

  // True once nothing of the group is left, or what is left is stuck past killing.
  bool Over() const {
    return GroupGone(group_) ||
           (ending_.killed() && GroupEnding::Clock::now() - ending_.killedAt() > kStuck);
  }

 private:
  static constexpr auto kGrace = std::chrono::seconds(5);
  // A process that SIGKILL does not end at once is stuck in the kernel; it is not waited out.
  static constexpr auto kStuck = std::chrono::seconds(2);

  pid_t group_;
  GroupEnding ending_;
};

// The pipes of one command: standard error's, and standard output's where that is kept (-1
// else), each with the tail its end is kept in (null for none).
struct CommandPipes {
  int errorFd;
  std::string* errorTail;
  int outputFd;
  std::string* outputTail;
};

// One wait for a command, from its start to its end: the interpreter's status once it has
// ended, how the group's end is going, and the output still coming.
class CommandWait {
 public:
  CommandWait(pid_t pid, const CommandPipes& pipes, Console& console, bool direct)
      : pid_(pid),
        direct_(direct),
        console_(console),
        exited_(ProcessDescriptor(pid)),
        output_(pipes.errorFd, console, pipes.errorTail, true),
        kept_(pipes.outputFd, console, pipes.outputTail, false),
        ending_(pid) {}

  bool ending() const { return ending_.started(); }
  bool interpreterEnded() const { return interpreterEnded_; }
  int status() const { return status_; }

  // A signal that ends the run is passed on to the command's whole group, once; what ignores
  // it is killed past the grace period.
  void PassOnSignals() {
    if (const int signal = PendingSignal(); signal != 0 && !ending()) {
      ending_.Start(SignalForCommand(signal));
    }
    ending_.KillPastGrace();
  }

  enum class Change { kNone, kStopped, kEnded };

  // Looks whether the interpreter has stopped or ended, taking its end in when it has.
  Change LookAtInterpreter() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_) return Change::kNone;
    if (WIFSTOPPED(status)) return Change::kStopped;
    TakeEnd(status);
    return Change::kEnded;
  }

  // Ctrl+Z stopped the command: the whole run stops with it, as a shell's job would, and both
  // go on together.
  void StopWithCommand(TerminalForeground& foreground) {
    foreground.TakeBack();
    console_.Suspend();
    StopUntilContinued();
    console_.Present();
    foreground.GiveAgain();
    kill(-pid_, SIGCONT);
  }

  // A run that a signal ends lets the lock go only once nothing the command started is left.
  bool GroupOver() const { return ending_.Over(); }

  // Waits for the pipe, the interpreter's end or a signal, and takes in what came.
  void AwaitEvents() {
    pollfd fds[4];
    int count = 0;
    if (output_.fd() >= 0) fds[count++] = {output_.fd(), POLLIN, 0};
    if (kept_.fd() >= 0) fds[count++] = {kept_.fd(), POLLIN, 0};
    if (exited_.valid() && !interpreterEnded_) fds[count++] = {exited_.get(), POLLIN, 0};
    if (SignalWakeFd() >= 0) fds[count++] = {SignalWakeFd(), POLLIN, 0};
    // Without a process descriptor, or while the run is ending, look for the end often.
    const int timeout = (!exited_.valid() || ending()) ? 20 : -1;
    if (poll(fds, count, timeout) < 0 && errno != EINTR) return;
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == SignalWakeFd()) {
        DrainSignalWake();
        if (TakeResize()) console_.Repaint();
      } else if (fds[i].fd == output_.fd()) {
        output_.ReadSome();
      } else if (fds[i].fd == kept_.fd()) {
        kept_.ReadSome();
      }
    }
  }

 private:
  void TakeEnd(int status) {
    interpreterEnded_ = true;
    status_ = status;
    // Started without a shell, the command's death by a signal nobody sent its group is told,
    // and ends the run, as the shell would have told it.
    std::string shellMessage;
    if (direct_ && WIFSIGNALED(status) && !ending())
      status_ = AsTheShellReports(status, shellMessage);
    // Ctrl+C went to the command, which had the terminal; it ends this run too.
    if (WIFSIGNALED(status_) && WTERMSIG(status_) == SIGINT) {
      NoteInterrupt(SIGINT);
      if (!ending()) ending_.Start();
    }
    output_.ReadWhatIsThere();
    kept_.ReadWhatIsThere();
    if (!shellMessage.empty()) output_.Add(shellMessage);
  }

  pid_t pid_;
  bool direct_;
  Console& console_;
  const UniqueFd exited_;
  CommandPipe output_;
  CommandPipe kept_;
  CommandGroupEnding ending_;
  bool interpreterEnded_ = false;
  int status_ = 0;
};

// Waits for the command to end, printing its standard error as it comes (and keeping the ends
// of its pipes in their tails, where those are given). An interrupt is passed on to the
// command's whole group, and once a signal is ending the run the wait goes on until nothing of
// the group is left: what ignores it past a grace period is killed. Gives the interpreter's
// wait status.
int WaitForCommand(pid_t pid, const CommandPipes& pipes, Console& console,
                   TerminalForeground& foreground, bool direct) {
  CommandWait wait(pid, pipes, console, direct);
  for (;;) {
    wait.PassOnSignals();
    // A Ctrl+Z that came while the command was starting reached us, not it: it gets it now, as
    // it would have with the terminal, and its stop stops the run.
    if (foreground.given() && !wait.interpreterEnded() && TakeSuspend()) kill(-pid, SIGTSTP);
    if (!wait.interpreterEnded()) {
      const CommandWait::Change change = wait.LookAtInterpreter();
      if (change == CommandWait::Change::kStopped) {
        wait.StopWithCommand(foreground);
        continue;
      }
      // Normally the command's end is the interpreter's.
      if (change == CommandWait::Change::kEnded && !wait.ending()) return wait.status();
    }
    if (wait.interpreterEnded() && wait.GroupOver()) return wait.status();
    wait.AwaitEvents();
  }
}

// The record's line for the command's end: how it ended, and the end of its standard error.
void RecordEnd(int status, std::string& errorOutput) {
  if (errorOutput.size() > kRecordedErrorOutput) {
    errorOutput.erase(0, errorOutput.size() - kRecordedErrorOutput);
  }
  const bool bySignal = WIFSIGNALED(status);
  WriteRecordLine(
      EndLine(bySignal, bySignal ? WTERMSIG(status) : WEXITSTATUS(status), errorOutput));
}

}  // namespace

std::string CommandInterpreter() {
  const char* named = std::getenv("COMSPEC");
  if (named == nullptr || *named == '\0') return "/bin/sh";
  const std::string name = named;
  if (name.find('/') != std::string::npos) return name;
  // A bare name is looked up along PATH, as a shell would, but never in the current directory
  // (an empty or relative entry): the directory of archives may hold a file of that name.
  return FindOnPath(name).value_or(std::string());
}

void AdoptWhatCommandsLeave() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

void RunCommand(Console& console, const CommandToRun& command) {
  CommandRunner(console).Run(command);
}

std::string LastOutputLine(const CommandEnd& end) {
  const auto last = [](std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return std::string_view();
    text = text.substr(0, end + 1);
    const std::size_t start = text.find_last_of("\r\n");
    return start == std::string_view::npos ? text : text.substr(start + 1);
  };
  const std::string_view output = last(end.outputTail);
  return std::string(output.empty() ? last(end.errorTail) : output);
}

CommandEnd CommandRunner::Run(const CommandToRun& command, bool keepOutput) {
  Console& console = console_;
  ThrowIfInterrupted();
  const std::string& line = command.line;
  const std::string interpreter = CommandInterpreter();
  const std::string doing =
      "starting the command interpreter " +
      (interpreter.empty() ? std::string(std::getenv("COMSPEC")) : interpreter) + " for: " + line;
  if (interpreter.empty()) throw Error(kInterpreterNotFound, doing + " (not found along PATH)");
  const bool inputIsTerminal = isatty(STDIN_FILENO);
  std::optional<DirectStart> direct;
  const char* comspec = std::getenv("COMSPEC");
  if (!command.arguments.empty() && (comspec == nullptr || *comspec == '\0')) {
    if (!shellEnvironmentRead_) {
      shellEnvironment_ = ShellEnvironment::Inherited();
      shellEnvironmentRead_ = true;
    }
    direct = DirectStartFor(command.arguments, inputIsTerminal,
                            shellEnvironment_ ? &*shellEnvironment_ : nullptr);
  }
  const bool wasVisible = console.cursorVisible();
  console.SetCursorVisible(true);
  console.Present();

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw Error(
        errno == ENOMEM || errno == EMFILE || errno == ENFILE ? kOutOfMemory : kCommandNotStarted,
        doing);
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  UniqueFd outputRead;
  UniqueFd outputWrite;
  if (keepOutput) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw Error(
          errno == ENOMEM || errno == EMFILE || errno == ENFILE ? kOutOfMemory : kCommandNotStarted,
          doing);
    }
    outputRead.Reset(fds[0]);
    outputWrite.Reset(fds[1]);
  }

  pid_t pid = 0;
  const int failed =
      StartOnItsRoad(direct, interpreter, line, inputIsTerminal, writeEnd.get(),
                     keepOutput ? outputWrite.get() : -1, nullInput_, nullOutput_, pid);
  if (failed != 0) {
    throw Error(failed == ENOMEM || failed == EAGAIN ? kOutOfMemory : kCommandNotStarted, doing);
  }
  writeEnd.Reset();
  outputWrite.Reset();
  // The command runs in the group its pid names; whoever reads the record may act on it.
  if (Recording()) WriteRecordLine(StartLine(pid, line));
  TerminalForeground foreground(pid);

  // The status goes to the record, for whoever started the run, and back to the caller, with
  // the ends of the output where that is kept.
  CommandEnd end;
  const bool keepErrors = keepOutput || Recording();
  end.waitStatus = WaitForCommand(pid,
                                  {readEnd.get(), keepErrors ? &end.errorTail : nullptr,
                                   outputRead.get(), keepOutput ? &end.outputTail : nullptr},
                                  console, foreground, direct.has_value());
  if (Recording()) RecordEnd(end.waitStatus, end.errorTail);
  foreground.TakeBack();
  console.CatchUpWithSize();

  // A command that left the cursor below the viewport scrolls it back into it.
  if (console.cursorRow() > console.viewportBottom()) console.LineEnd();
  console.SetCursorVisible(wasVisible);
  ThrowIfInterrupted();
  return end;
}

}  // namespace hawklet
