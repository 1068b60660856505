#include "process/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "console/signals.h"
#include "driver/errors.h"
#include "process/command_output.h"

extern char** environ;

namespace hawklet {
namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() { Reset(); }
  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// While the command runs, its group has the terminal, as a shell would give it: it may ask a
// question, and Ctrl+C reaches it. Taken back once it has ended, or while it is stopped.
class TerminalForeground {
 public:
  explicit TerminalForeground(pid_t group) : group_(group) {
    if (isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
      setpgid(group, group);  // the child may not have got there yet
      given_ = tcsetpgrp(STDIN_FILENO, group) == 0;
    }
  }
  ~TerminalForeground() { TakeBack(); }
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
  bool given_ = false;
  bool taken_ = false;
};

// Reads what the command has written to standard error and prints it; false at its end.
bool PrintCommandOutput(int pipeFd, CommandOutputPrinter& printer, Console& console) {
  char buffer[4096];
  const ssize_t n = read(pipeFd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  printer.Print(std::string_view(buffer, static_cast<std::size_t>(n)));
  console.display().Present(console);
  return true;
}

// Waits for the command to end, printing its standard error as it comes. An interrupt is
// passed on to the command, and one that ignores it is killed after a grace period.
void WaitForCommand(pid_t pid, int pipeFd, Console& console, TerminalForeground& foreground) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::seconds(5);
  Descriptor exited;
  exited.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  CommandOutputPrinter printer(console);
  bool forwarded = false;
  bool killed = false;
  Clock::time_point forwardedAt;
  for (;;) {
    if (const int signal = PendingSignal(); signal != 0 && !forwarded) {
      kill(-pid, signal);  // the whole group: the interpreter and what it started
      forwarded = true;
      forwardedAt = Clock::now();
    }
    if (forwarded && !killed && Clock::now() - forwardedAt > kGrace) {
      kill(-pid, SIGKILL);
      killed = true;
    }
    int status = 0;
    const pid_t changed = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (changed == pid && WIFSTOPPED(status)) {
      // Ctrl+Z stopped the command: the whole run stops with it, as a shell's job would, and
      // both go on together.
      foreground.TakeBack();
      console.display().Suspend(console);
      StopUntilContinued();
      console.display().Present(console);
      foreground.GiveAgain();
      kill(-pid, SIGCONT);
      continue;
    }
    if (changed == pid) {
      // Ctrl+C went to the command, which had the terminal; it ends this run too.
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) NoteInterrupt(SIGINT);
      // What is left in the pipe came before the end; a child the command left behind may
      // hold the pipe open, so only what is there now is read.
      fcntl(pipeFd, F_SETFL, O_NONBLOCK);
      while (pipeFd >= 0 && PrintCommandOutput(pipeFd, printer, console)) {
        pollfd more = {pipeFd, POLLIN, 0};
        if (poll(&more, 1, 0) <= 0) break;
      }
      return;
    }
    pollfd fds[3];
    int count = 0;
    if (pipeFd >= 0) fds[count++] = {pipeFd, POLLIN, 0};
    if (exited.fd >= 0) fds[count++] = {exited.fd, POLLIN, 0};
    if (SignalWakeFd() >= 0) fds[count++] = {SignalWakeFd(), POLLIN, 0};
    // Without a process descriptor, or while an interrupt is pending, look for the end often.
    const int timeout = (exited.fd < 0 || forwarded) ? 20 : -1;
    if (poll(fds, count, timeout) < 0 && errno != EINTR) continue;
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == SignalWakeFd()) {
        DrainSignalWake();
        if (TakeResize()) console.display().Repaint(console);
      } else if (fds[i].fd == pipeFd && !PrintCommandOutput(pipeFd, printer, console)) {
        pipeFd = -1;  // standard error closed; the command's end is still to come
      }
    }
  }
}

}  // namespace

std::string CommandInterpreter() {
  const char* named = std::getenv("COMSPEC");
  return named && *named ? named : "/bin/sh";
}

void RunCommandLine(Console& console, const std::string& line) {
  ThrowIfInterrupted();
  const std::string interpreter = CommandInterpreter();
  const std::string doing = "starting the command interpreter " + interpreter + " for: " + line;

  const bool wasVisible = console.cursorVisible();
  console.SetCursorVisible(true);
  console.display().Present(console);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw Error(
        errno == ENOMEM || errno == EMFILE || errno == ENFILE ? kOutOfMemory : kIllegalFunctionCall,
        doing);
  }
  Descriptor readEnd{fds[0]};
  Descriptor writeEnd{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
  // A command run from a batch must not stop to ask a question nobody can answer.
  if (!isatty(STDIN_FILENO)) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGWINCH, SIGTSTP, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The command gets a process group of its own, so an interrupt reaches all it starts.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::string dashC = "-c";
  std::string lineCopy = line;
  std::string program = interpreter;
  char* argv[] = {program.data(), dashC.data(), lineCopy.data(), nullptr};
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, interpreter.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    throw Error(failed == ENOMEM || failed == EAGAIN ? kOutOfMemory : kIllegalFunctionCall, doing);
  }
  writeEnd.Reset();
  TerminalForeground foreground(pid);

  // What the command makes of its work is not the program's business: its status is not read.
  WaitForCommand(pid, readEnd.fd, console, foreground);
  foreground.TakeBack();
  console.display().CatchUpWithSize(console);

  // A command that left the cursor below the viewport scrolls it back into it.
  if (console.cursorRow() > console.viewportBottom()) console.LineEnd();
  console.SetCursorVisible(wasVisible);
  ThrowIfInterrupted();
}

}  // namespace hawklet
