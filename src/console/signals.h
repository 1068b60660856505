// Interrupts and resizes: the handlers only note the signal; the program acts on it where it waits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace hawklet {

// Thrown where the program notices SIGINT, SIGTERM, SIGHUP or SIGQUIT; unwinding puts things
// back.
struct Interrupted {
  int signal;
};

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH and SIGTSTP, and ignores SIGPIPE.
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

// The read end of the pipe the handlers write a byte to, for waits on more than one thing.
int SignalWakeFd();
void DrainSignalWake();

}  // namespace hawklet
