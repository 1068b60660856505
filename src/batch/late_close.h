// Descriptors closed on a thread of their own. The last close of a file that has no name left
// frees its blocks, and on a disk mounted with discard that waits for the disk: a job that let
// go of the original it replaced need not wait too.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/file_descriptor.h"

namespace hawklet::batch {

class LateClose {
 public:
  LateClose() = default;
  LateClose(const LateClose&) = delete;
  LateClose& operator=(const LateClose&) = delete;
  // Closes what is left and waits for the thread.
  ~LateClose();

  // Closes fd soon; at once when many wait already, or when no thread can be started. The
  // thread is started on first use, by a worker, so it takes none of the batch's signals.
  void Later(UniqueFd fd);

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<UniqueFd> waiting_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace hawklet::batch
