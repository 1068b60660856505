// Interrupts and resizes: the handlers only note the signal; the program acts on it where it waits.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace hawklet {

// Thrown where the program notices a signal that ends the run; unwinding puts things back.
struct Interrupted {
  int signal;
};

// Catches every signal whose default action ends the process and that can arrive from outside
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR1, the timers, the realtime ones
// and the rest), and SIGWINCH and SIGTSTP; SIGCHLD is put at its default. A signal ignored
// by whoever started us (nohup, a background job) stays ignored, SIGTERM excepted. In a child that
// shares our memory until its exec (vfork), a handler notes nothing and gives the signal its
// default action there, so a command needs none of them put back before its exec.
void InstallSignalHandlers();
// The interrupting signal that arrived, or 0.
int PendingSignal();
void ThrowIfInterrupted();
// Notes an interrupt the program learnt of other than by a signal of its own.
void NoteInterrupt(int signal);
// True once after each change of the terminal's size.
bool TakeResize();
// True once after each Ctrl+Z (SIGTSTP).
bool TakeSuspend();
// Stops the program as SIGTSTP does by default; returns when it is continued.
void StopUntilContinued();
// Ends the program by the signal itself, so the caller sees the usual 128 + signal status.
[[noreturn]] void DieBySignal(int signal);

// Waits until fd can be read or the time is up (false); an interrupt throws, a resize calls
// onResize and Ctrl+Z onSuspend (or just stops), and the wait goes on.
bool WaitReadable(int fd, std::optional<std::chrono::milliseconds> timeout,
                  const std::function<void()>& onResize,
                  const std::function<void()>& onSuspend = nullptr);

// While one lives, a child's SIGCHLD wakes the waits too: for a command that has the terminal,
// whose Ctrl+Z stops it without ending it. Otherwise a child's end is seen on its process
// descriptor and a signal for each would be work for nothing.
class ChildStopWakes {
 public:
  ChildStopWakes();
  ~ChildStopWakes();
  ChildStopWakes(const ChildStopWakes&) = delete;
  ChildStopWakes& operator=(const ChildStopWakes&) = delete;

 private:
  struct sigaction before_ {};
};

// The read end of the pipe the handlers write a byte to, for waits on more than one thing.
int SignalWakeFd();
void DrainSignalWake();

// The same self-pipe for a program that waits in one event loop of its own (hawklet-batch):
// SIGINT, SIGTERM and SIGHUP come through it as their numbers, SIGPIPE is ignored and SIGCHLD
// is at its default (a child's end wakes nobody, and every child can be waited for), until it
// is destroyed and the actions before come back. Nothing else is noted: the loop decides what
// each signal means. One at a time.
class SignalPipe {
 public:
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  int fd() const { return SignalWakeFd(); }
  // The signals that arrived since the last call, in order.
  std::vector<int> Drain();
};

}  // namespace hawklet
