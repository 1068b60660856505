#include "base/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

namespace hawklet {
namespace {

std::atomic<int> pendingSignal{0};
std::atomic<bool> resized{false};
std::atomic<bool> suspendAsked{false};
// Raw: the handlers write to it, and it lasts as long as the process.
int wakePipe[2] = {-1, -1};

void OpenWakePipe() {
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    wakePipe[0] = wakePipe[1] = -1;
  }
}

// Wakes whatever the program is waiting on, with the signal's number; a full pipe loses the
// byte, but the wake-up is already there.
void Wake(int signal) {
  if (wakePipe[1] >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
  }
}

// The process the handlers are ours in. A command starting from us shares our memory until its
// exec (vfork) and has our handlers until then: one that runs there notes nothing of ours.
pid_t handlersProcess = 0;

void NoteSignal(int signal) {
  const int saved = errno;
  if (getpid() != handlersProcess) {
    // A Ctrl+Z before the command is in a group of its own was sent to ours, and we have it
    // too: stopped here, the command would never reach its exec, and we would wait for that.
    if (signal == SIGTSTP) {
      errno = saved;
      return;
    }
    // The signal was meant for the command: it gets the default action, as in the command.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigaction(signal, &plain, nullptr);
    kill(getpid(), signal);  // held back until this handler returns
    errno = saved;
    return;
  }
  if (signal == SIGWINCH) {
    resized = true;
  } else if (signal == SIGTSTP) {
    suspendAsked = true;
  } else if (signal == SIGCHLD) {
    // Only the wake-up: a command that stopped is looked at where it is waited for.
  } else {
    int expected = 0;
    pendingSignal.compare_exchange_strong(expected, signal);
  }
  Wake(signal);
  errno = saved;
}

void PassSignal(int signal) {
  const int saved = errno;
  Wake(signal);
  errno = saved;
}

constexpr std::array kPassed = {SIGINT, SIGTERM, SIGHUP};
std::array<struct sigaction, kPassed.size()> beforePassing{};
struct sigaction beforeIgnoringPipe {};
struct sigaction beforeChildDefault {};

// Every signal whose default action ends the process, except the faults of the program's own
// code (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS): a handler that returns from
// one of those runs the faulting instruction again, so they keep their default.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                              SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

}  // namespace

void InstallSignalHandlers() {
  OpenWakePipe();
  handlersProcess = getpid();
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the signal is seen at once
  // SIGPIPE and SIGXFSZ among them: a write to a closed log pipe or past the file-size limit
  // then fails with EPIPE or EFBIG, and the signal ends the run as carefully as SIGTERM does.
  std::vector<int> signals = EndingSignals();
  signals.push_back(SIGWINCH);
  signals.push_back(SIGTSTP);
  // One call a signal: the handler goes in and the inherited action comes back, and an ignored
  // one is put back. Held back meanwhile, a signal meant to be ignored is never caught: one
  // pending when its SIG_IGN is put back is dropped.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  for (int signal : signals) {
    struct sigaction inherited = {};
    if (sigaction(signal, &action, &inherited) != 0) continue;
    // A signal ignored by whoever started us (a background job, nohup) stays ignored; SIGTERM
    // is how a service manager ends us, so it is always caught.
    if (inherited.sa_handler == SIG_IGN && signal != SIGTERM && signal != SIGWINCH) {
      sigaction(signal, &inherited, nullptr);
    }
  }
  // A command's end is seen on its process descriptor, so an ended child wakes nobody; ignored
  // (as whoever started us may leave it), it could not be waited for at all.
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &plain, nullptr);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

ChildStopWakes::ChildStopWakes() {
  struct sigaction action = {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGCHLD, &action, &before_);
}

ChildStopWakes::~ChildStopWakes() { sigaction(SIGCHLD, &before_, nullptr); }

int PendingSignal() { return pendingSignal.load(); }

void ThrowIfInterrupted() {
  if (const int signal = pendingSignal.load()) throw Interrupted{signal};
}

void NoteInterrupt(int signal) {
  int expected = 0;
  pendingSignal.compare_exchange_strong(expected, signal);
}

bool TakeResize() { return resized.exchange(false); }

bool TakeSuspend() { return suspendAsked.exchange(false); }

void StopUntilContinued() {
  // Stopped as Ctrl+Z would have stopped us; the shell's fg or SIGCONT goes on from here.
  struct sigaction dflt = {}, saved = {};
  dflt.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &dflt, &saved);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &saved, nullptr);
}

void DieBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

int SignalWakeFd() { return wakePipe[0]; }

void DrainSignalWake() {
  char buffer[64];
  while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
  }
}

namespace {

// A Ctrl+Z and a resize that came during a wait, each met once; the wait then goes on.
void MeetStopAndResize(const std::function<void()>& onResize,
                       const std::function<void()>& onSuspend) {
  if (TakeSuspend()) {
    if (onSuspend) {
      onSuspend();
    } else {
      StopUntilContinued();
    }
  }
  if (TakeResize() && onResize) onResize();
}

// poll's timeout for what is left until deadline: -1 (no end) without one, never below 0.
int PollTimeoutUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SignalPipe::SignalPipe() {
  OpenWakePipe();
  DrainSignalWake();  // what came before is not this loop's news
  struct sigaction action {};
  action.sa_handler = PassSignal;
  sigemptyset(&action.sa_mask);
  // The loop polls the pipe, so a call that a signal interrupts just goes on.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kPassed.size(); ++i) {
    sigaction(kPassed[i], &action, &beforePassing[i]);
  }
  // A reader that went away is a failed write, not the end of the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &beforeIgnoringPipe);
  // Children are waited for where they were started. At its default, an ended child wakes
  // nobody; ignored (as whoever started us may leave it), it could not be waited for at all.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &plain, &beforeChildDefault);
}

SignalPipe::~SignalPipe() {
  for (std::size_t i = 0; i < kPassed.size(); ++i) {
    sigaction(kPassed[i], &beforePassing[i], nullptr);
  }
  sigaction(SIGPIPE, &beforeIgnoringPipe, nullptr);
  sigaction(SIGCHLD, &beforeChildDefault, nullptr);
}

std::vector<int> SignalPipe::Drain() {
  std::vector<int> signals;
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = wakePipe[0] >= 0 ? read(wakePipe[0], bytes, sizeof bytes) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    signals.insert(signals.end(), bytes, bytes + n);
  }
  return signals;
}

bool WaitReadable(int fd, std::optional<std::chrono::milliseconds> timeout,
                  const std::function<void()>& onResize, const std::function<void()>& onSuspend) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  for (;;) {
    ThrowIfInterrupted();
    MeetStopAndResize(onResize, onSuspend);
    const int waitMs = PollTimeoutUntil(deadline);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const int ready = poll(fds, wakePipe[0] >= 0 ? 2 : 1, waitMs);
    if (ready < 0 && errno != EINTR) return true;  // let the read itself report the trouble
    if (ready > 0 && (fds[1].revents & POLLIN)) DrainSignalWake();
    if (ready > 0 && fds[0].revents) return true;
    if (ready == 0) return false;
  }
}

}  // namespace hawklet
