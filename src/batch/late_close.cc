/*
 * Passes descriptors from the callers, through a queue under one mutex, to a single thread that
 * closes them; a caller closes its own when the queue is full or the thread cannot start.
 */
#include "batch/late_close.h"

#include <system_error>
#include <utility>

namespace hawklet::batch {
namespace {

// Enough to keep every worker going while the disk catches up; few next to any limit of open
// descriptors.
constexpr std::size_t kMostWaiting = 64;

}  // namespace

LateClose::~LateClose() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  waiting_.clear();
}

void LateClose::Later(UniqueFd fd) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (waiting_.size() >= kMostWaiting) {
    hold.unlock();
    fd.Reset();
    return;
  }
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      hold.unlock();
      fd.Reset();
      return;
    }
  }
  waiting_.push_back(std::move(fd));
  hold.unlock();
  wake_.notify_one();
}

void LateClose::Loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return quit_ || !waiting_.empty(); });
    // Quitting alone does not end the loop: with quit_ set and 3 descriptors queued, all 3 are
    // closed first.
    if (waiting_.empty()) return;
    UniqueFd fd = std::move(waiting_.front());
    waiting_.pop_front();
    // Closing without the lock lets Later queue more while a slow close runs.
    hold.unlock();
    fd.Reset();
    hold.lock();
  }
}

}  // namespace hawklet::batch
