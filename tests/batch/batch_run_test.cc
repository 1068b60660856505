// The scheduler with a runner that starts nothing: how many run at once, what waits for a run
// on the same archive, what a signal stops.
#include "batch/batch_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace hawklet::batch {
namespace {

class Collected : public Reporter {
 public:
  void Finished(const Outcome& outcome) override {
    const std::lock_guard<std::mutex> hold(mutex);
    outcomes.push_back(outcome);
  }
  void DryRunFinished(const DryRunCommands&) override {}
  void Summarize(const Summary&) override {}
  void Note(const std::string& text) override { notes.push_back(text); }
  std::mutex mutex;
  std::vector<Outcome> outcomes;
  std::vector<std::string> notes;
};

// Sets just the path and the verdict kind; a test that needs more, such as busyHere, sets it on
// the returned value.
JobResult Result(const std::string& path, VerdictKind kind) {
  JobResult result;
  result.outcome.path = path;
  result.outcome.verdict.kind = kind;
  return result;
}

NameList Names(int count) {
  NameList names;
  for (int n = 0; n < count; ++n) names.Add(std::string("A").append(std::to_string(n)), true);
  return names;
}

TEST(Scheduler, RunsUpToJobsAtOnceAndReportsEach) {
  std::atomic<int> now{0}, most{0};
  const JobRunner runner = [&](const std::string& path, bool, int, CancelHandle&) {
    const int at = ++now;
    for (int seen = most.load(); at > seen && !most.compare_exchange_weak(seen, at);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --now;
    return Result(path, VerdictKind::kDone);
  };
  Collected reporter;
  const NameList names = Names(40);
  const Summary summary = Batch(4, runner, reporter).Run(&names, nullptr);
  EXPECT_EQ(reporter.outcomes.size(), 40u);
  EXPECT_EQ(summary.counts[static_cast<std::size_t>(VerdictKind::kDone)], 40u);
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(summary.notStarted, 0u);
}

// Each thread's next task is taken by whichever thread is free first: none waits behind a long
// archive while another thread could do it.
TEST(Scheduler, NoTaskWaitsBehindALongArchive) {
  std::mutex mutex;
  std::map<std::string, int> ranOn;
  const JobRunner runner = [&](const std::string& path, bool, int worker, CancelHandle&) {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      ranOn[path] = worker;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(path == "A0" ? 400 : 2));
    return Result(path, VerdictKind::kDone);
  };
  Collected reporter;
  const NameList names = Names(21);
  const Summary summary = Batch(2, runner, reporter).Run(&names, nullptr);
  EXPECT_EQ(summary.counts[static_cast<std::size_t>(VerdictKind::kDone)], 21u);
  ASSERT_EQ(ranOn.size(), 21u);
  for (const auto& [path, worker] : ranOn) {
    if (path != "A0") {
      EXPECT_NE(worker, ranOn["A0"]) << path;
    }
  }
}

TEST(Scheduler, ASecondNameOfOneArchiveWaitsForTheFirst) {
  // A1 is the same archive as A0: met while A0 runs, it goes again after A0 ended, once. A0
  // runs until A1 has been met (or a generous while, should A1 never come), then a moment
  // more in which a try of A1 must not come again before A0 ends.
  std::atomic<bool> firstDone{false};
  std::atomic<int> triesWhileFirstRuns{0}, triesAfter{0};
  const JobRunner runner = [&](const std::string& path, bool, int, CancelHandle&) {
    if (path == "A0") {
      const auto until = [&](int tries, std::chrono::milliseconds most) {
        const auto end = std::chrono::steady_clock::now() + most;
        while (triesWhileFirstRuns < tries && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      };
      until(1, std::chrono::seconds(10));
      until(2, std::chrono::milliseconds(100));
      firstDone = true;
      return Result(path, VerdictKind::kDone);
    }
    const bool busy = !firstDone;
    ++(busy ? triesWhileFirstRuns : triesAfter);
    JobResult result = Result(path, busy ? VerdictKind::kBusy : VerdictKind::kUnchanged);
    result.busyHere = busy;
    return result;
  };
  Collected reporter;
  const NameList names = Names(2);
  Batch(2, runner, reporter).Run(&names, nullptr);
  ASSERT_EQ(reporter.outcomes.size(), 2u);
  for (const Outcome& outcome : reporter.outcomes) {
    EXPECT_NE(outcome.verdict.kind, VerdictKind::kBusy) << outcome.path;
  }
  EXPECT_EQ(triesWhileFirstRuns.load(), 1) << "A1 met while A0 runs, once";
  EXPECT_EQ(triesAfter.load(), 1) << "A1 again once A0 ended";
}

TEST(Scheduler, ASignalLetsTheRunningEndAndStartsNoMore) {
  std::atomic<int> started{0};
  const JobRunner runner = [&](const std::string& path, bool, int, CancelHandle&) {
    if (++started == 1) kill(getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Result(path, VerdictKind::kDone);
  };
  Collected reporter;
  const NameList names = Names(50);
  const Summary summary = Batch(2, runner, reporter).Run(&names, nullptr);
  EXPECT_EQ(summary.stoppedBy, SIGTERM);
  EXPECT_LE(reporter.outcomes.size(), 4u);
  EXPECT_EQ(reporter.outcomes.size() + summary.notStarted, 50u);
  ASSERT_FALSE(reporter.notes.empty());
  EXPECT_NE(reporter.notes.front().find("stopping"), std::string::npos);
}

}  // namespace
}  // namespace hawklet::batch
