// hawklet's handlers and the commands it starts: a command shares the program's memory until
// its exec and has its handlers until then, so a signal in that moment must act as it would on
// the command, and leave nothing noted in the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
  for (const Case& c : {Case{SIGTERM, true}, Case{SIGUSR1, true}, Case{SIGHUP, true},
                        Case{SIGWINCH, false}, Case{SIGCHLD, false}}) {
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
  }
  // In the program itself the same signal is noted, not acted on.
  kill(getpid(), SIGUSR1);
  EXPECT_EQ(PendingSignal(), SIGUSR1);
}

}  // namespace
}  // namespace hawklet
