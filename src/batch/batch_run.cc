#include "batch/batch_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/digest.h"
#include "base/file_descriptor.h"
#include "base/signals.h"
#include "batch/watcher.h"

namespace hawklet::batch {

using archive::Digest64;

namespace {

struct Task {
  std::string path;
  bool named = false;
  bool watching = false;
  std::size_t order = kNoOrder;  // its place in the name list
};

// One worker thread and its hold on what it runs now, for a signal to reach.
struct Worker {
  std::thread thread;
  CancelHandle cancel;
};

// A task's start (only where progress is shown) or its result.
struct Finished {
  int worker;
  Task task;
  JobResult result;
  bool started = false;     // the start, not the result
  std::uint64_t bytes = 0;  // the file's size at the start, where progress is shown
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
  return watching && (verdict.kind == VerdictKind::kUnchanged ||
                      verdict.kind == VerdictKind::kFailedBefore || result.outcome.stillFailing ||
                      (verdict.kind == VerdictKind::kNotArchive && verdict.detail == "missing") ||
                      verdict.kind == VerdictKind::kPassedOver);
}

// The batch's worker threads, each doing one task at a time. A thread takes its next task from
// the queue the scheduler keeps filled, as soon as it has posted its last result: no archive
// waits for the scheduler's turn, and an idle thread never waits behind a long archive.
class Workers {
 public:
  // Up to threads of them: a batch of one archive starts one, not one a processor.
  // With progress each task's start is posted too, with the file's size.
  Workers(const JobRunner& runner, Mailbox& mailbox, int threads, bool progress)
      : runner_(runner), mailbox_(mailbox), threads_(threads), progress_(progress) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { Stop(); }

  // Tasks handed out whose results have not come back: queued or running.
  int busy() const { return busy_; }
  // Queued for the first thread free; a thread is started when every other has work.
  void Give(Task task) {
    bool start = false;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
      start = tasks_.size() > idle_ && static_cast<int>(workers_.size()) < threads_;
    }
    ++busy_;
    if (start) {
      Start();
    } else {
      wake_.notify_one();
    }
  }

  // The queued tasks, given back in order, none of them started.
  std::deque<Task> TakeBack() {
    std::deque<Task> tasks;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      tasks.swap(tasks_);
    }
    busy_ -= static_cast<int>(tasks.size());
    return tasks;
  }

  // A result came back.
  void Done() { --busy_; }

  // Passed on to what each worker runs; hawklet puts its master ad file back.
  void PassOn(int signal) const {
    for (const auto& worker : workers_) worker->cancel.PassOn(signal);
  }

  // Each thread ends once its task is done; what is still queued is not started.
  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }

 private:
  // The next task, waited for; nullopt once the thread is to quit.
  std::optional<Task> Next() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++idle_;
    wake_.wait(hold, [&] { return quit_ || !tasks_.empty(); });
    --idle_;
    if (quit_) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  void Start() {
    const BlockedSignals blocked;
    const int n = static_cast<int>(workers_.size());
    auto worker = std::make_unique<Worker>();
    Worker* self = worker.get();
    worker->thread = std::thread([this, self, n] {
      while (std::optional<Task> task = Next()) {
        std::uint64_t bytes = 0;
        if (progress_) {
          struct stat info;
          if (stat(task->path.c_str(), &info) == 0)
            bytes = static_cast<std::uint64_t>(info.st_size);
          mailbox_.Post({n, *task, {}, true, bytes});
        }
        JobResult result = runner_(task->path, task->named, n, self->cancel);
        mailbox_.Post({n, std::move(*task), std::move(result), false, bytes});
      }
    });
    workers_.push_back(std::move(worker));
  }

  const JobRunner& runner_;
  Mailbox& mailbox_;
  const int threads_;
  const bool progress_;
  std::vector<std::unique_ptr<Worker>> workers_;  // the scheduler's alone
  int busy_ = 0;                                  // the scheduler's alone

  std::mutex mutex_;  // over what follows, shared with the threads
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool quit_ = false;
};

// One run of the batch: the tasks to hand out, the lists of those to go again, and the loop
// that waits on signals, results and the watched directory.
class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;

  Scheduler(int jobs, const JobRunner& runner, Reporter& reporter, const NameList* names,
            Watcher* watcher)
      : jobs_(jobs),
        reporter_(reporter),
        names_(names),
        watcher_(watcher),
        workers_(runner, mailbox_, jobs, reporter.ShowsProgress()) {}

  Summary Run() {
    ExpectNames();
    for (;;) {
      Dispatch();
      if (workers_.busy() == 0 && (summary_.stoppedBy != 0 || (!More() && watcher_ == nullptr)))
        break;
      pollfd waits[3] = {{signals_.fd(), POLLIN, 0},
                         {mailbox_.fd(), POLLIN, 0},
                         {watcher_ ? watcher_->fd() : -1, POLLIN, 0}};
      const int ready = poll(waits, 3, Timeout());
      if (ready < 0 && errno != EINTR) break;
      if (ready == 0) reporter_.Tick();
      TakeSignals();
      const bool ended = TakeResults();
      // What waited for this batch's own run on the same archive goes again once a run ended.
      if (ended || workers_.busy() == 0) Requeue(waiting_);
      if (!retryLater_.empty() && Clock::now() >= nextRetry_) {
        Requeue(retryLater_);
        nextRetry_ = Clock::now() + kRetryEvery;
      }
      if (watcher_ != nullptr && summary_.stoppedBy == 0)
        TakeUploads((waits[2].revents & POLLIN) != 0);
    }
    summary_.notStarted += workers_.TakeBack().size();
    workers_.Stop();
    if (names_ != nullptr) summary_.notStarted += names_->size() - next_;
    summary_.notStarted += queued_.size() + waiting_.size() + retryLater_.size();
    summary_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return summary_;
  }

 private:
  static constexpr std::chrono::milliseconds kRetryEvery{500};
  static constexpr int kTickEvery = 1000;  // ms: a progress bar is redrawn while one runs on

  // The names' sizes, for a progress bar to count the time left by.
  static std::uint64_t Bytes(const NameList& names) {
    std::uint64_t bytes = 0;
    struct stat info;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (stat(std::string(names.Name(i)).c_str(), &info) == 0 && S_ISREG(info.st_mode))
        bytes += static_cast<std::uint64_t>(info.st_size);
    }
    return bytes;
  }

  void ExpectNames() {
    if (names_ == nullptr) return;
    reporter_.Expect(names_->size(), reporter_.ShowsProgress() ? Bytes(*names_) : 0);
  }

  bool NamesLeft() const { return names_ != nullptr && next_ < names_->size(); }

  bool More() const {
    return !queued_.empty() || NamesLeft() || !waiting_.empty() || !retryLater_.empty();
  }

  std::optional<Task> NextTask() {
    if (!queued_.empty()) {
      Task task = std::move(queued_.front());
      queued_.pop_front();
      return task;
    }
    if (NamesLeft()) {
      Task task{std::string(names_->Name(next_)), names_->Named(next_), false, next_};
      ++next_;
      return task;
    }
    return std::nullopt;
  }

  // Every thread's task, and one more each to go on with at once.
  void Dispatch() {
    while (summary_.stoppedBy == 0 && workers_.busy() < 2 * jobs_) {
      std::optional<Task> task = NextTask();
      if (!task) break;
      workers_.Give(std::move(*task));
    }
  }

  // poll's timeout: until the next retry or the next upload that may be complete.
  int Timeout() const {
    int timeout = -1;
    if (!retryLater_.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextRetry_ - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, kRetryEvery.count()));
    }
    if (watcher_ != nullptr) {
      if (const auto due = watcher_->NextDue()) {
        const int wait = static_cast<int>(std::min<long long>(due->count(), 60000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
    }
    if (reporter_.ShowsProgress() && workers_.busy() > 0)
      timeout = timeout < 0 ? kTickEvery : std::min(timeout, kTickEvery);
    return timeout;
  }

  void TakeSignals() {
    for (int signal : signals_.Drain()) {
      if (signal == SIGCHLD) continue;
      if (summary_.stoppedBy == 0) {
        summary_.stoppedBy = signal;
        std::deque<Task> unstarted = workers_.TakeBack();
        queued_.insert(queued_.begin(), std::make_move_iterator(unstarted.begin()),
                       std::make_move_iterator(unstarted.end()));
        reporter_.Note("stopping: the running archives are let end (" +
                       std::to_string(workers_.busy()) + "); again to stop them at once");
      } else {
        workers_.PassOn(signal);
      }
    }
  }

  // True when one of the results came from a run that ended.
  bool TakeResults() {
    bool ended = false;
    for (Finished& done : mailbox_.Take()) {
      if (done.started) {
        reporter_.Started(done.task.path, done.bytes);
      } else if (Take(done)) {
        ended = true;
      }
    }
    return ended;
  }

  // Each note once a run, however many archives meet its cause.
  void NoteOnce(const std::string& text) {
    if (noted_.insert(text).second) reporter_.Note(text);
  }

  // A watched upload is counted once, by its last verdict: one that changes while it is
  // written gets a verdict each time it looks complete.
  void Count(const Task& task, const Outcome& outcome) {
    const auto slot = static_cast<std::uint8_t>(
        outcome.stillFailing ? kVerdictKinds : static_cast<std::size_t>(outcome.verdict.kind));
    const auto counter = [&](std::uint8_t at) -> std::size_t& {
      return at == kVerdictKinds ? summary_.stillFailing : summary_.counts[at];
    };
    if (task.watching) {
      const auto [seen, fresh] = lastVerdict_.try_emplace(Digest64(task.path), slot);
      if (!fresh) {
        --counter(seen->second);
        seen->second = slot;
      }
    }
    ++counter(slot);
  }

  // False when the run did not happen, the archive being this batch's own at the time.
  bool Take(Finished& done) {
    workers_.Done();
    JobResult& result = done.result;
    if (reporter_.ShowsProgress()) reporter_.Ended(done.task.path);
    result.outcome.order = done.task.order;
    result.outcome.named = done.task.named;
    result.outcome.bytes = done.bytes;
    if (!result.note.empty()) NoteOnce(result.note);
    if (result.busyHere) {
      waiting_.push_back(std::move(done.task));
      return false;
    }
    if (done.task.watching && result.outcome.verdict.kind == VerdictKind::kBusy &&
        summary_.stoppedBy == 0) {
      retryLater_.push_back(std::move(done.task));
      return true;
    }
    if (result.dryRun) {
      ++summary_.wouldProcess;
      result.dryRun->order = done.task.order;
      result.dryRun->bytes = done.bytes;
      reporter_.DryRunFinished(*result.dryRun);
      return true;
    }
    if (Silent(result, done.task.watching)) return true;
    Count(done.task, result.outcome);
    reporter_.Finished(result.outcome);
    return true;
  }

  template <typename List>
  void Requeue(List& tasks) {
    for (Task& task : tasks) queued_.push_back(std::move(task));
    tasks.clear();
  }

  void TakeUploads(bool readable) {
    if (readable) watcher_->Read();
    for (std::string& path : watcher_->TakeComplete())
      queued_.push_back({std::move(path), false, true});
  }

  const Clock::time_point start_ = Clock::now();
  Summary summary_;
  SignalPipe signals_;
  Mailbox mailbox_;
  const int jobs_;
  Reporter& reporter_;
  const NameList* const names_;
  Watcher* const watcher_;
  Workers workers_;

  std::size_t next_ = 0;  // the next of names_ to hand out
  std::deque<Task> queued_;
  std::vector<Task> waiting_;    // met while this batch worked on the same archive
  std::deque<Task> retryLater_;  // held by another batch: looked at again after a while
  Clock::time_point nextRetry_ = Clock::now();
  std::set<std::string> noted_;
  std::unordered_map<std::uint64_t, std::uint8_t> lastVerdict_;  // a watched path's, by digest
};

}  // namespace

Batch::Batch(int jobs, JobRunner runner, Reporter& reporter)
    : jobs_(std::max(jobs, 1)), runner_(std::move(runner)), reporter_(reporter) {}

Summary Batch::Run(const NameList* names, Watcher* watcher) {
  Scheduler scheduler(jobs_, runner_, reporter_, names, watcher);
  return scheduler.Run();
}

}  // namespace hawklet::batch
