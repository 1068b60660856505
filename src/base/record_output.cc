#include "base/record_output.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

#include "base/file_descriptor.h"
#include "base/run_record.h"

namespace hawklet {
namespace {

int recordFd = -1;

// The descriptor the variable names when it is a number naming an open descriptor other than
// 0, 1 and 2 (the console's), made close-on-exec; -1 otherwise. The variable is removed.
int TakeDescriptorVariable(const char* variable) {
  const char* named = std::getenv(variable);
  if (named == nullptr) return -1;
  const std::string_view text = named;
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  const bool number = !text.empty() && text.front() >= '0' && text.front() <= '9' &&
                      error == std::errc() && end == text.data() + text.size();
  unsetenv(variable);
  if (!number || fd <= STDERR_FILENO) return -1;
  const int flags = fcntl(fd, F_GETFD);
  if (flags == -1 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1) return -1;
  return fd;
}

}  // namespace

void TakeRecordDescriptor() { recordFd = TakeDescriptorVariable(kRecordFdVariable); }

int TakeWorkerDescriptor() { return TakeDescriptorVariable(kWorkerFdVariable); }

bool Recording() { return recordFd >= 0; }

void WriteRecordLine(std::string_view line) {
  if (recordFd < 0) return;
  // A reader gone would raise SIGPIPE, which ends a run like SIGTERM: it is held back during
  // the write and the one the write raised is taken, so only a SIGPIPE from outside counts.
  sigset_t pipeSignal, saved, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipeSignal, &saved);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  const bool written = WriteAll(recordFd, line);
  const int writeError = errno;
  if (!written) {
    recordFd = -1;  // a line cut short must not run on into the next one
    if (writeError == EPIPE && !pendingBefore) {
      const timespec now = {0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
    }
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace hawklet
