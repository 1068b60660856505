// hawklet's worker as the batch starts it: why a worker that cannot start did not.
#include "batch/child.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/child_run.h"
#include "base/file_descriptor.h"

namespace hawklet::batch {
namespace {

// What a worker's run says of a start that failed, written for the test to read.
void TellStartProblem(HawkletWorker& worker) {
  CancelHandle cancel;
  const ChildEnd end = worker.Run("/", "a.zip", cancel);
  std::fprintf(stderr, "started %d: [%s]\n", end.started ? 1 : 0, end.startProblem.c_str());
  std::fflush(stderr);
}

// Without its program, and without the descriptors its pipes need: each says why, for the
// archive's verdict.
TEST(HawkletWorker, AStartThatFailsSaysWhy) {
  EXPECT_EXIT(
      {
        HawkletWorker worker("no-such-hawklet-here", {}, {});
        TellStartProblem(worker);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "started 0: \\[no-such-hawklet-here is not found\\]");
  // In a child of its own: every descriptor from the lowest free one on is refused.
  EXPECT_EXIT(
      {
        const int lowest = UniqueFd(dup(STDERR_FILENO)).get();
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(lowest);
        if (lowest < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        HawkletWorker worker("/bin/true", {}, {});
        TellStartProblem(worker);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "started 0: \\[no pipe: Too many open files\\]");
}

}  // namespace
}  // namespace hawklet::batch
