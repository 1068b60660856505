// The batch's event loop learns of signals through the one self-pipe: each one in order, none
// of them taken as hawklet's own interrupt, a child's end not at all, and the actions before
// back once it is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/file_descriptor.h"
#include "base/signals.h"

namespace hawklet {
namespace {

bool Readable(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  return poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN) != 0;
}

TEST(SignalPipeTest, EachSignalComesThroughInOrder) {
  SignalPipe signals;
  EXPECT_FALSE(Readable(signals.fd()));
  for (int signal : {SIGCHLD, SIGINT, SIGHUP, SIGCHLD, SIGTERM, SIGINT}) raise(signal);
  EXPECT_TRUE(Readable(signals.fd()));
  EXPECT_EQ(signals.Drain(), (std::vector<int>{SIGINT, SIGHUP, SIGTERM, SIGINT}));
  EXPECT_FALSE(Readable(signals.fd()));
  EXPECT_TRUE(signals.Drain().empty());
  // The loop decides what an interrupt means: nothing is left for hawklet's own waits.
  EXPECT_EQ(PendingSignal(), 0);
}

TEST(SignalPipeTest, AWriteToAPipeNoOneReadsFailsInsteadOfEndingTheProgram) {
  SignalPipe signals;
  std::optional<Pipe> pipe = OpenPipe();
  ASSERT_TRUE(pipe);
  pipe->read.Reset();
  EXPECT_FALSE(WriteAll(pipe->write.get(), "x"));
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(signals.Drain().empty());
}

TEST(SignalPipeTest, TheActionsBeforeComeBackAndOldNewsIsDropped) {
  static volatile sig_atomic_t seen = 0;
  struct sigaction counting {
  }, before{}, pipeBefore{};
  sigaction(SIGPIPE, nullptr, &pipeBefore);
  counting.sa_handler = [](int) { seen = seen + 1; };
  sigemptyset(&counting.sa_mask);
  sigaction(SIGHUP, &counting, &before);
  {
    SignalPipe signals;
    raise(SIGHUP);
    EXPECT_EQ(seen, 0);
  }  // gone without a Drain: what it caught is no news to the next one
  raise(SIGHUP);
  EXPECT_EQ(seen, 1);
  struct sigaction pipeAfter {};
  sigaction(SIGPIPE, nullptr, &pipeAfter);
  EXPECT_EQ(pipeAfter.sa_handler, pipeBefore.sa_handler);
  {
    SignalPipe signals;
    EXPECT_TRUE(signals.Drain().empty());
  }
  sigaction(SIGHUP, &before, nullptr);
}

// Children are waited for where they were started: one that ends wakes no loop, and one started
// by a batch that was itself started with SIGCHLD ignored can still be waited for.
TEST(SignalPipeTest, AChildsEndWakesNobodyAndCanBeWaitedForEvenWhenIgnoredBefore) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &before);
  {
    SignalPipe signals;
    const pid_t child = fork();
    if (child == 0) _exit(7);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    EXPECT_FALSE(Readable(signals.fd()));
  }
  struct sigaction after {};
  sigaction(SIGCHLD, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigaction(SIGCHLD, &before, nullptr);
}

}  // namespace
}  // namespace hawklet
