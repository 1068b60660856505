// hawklet's handlers and the commands it starts: a command shares the program's memory until
// its exec and has its handlers until then, so a signal in that moment must act as it would on
// the command, and leave nothing noted in the program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/signals.h"

namespace hawklet {
namespace {

TEST(SignalHandlersTest, ASignalToAStartingCommandActsThereAsOnTheCommand) {
  InstallSignalHandlers();
  struct Case {
    int signal;
    bool ends;  // by its default action
  };
  for (const Case& c :
       {Case{SIGTERM, true}, Case{SIGUSR1, true}, Case{SIGHUP, true}, Case{SIGWINCH, false},
        Case{SIGCHLD, false}, Case{SIGTSTP, false}}) {  // a Ctrl+Z meant for us: no stop there
    SCOPED_TRACE(strsignal(c.signal));
    const pid_t pid = vfork();
    if (pid == 0) {
      kill(getpid(), c.signal);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.ends) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(PendingSignal(), 0);
    EXPECT_FALSE(TakeResize());
    EXPECT_FALSE(TakeSuspend());
  }
  // In the program itself the same signal is noted, not acted on.
  kill(getpid(), SIGUSR1);
  EXPECT_EQ(PendingSignal(), SIGUSR1);
}

// A child's end wakes no wait (its process descriptor does); its stop does while a command has
// the terminal, and SIGCHLD is at its default again after, even where it came to us ignored.
TEST(SignalHandlersTest, AChildWakesTheWaitOnlyByAStopWhileACommandHasTheTerminal) {
  signal(SIGCHLD, SIG_IGN);
  InstallSignalHandlers();
  DrainSignalWake();
  const auto woken = [](int waitMs) {
    pollfd wake = {SignalWakeFd(), POLLIN, 0};
    int ready = 0;
    do ready = poll(&wake, 1, waitMs);  // the signal itself interrupts it
    while (ready < 0 && errno == EINTR);
    return ready == 1;
  };
  const auto childAction = [] {
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    return now.sa_handler;
  };
  EXPECT_EQ(childAction(), SIG_DFL);
  int status = 0;
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // not reaped for us: it was ignored no more
  EXPECT_FALSE(woken(0));
  {
    const ChildStopWakes wakes;
    pid = fork();
    if (pid == 0) {
      raise(SIGSTOP);
      _exit(0);
    }
    EXPECT_TRUE(woken(10000));
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    kill(pid, SIGCONT);
    pid_t waited = 0;
    do waited = waitpid(pid, &status, 0);  // its going on is a SIGCHLD too
    while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, pid);
  }
  DrainSignalWake();
  EXPECT_EQ(childAction(), SIG_DFL);
}

}  // namespace
}  // namespace hawklet
