// A program run to its end: in its folder, standard input from /dev/null, its standard
// error kept; one that cannot be started says so, one whose folder is gone ends as a shell's
// child would, and one past its time limit is asked to end, then killed past the grace.
#include "base/child_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

extern char** environ;

namespace hawklet {
namespace {

using std::chrono::milliseconds;

TEST(ChildTest, EachRunEndsAsItsStartAndLimitSay) {
  hawklet::testing::ScratchDirectory scratch;
  const std::string folder = scratch.path().string();
  // Not the current directory, which the child would otherwise see as its own.
  std::filesystem::create_directory("sub");
  const std::string sub = folder + "/sub";
  struct Case {
    const char* what;
    std::string program;
    std::string script;
    std::string folder;
    milliseconds limit;
    bool started;
    int exitStatus;        // -1: ended by a signal
    int signal;            // the one that ended it
    std::string errorOut;  // the kept standard error
    bool timedOut;
  };
  const std::vector<Case> cases = {
      {"its folder, its input, its error", "sh", "pwd -P >&2; cat; echo said >&2; exit 3", sub,
       milliseconds(0), true, 3, 0, std::filesystem::canonical(sub).string() + "\nsaid\n", false},
      {"a program not found", "no-such-program-here", "", folder, milliseconds(0), false, 0, 0, "",
       false},
      {"a folder that is gone", "sh", "echo ran >&2", folder + "/gone", milliseconds(0), true, 127,
       0, "", false},
      {"past its limit, ends when asked", "sh", "echo going >&2; exec sleep 30", folder,
       milliseconds(200), true, -1, SIGTERM, "going\n", true},
      {"past its limit, ignores the asking", "sh",
       "trap '' TERM; echo going >&2; sleep 30; sleep 30", folder, milliseconds(200), true, -1,
       SIGKILL, "going\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildStart start;
    start.program = c.program;
    start.arguments = {"sh", "-c", c.script};
    for (char** entry = environ; *entry != nullptr; ++entry) start.environment.emplace_back(*entry);
    start.folder = c.folder;
    CancelHandle cancel;
    const auto began = std::chrono::steady_clock::now();
    const ChildEnd end = RunChild(start, {.time = c.limit}, cancel);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(cancel.Group(), 0);
    EXPECT_EQ(end.started, c.started) << end.startProblem;
    EXPECT_EQ(end.startProblem.empty(), c.started) << end.startProblem;
    EXPECT_EQ(end.timedOut, c.timedOut);
    EXPECT_EQ(end.errorOutput, c.errorOut);
    if (!c.started) continue;
    if (c.exitStatus >= 0) {
      EXPECT_TRUE(WIFEXITED(end.waitStatus) && WEXITSTATUS(end.waitStatus) == c.exitStatus)
          << end.waitStatus;
    } else {
      EXPECT_TRUE(WIFSIGNALED(end.waitStatus) && WTERMSIG(end.waitStatus) == c.signal)
          << end.waitStatus;
    }
    // Killed two seconds past its limit, and not before.
    if (c.signal == SIGKILL) {
      EXPECT_GE(took, c.limit + milliseconds(2000));
    }
    if (c.timedOut) {
      EXPECT_LT(took, c.limit + milliseconds(10000));
    }
  }
}

// The signal path reaches what a worker runs through its handle, which remembers the signal;
// with nothing running it is remembered all the same.
TEST(ChildTest, ASignalPassedOnReachesTheRunningGroup) {
  CancelHandle idle;
  idle.PassOn(SIGTERM);
  EXPECT_EQ(idle.PassedOn(), SIGTERM);

  CancelHandle cancel;
  EXPECT_EQ(cancel.PassedOn(), 0);
  const ChildStart start{"sh", {"sh", "-c", "exec sleep 30"}, {}, "."};
  ChildEnd end;
  std::thread runner([&] { end = RunChild(start, {.time = milliseconds(20000)}, cancel); });
  while (cancel.Group() == 0) std::this_thread::sleep_for(milliseconds(5));
  cancel.PassOn(SIGTERM);
  runner.join();
  EXPECT_EQ(cancel.PassedOn(), SIGTERM);
  EXPECT_FALSE(end.timedOut);
  EXPECT_TRUE(WIFSIGNALED(end.waitStatus) && WTERMSIG(end.waitStatus) == SIGTERM) << end.waitStatus;
  EXPECT_EQ(cancel.Group(), 0);
}

}  // namespace
}  // namespace hawklet
