// The signals a batch acts on, delivered as bytes through a pipe the event loop polls: the
// handlers only write the signal's number, the loop does the work.
#pragma once

#include <vector>

namespace hawklet::batch {

class SignalPipe {
 public:
  // Catches SIGINT, SIGTERM, SIGHUP and SIGCHLD until destroyed; SIGPIPE is ignored.
  SignalPipe();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  int fd() const;
  // The signals that arrived since the last call, in order.
  std::vector<int> Drain();
};

}  // namespace hawklet::batch
