// The one way a child is started: each thing a start is told (its group, its descriptors, its
// working directory, its signals, its data limit) is what a real shell started so finds, a
// start that fails says why, and a group that ignores being asked to end is killed past its
// grace and not before.
#include "base/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "support.h"

extern char** environ;

namespace hawklet {
namespace {

using std::chrono::milliseconds;

// Numbers a case puts copies of its own at, closed again once the child is started; the
// shell's redirections take one digit.
constexpr int kPipeHere = 8, kFileHere = 9;

// The bit of signal in a mask as /proc/PID/status prints it, in hexadecimal.
bool HasSignal(const std::string& hexMask, int signal) {
  return ((std::strtoull(hexMask.c_str(), nullptr, 16) >> (signal - 1)) & 1) != 0;
}

// What a start of /bin/sh -c script wrote on the pipe placed at its standard output, and how
// it ended. adjust fills in the rest of the request; the pipe's write end is given to it.
struct Ran {
  Spawned spawned;
  std::string output;
  int status = -1;
};

Ran RunScript(const std::string& script,
              const std::function<void(SpawnRequest&, std::vector<SpawnFd>&, int)>& adjust) {
  Ran ran;
  std::optional<Pipe> pipe = OpenPipe();
  EXPECT_TRUE(pipe);
  if (!pipe) return ran;
  const std::vector<std::string> arguments = {"sh", "-c", script};
  const std::vector<char*> argv = ExecPointers(arguments);
  SpawnRequest request;
  request.program = "/bin/sh";
  request.argv = argv.data();
  request.envp = environ;
  std::vector<SpawnFd> fds = {{pipe->write.get(), STDOUT_FILENO}};
  adjust(request, fds, pipe->write.get());
  request.fds = fds;
  ran.spawned = Spawn(request);
  pipe->write.Reset();
  close(kPipeHere);  // a copy of the pipe's write end would hold its end off
  close(kFileHere);
  if (ran.spawned.pid < 0 || ran.spawned.error != 0) return ran;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe->read.get(), buffer, sizeof buffer)) > 0;) {
    ran.output.append(buffer, static_cast<std::size_t>(n));
  }
  waitpid(ran.spawned.pid, &ran.status, 0);
  while (!ran.output.empty() && ran.output.back() == '\n') ran.output.pop_back();
  return ran;
}

struct StartCase {
  const char* what;
  const char* script;
  std::function<void(SpawnRequest&, std::vector<SpawnFd>&, int)> adjust;
  // What the child wrote, checked against what the test knows only when it runs.
  std::function<void(const std::string& output)> check;
};

TEST(SpawnTest, TheChildFindsWhatItsStartSaid) {
  testing::ScratchDirectory scratch;
  testing::WriteFile("input.txt", "from the file\n");
  const UniqueFd input(open("input.txt", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(input.valid());
  // Two numbers of our own, each a placement's target, the pipe at the first of them: placing
  // the pipe there would overwrite the file before it is placed in turn.
  ASSERT_LT(fcntl(kPipeHere, F_GETFD), 0);
  ASSERT_LT(fcntl(kFileHere, F_GETFD), 0);
  static sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  static constexpr int kUsr2[] = {SIGUSR2};
  rlimit ours{};
  getrlimit(RLIMIT_DATA, &ours);
  const std::string directory = scratch.path().string();

  const std::vector<StartCase> cases = {
      {"a group of its own", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)", nullptr,
       [](const std::string& out) {
         const std::string pid = out.substr(0, out.find(' '));
         EXPECT_EQ(out, pid + " " + pid);
       }},
      {"our group", "cut -d' ' -f5 /proc/$$/stat",
       [](SpawnRequest& r, std::vector<SpawnFd>&, int) { r.group = kOurGroup; },
       [](const std::string& out) { EXPECT_EQ(out, std::to_string(getpgrp())); }},
      {"standard input and error placed", "cat; echo to the error >&2",
       [&](SpawnRequest&, std::vector<SpawnFd>& fds, int pipe) {
         fds.push_back({input.get(), STDIN_FILENO});
         fds.push_back({pipe, STDERR_FILENO});
       },
       [](const std::string& out) { EXPECT_EQ(out, "from the file\nto the error"); }},
      {"a source an earlier target overwrites", "cat >&9",
       [&](SpawnRequest&, std::vector<SpawnFd>& fds, int pipe) {
         lseek(input.get(), 0, SEEK_SET);
         ASSERT_EQ(dup3(pipe, kPipeHere, O_CLOEXEC), kPipeHere);
         ASSERT_EQ(dup3(input.get(), kFileHere, O_CLOEXEC), kFileHere);
         fds = {{kPipeHere, kFileHere}, {kFileHere, STDIN_FILENO}};
       },
       [](const std::string& out) { EXPECT_EQ(out, "from the file"); }},
      {"a descriptor already in its place", "echo kept >&8",
       [&](SpawnRequest&, std::vector<SpawnFd>& fds, int pipe) {
         ASSERT_EQ(dup3(pipe, kPipeHere, O_CLOEXEC), kPipeHere);
         fds = {{kPipeHere, kPipeHere}};
       },
       [](const std::string& out) { EXPECT_EQ(out, "kept"); }},
      {"its working directory", "pwd -P",
       [&](SpawnRequest& r, std::vector<SpawnFd>&, int) {
         ASSERT_EQ(chdir("/"), 0);
         r.directory = directory.c_str();
       },
       [&](const std::string& out) {
         EXPECT_EQ(out, std::filesystem::canonical(directory).string());
         ASSERT_EQ(chdir(directory.c_str()), 0);
       }},
      {"nothing blocked", "grep SigBlk /proc/$$/status | cut -f2", nullptr,
       [](const std::string& out) { EXPECT_FALSE(HasSignal(out, SIGUSR1)) << out; }},
      {"the mask it was given", "grep SigBlk /proc/$$/status | cut -f2",
       [](SpawnRequest& r, std::vector<SpawnFd>&, int) { r.mask = &usr1; },
       [](const std::string& out) { EXPECT_TRUE(HasSignal(out, SIGUSR1)) << out; }},
      {"an ignored signal stays ignored", "grep SigIgn /proc/$$/status | cut -f2",
       [](SpawnRequest&, std::vector<SpawnFd>&, int) { signal(SIGUSR2, SIG_IGN); },
       [](const std::string& out) {
         EXPECT_TRUE(HasSignal(out, SIGUSR2)) << out;
         signal(SIGUSR2, SIG_DFL);
       }},
      {"a signal put back at its default", "grep SigIgn /proc/$$/status | cut -f2",
       [](SpawnRequest& r, std::vector<SpawnFd>&, int) {
         signal(SIGUSR2, SIG_IGN);
         r.defaultSignals = kUsr2;
       },
       [](const std::string& out) {
         EXPECT_FALSE(HasSignal(out, SIGUSR2)) << out;
         signal(SIGUSR2, SIG_DFL);
       }},
      {"a data limit", "ulimit -d",
       [](SpawnRequest& r, std::vector<SpawnFd>&, int) { r.dataBytes = 256u << 20; },
       [](const std::string& out) { EXPECT_EQ(out, "262144"); }},
      {"no data limit", "ulimit -d", nullptr,
       [&](const std::string& out) {
         EXPECT_EQ(out, ours.rlim_cur == RLIM_INFINITY ? std::string("unlimited")
                                                       : std::to_string(ours.rlim_cur / 1024));
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = RunScript(c.script, [&](SpawnRequest& r, std::vector<SpawnFd>& fds, int pipe) {
      if (c.adjust) c.adjust(r, fds, pipe);
    });
    ASSERT_GT(ran.spawned.pid, 0);
    ASSERT_EQ(ran.spawned.error, 0) << std::strerror(ran.spawned.error);
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.status;
    c.check(ran.output);
  }
}

TEST(SpawnTest, AStartThatFailsSaysWhyAndLeavesNoChild) {
  testing::ScratchDirectory scratch;
  testing::WriteFile("not-a-program", "#!/bin/sh\necho ran\n");  // not executable
  struct Case {
    const char* what;
    std::function<void(SpawnRequest&, std::vector<SpawnFd>&)> adjust;
    int error;
  };
  const std::vector<Case> cases = {
      {"no such program", [](SpawnRequest& r, auto&) { r.program = "/nonexistent/program"; },
       ENOENT},
      {"not executable", [](SpawnRequest& r, auto&) { r.program = "./not-a-program"; }, EACCES},
      {"no such directory", [](SpawnRequest& r, auto&) { r.directory = "/nonexistent/folder"; },
       ENOENT},
      {"a descriptor that is not open",
       [](SpawnRequest&, auto& fds) {
         fds.push_back({59, 5});
       },
       EBADF},
      {"a group that is not there", [](SpawnRequest& r, auto&) { r.group = 999999999; }, EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ran ran = RunScript(
        "echo ran", [&](SpawnRequest& r, std::vector<SpawnFd>& fds, int) { c.adjust(r, fds); });
    EXPECT_GT(ran.spawned.pid, 0);
    EXPECT_EQ(ran.spawned.error, c.error) << std::strerror(ran.spawned.error);
    EXPECT_EQ(ran.output, "");
    // The child that never became the program has been waited for already.
    EXPECT_EQ(waitpid(ran.spawned.pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// Waits until fd has something to read, for at most a few seconds.
bool AwaitReadable(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  return poll(&wait, 1, 10000) == 1;
}

TEST(SpawnTest, AGroupIsKilledOnlyPastItsGrace) {
  struct Case {
    const char* what;
    const char* script;
    bool killed;  // by the ending's SIGKILL
  };
  const std::vector<Case> cases = {
      // The shell's child holds the group on after the shell itself.
      {"one that ignores the asking", "trap '' TERM; echo ready; sleep 30 & wait", true},
      {"one that ends when asked", "echo ready; exec sleep 30", false},
  };
  const milliseconds grace(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Pipe> pipe = OpenPipe();
    ASSERT_TRUE(pipe);
    const std::vector<std::string> arguments = {"sh", "-c", c.script};
    const std::vector<char*> argv = ExecPointers(arguments);
    const SpawnFd out[] = {{pipe->write.get(), STDOUT_FILENO}};
    SpawnRequest request;
    request.program = "/bin/sh";
    request.argv = argv.data();
    request.envp = environ;
    request.fds = out;
    const Spawned spawned = Spawn(request);
    ASSERT_EQ(spawned.error, 0);
    pipe->write.Reset();
    ASSERT_TRUE(AwaitReadable(pipe->read.get()));
    const UniqueFd ended = ProcessDescriptor(spawned.pid);
    ASSERT_TRUE(ended.valid());

    GroupEnding ending(spawned.pid, grace);
    EXPECT_EQ(ending.MillisecondsToKill(), -1);
    const auto asked = GroupEnding::Clock::now();
    ending.Start(SIGTERM);
    EXPECT_GT(ending.MillisecondsToKill(), 0);
    EXPECT_LE(ending.MillisecondsToKill(), grace.count());
    // Within the grace nothing is killed, however often the kill is looked at.
    while (GroupEnding::Clock::now() - asked < grace / 2) {
      ending.KillPastGrace();
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_FALSE(ending.killed());
    EXPECT_EQ(GroupGone(spawned.pid), !c.killed);
    while (!ending.killed() && !GroupGone(spawned.pid)) {
      const int left = ending.MillisecondsToKill();
      std::this_thread::sleep_for(milliseconds(left > 0 ? left : 1));
      ending.KillPastGrace();
    }
    EXPECT_EQ(ending.killed(), c.killed);
    if (c.killed) {
      EXPECT_GE(ending.killedAt() - asked, grace);
      EXPECT_EQ(ending.MillisecondsToKill(), -1);
    }
    // Nothing of the group is left once it is killed.
    for (int i = 0; i < 500 && !GroupGone(spawned.pid); ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(GroupGone(spawned.pid));
  }
}

}  // namespace
}  // namespace hawklet
