#include "batch/batch_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_descriptor.h"
#include "base/signals.h"
#include "batch/watcher.h"

namespace hawklet::batch {
namespace {

struct Task {
  std::string path;
  bool named = false;
  bool watching = false;
};

// One worker thread and what passes between it and the scheduler.
struct Worker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Task> task;  // set by the scheduler, taken by the thread
  bool quit = false;
  bool busy = false;  // scheduler's own view
  std::atomic<pid_t> running{0};
};

struct Finished {
  int worker;
  Task task;
  JobResult result;
};

// Results come back through a queue and a byte on a pipe the scheduler polls.
class Mailbox {
 public:
  Mailbox() {
    std::optional<Pipe> pipe = OpenPipe(O_NONBLOCK);
    if (!pipe) throw std::runtime_error("no pipe for the workers");
    read_ = std::move(pipe->read);
    write_ = std::move(pipe->write);
  }
  void Post(Finished finished) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(finished));
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(write_.get(), &byte, 1);
  }
  std::deque<Finished> Take() {
    char bytes[256];
    while (read(read_.get(), bytes, sizeof bytes) > 0) {
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(queue_, {});
  }
  int fd() const { return read_.get(); }

 private:
  UniqueFd read_, write_;
  std::mutex mutex_;
  std::deque<Finished> queue_;
};

// The batch's signals are the scheduler's: worker threads and what they start never take them.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGPIPE}) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

bool Silent(const JobResult& result, bool watching) {
  // A watched directory sees the batch's own work (results put in place, archives that are
  // done or failed before); none of that is news.
  const Verdict& verdict = result.outcome.verdict;
  return watching &&
         (verdict.kind == VerdictKind::kUnchanged || verdict.kind == VerdictKind::kFailedBefore ||
          (verdict.kind == VerdictKind::kNotArchive && verdict.detail == "missing") ||
          verdict.kind == VerdictKind::kPassedOver);
}

}  // namespace

Batch::Batch(int jobs, JobRunner runner, Reporter& reporter)
    : jobs_(std::max(jobs, 1)), runner_(std::move(runner)), reporter_(reporter) {}

Summary Batch::Run(const NameList* names, Watcher* watcher) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  Summary summary;
  SignalPipe signals;
  Mailbox mailbox;
  std::vector<std::unique_ptr<Worker>> workers;
  // A worker thread is started when a task finds every other busy: a batch of one archive
  // starts one, not one a processor.
  const auto startWorker = [&]() -> Worker& {
    const BlockedSignals blocked;
    const int n = static_cast<int>(workers.size());
    auto worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    worker->thread = std::thread([this, self, n, &mailbox] {
      for (;;) {
        Task task;
        {
          std::unique_lock<std::mutex> hold(self->mutex);
          self->wake.wait(hold, [&] { return self->quit || self->task.has_value(); });
          if (!self->task) return;
          task = std::move(*self->task);
          self->task.reset();
        }
        JobResult result = runner_(task.path, task.named, n, self->running);
        mailbox.Post({n, std::move(task), std::move(result)});
      }
    });
    workers.push_back(std::move(worker));
    return *self;
  };
  const auto stopWorkers = [&] {
    for (auto& worker : workers) {
      {
        const std::lock_guard<std::mutex> hold(worker->mutex);
        worker->quit = true;
      }
      worker->wake.notify_one();
    }
    for (auto& worker : workers) worker->thread.join();
  };

  std::size_t next = 0;
  std::deque<Task> queued;
  std::vector<Task> waiting;    // met while this batch worked on the same archive
  std::deque<Task> retryLater;  // held by another batch: looked at again after a while
  constexpr std::chrono::milliseconds kRetryEvery{500};
  auto nextRetry = Clock::now();
  int busy = 0;
  if (names != nullptr) reporter_.Expect(names->size());

  const auto nextTask = [&]() -> std::optional<Task> {
    if (!queued.empty()) {
      Task task = std::move(queued.front());
      queued.pop_front();
      return task;
    }
    if (names != nullptr && next < names->size()) {
      Task task{std::string(names->Name(next)), names->Named(next), false};
      ++next;
      return task;
    }
    return std::nullopt;
  };

  try {
    for (;;) {
      while (summary.stoppedBy == 0 && busy < jobs_) {
        std::optional<Task> task = nextTask();
        if (!task) break;
        Worker* idle = nullptr;
        for (auto& worker : workers) {
          if (!worker->busy) {
            idle = worker.get();
            break;
          }
        }
        Worker& worker = idle != nullptr ? *idle : startWorker();
        worker.busy = true;
        ++busy;
        {
          const std::lock_guard<std::mutex> hold(worker.mutex);
          worker.task = std::move(*task);
        }
        worker.wake.notify_one();
      }
      const bool more = !queued.empty() || (names != nullptr && next < names->size()) ||
                        !waiting.empty() || !retryLater.empty();
      if (busy == 0 && (summary.stoppedBy != 0 || (!more && watcher == nullptr))) break;

      pollfd waits[3] = {{signals.fd(), POLLIN, 0},
                         {mailbox.fd(), POLLIN, 0},
                         {watcher ? watcher->fd() : -1, POLLIN, 0}};
      int timeout = -1;
      if (!retryLater.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextRetry - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, kRetryEvery.count()));
      }
      if (watcher != nullptr) {
        if (const auto due = watcher->NextDue()) {
          const int wait = static_cast<int>(std::min<long long>(due->count(), 60000));
          timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
      }
      if (poll(waits, 3, timeout) < 0 && errno != EINTR) break;

      for (int signal : signals.Drain()) {
        if (signal == SIGCHLD) continue;
        if (summary.stoppedBy == 0) {
          summary.stoppedBy = signal;
          reporter_.Note("stopping: the running archives are let end (" + std::to_string(busy) +
                         "); again to stop them at once");
        } else {
          // Passed on to what each worker runs; hawklet puts its master ad file back.
          for (const auto& worker : workers) {
            if (const pid_t pid = worker->running.load(); pid > 0) kill(-pid, signal);
          }
        }
      }
      bool ended = false;
      for (Finished& done : mailbox.Take()) {
        workers[static_cast<std::size_t>(done.worker)]->busy = false;
        --busy;
        JobResult& result = done.result;
        if (!result.note.empty()) reporter_.Note(result.note);
        if (result.busyHere) {
          waiting.push_back(std::move(done.task));
          continue;
        }
        ended = true;
        if (done.task.watching && result.outcome.verdict.kind == VerdictKind::kBusy &&
            summary.stoppedBy == 0) {
          retryLater.push_back(std::move(done.task));
          continue;
        }
        if (result.planned) {
          ++summary.planned;
          reporter_.Planned(*result.planned);
          continue;
        }
        if (Silent(result, done.task.watching)) continue;
        ++summary.counts[static_cast<std::size_t>(result.outcome.verdict.kind)];
        reporter_.Finished(result.outcome);
      }
      // What waited for this batch's own run on the same archive goes again once a run ended.
      if ((ended || busy == 0) && !waiting.empty()) {
        for (Task& task : waiting) queued.push_back(std::move(task));
        waiting.clear();
      }
      if (!retryLater.empty() && Clock::now() >= nextRetry) {
        for (Task& task : retryLater) queued.push_back(std::move(task));
        retryLater.clear();
        nextRetry = Clock::now() + kRetryEvery;
      }
      if (watcher != nullptr && summary.stoppedBy == 0) {
        if ((waits[2].revents & POLLIN) != 0) watcher->Read();
        for (std::string& path : watcher->TakeComplete())
          queued.push_back({std::move(path), false, true});
      }
    }
  } catch (...) {
    stopWorkers();
    throw;
  }
  stopWorkers();
  if (names != nullptr) summary.notStarted = names->size() - next;
  summary.notStarted += queued.size() + waiting.size() + retryLater.size();
  summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return summary;
}

}  // namespace hawklet::batch
