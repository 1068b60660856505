/*
 * Turns signals into bytes on a non-blocking pipe, so the work they call for can be done outside
 * the handler. The pipe ends and the saved actions are shared at file scope, so a second
 * SignalPipe alive at once would overwrite the first one's.
 */
#include "batch/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace hawklet::batch {
namespace {

int pipeFds[2] = {-1, -1};
constexpr std::array kCaught = {SIGINT, SIGTERM, SIGHUP, SIGCHLD};
std::array<struct sigaction, kCaught.size()> previous{};
struct sigaction previousPipe {};

void OnSignal(int signal) {
  // The write may change errno under the interrupted code, which could be about to test it.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe loses the byte; SIGCHLD is then still seen, the loop reaps every child.
  [[maybe_unused]] const ssize_t n = write(pipeFds[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe() {
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kCaught.size(); ++i) sigaction(kCaught[i], &action, &previous[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previousPipe);
}

SignalPipe::~SignalPipe() {
  // The old actions go back first: a signal caught after the close would write to a closed
  // descriptor.
  for (std::size_t i = 0; i < kCaught.size(); ++i) sigaction(kCaught[i], &previous[i], nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
  close(pipeFds[0]);
  close(pipeFds[1]);
  pipeFds[0] = pipeFds[1] = -1;
}

int SignalPipe::fd() const { return pipeFds[0]; }

std::vector<int> SignalPipe::Drain() {
  std::vector<int> signals;
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = read(pipeFds[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    // An emptied pipe gives EAGAIN instead of blocking, which ends the loop.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) signals.push_back(bytes[i]);
  }
  return signals;
}

}  // namespace hawklet::batch
