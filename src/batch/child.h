// The batch's children: hawklet's worker, fed archive after archive, and the environment every
// child of the batch gets. One program run to its end is base's RunChild.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "base/child_run.h"
#include "base/file_descriptor.h"

namespace hawklet::batch {

// The descriptor a folder handed to hawklet has there, and in everything hawklet runs.
inline constexpr int kHandedFolderFd = 5;

// hawklet started once and fed archive after archive (its worker mode): a request a line on
// one pipe, its record lines back on another, until its result line. A worker that ended or
// was stopped at a limit is started anew for the next archive.
class HawkletWorker {
 public:
  // folder, when given, is open in hawklet and all it runs as kHandedFolderFd.
  HawkletWorker(std::string program, std::vector<std::string> environment, ChildLimits limits,
                int folder = -1);
  ~HawkletWorker();
  HawkletWorker(const HawkletWorker&) = delete;
  HawkletWorker& operator=(const HawkletWorker&) = delete;

  // One archive, processed in folder: its record, and how it went as RunChild tells it (a
  // worker that goes on leaves waitStatus 0).
  ChildEnd Run(const std::string& folder, const std::string& archive, CancelHandle& cancel);
  // Starts it now, from a thread of its own, so that its start-up goes on beside other work;
  // Run says what went wrong.
  void StartEarly();
  // Tells it there is nothing more: it ends by itself while the batch goes on, and the
  // destructor then only waits for it.
  void EndInput();

 private:
  // Starts it: why it cannot be, in a few words, or "" once it runs.
  std::string Start();
  // Waits until a start begun by StartEarly is over: every other member waits first.
  void Started();
  void Stop(int signal);
  // Writes the request line; a worker that ended since the last archive is started afresh
  // for it, once. False when none took it.
  bool HandOver(const std::string& line, ChildEnd& end);
  // Waits up to timeout (-1: for ever) for the worker's record and standard error, and keeps
  // what came in end.
  enum class Output { kMore, kRecordEnded, kPollFailed };
  Output ReadOutput(ChildEnd& end, int timeout);
  // The archive's record is whole: a worker that was stopped at a limit, or by a signal, is
  // ended with all it started.
  void EndAfterResult(ChildEnd& end);
  // The worker ended before its result: its wait status is the archive's end.
  void TakeEarlyEnd(ChildEnd& end);

  std::string program_;
  std::vector<std::string> environment_;
  ChildLimits limits_;
  int folder_ = -1;
  pid_t pid_ = 0;
  UniqueFd requests_;
  UniqueFd records_;
  UniqueFd errors_;
  std::string pending_;  // record bytes read past the last result line
  std::thread starting_;
};

// The environment for children: this one without HAWKLET_RECORD_FD and TMPDIR, then tmp as
// TMPDIR.
std::vector<std::string> ChildEnvironment(const std::string& tmp);

}  // namespace hawklet::batch
