// A command of plain words started without a shell, beside the same command through /bin/sh:
// what it gets (arguments, environment, descriptors, signals, group), its status and its
// standard error must be the same on both roads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "base/record_output.h"
#include "base/run_record.h"
#include "base/signals.h"
#include "process/run_command.h"
#include "setup/command_line.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Each command runs on both roads with the record on, standard input not a terminal (as from a
// batch) and a bin folder first on PATH.
class DirectStartTest : public ::testing::Test, protected testing::TestRun {
 protected:
  void SetUp() override {
    AdoptWhatCommandsLeave();  // as main does before the first command
    unsetenv("COMSPEC");
    savedPath = std::getenv("PATH");
    mkdir("bin", 0755);
    setenv("PATH", ((scratch.path() / "bin").string() + ":" + savedPath).c_str(), 1);
    savedInput = UniqueFd(dup(STDIN_FILENO));
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    setenv(kRecordFdVariable, std::to_string(writeEnd.get()).c_str(), 1);
    TakeRecordDescriptor();
    // What a command sees, written where it runs; and which road it came by (its parent).
    Script(
        "bin/look",
        "#!/bin/sh\n"
        // A descriptor that closes while it is listed (the listing's own) is passed over.
        "fds=$(cd /proc/$$/fd && for f in *; do echo \"$f $(readlink \"$f\" | sed 's/:\\[.*//')\"; "
        "done | grep -v ' $')\n"
        "{ echo \"argc $#\"; for a in \"$0\" \"$@\"; do echo \"[$a]\"; done\n"
        // PPID is what the shell that reads this makes it: its parent.
        "  env | grep -v '^PPID=' | LC_ALL=C sort\n"
        "  echo \"$fds\"\n"
        // How the standard input and output are open: read-only and write-only, as the shell's
        // redirections open them.
        "  for f in 0 1; do echo \"mode $f $(( $(sed -n 's/^flags:[[:space:]]*//p' "
        "/proc/$$/fdinfo/$f) & 3 ))\"; done\n"
        "  grep -E '^Sig(Blk|Ign|Cgt)' /proc/self/status\n"
        "} > seen.txt\n"
        "cut -d' ' -f5 /proc/$$/stat > group.txt\n"
        "cat /proc/$PPID/comm > road.txt\n"
        "echo \"look: $#\" >&2\n"
        "exit ${LOOK_STATUS:-0}\n");
    WriteFile("bin/noshebang",
              "cat /proc/$PPID/comm > road.txt\necho \"[$0] [$*]\" > seen.txt\n"
              "echo shebangless >&2\nexit 3\n");
    chmod("bin/noshebang", 0755);
    WriteFile("bin/unrunnable", "#!/bin/sh\nexit 0\n");
    chmod("bin/unrunnable", 0644);
    Script("bin/dies", "#!/bin/sh\ncat /proc/$PPID/comm > road.txt\nkill -$1 $$\n");
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv(kRecordFdVariable);
    TakeRecordDescriptor();
    dup2(savedInput.get(), STDIN_FILENO);
  }

  void Script(const std::string& name, const std::string& body) {
    WriteFile(name, body);
    chmod(name.c_str(), 0755);
  }

  std::string Written() { return testing::ReadWhatIsThere(readEnd.get()); }

  // What one run left: the command's own view, its road, and its record.
  struct Seen {
    std::string seen;
    std::string road;
    CommandRecord record;
  };
  Seen Run(const CommandToRun& command) {
    std::remove("seen.txt");
    std::remove("road.txt");
    std::remove("group.txt");
    RunCommand(console, command);
    const RunRecord record = ParseRunRecord(Written());
    EXPECT_EQ(record.commands.size(), 1u);
    Seen seen{ReadFile("seen.txt"), ReadFile("road.txt"), {}};
    if (!record.commands.empty()) seen.record = record.commands[0];
    // The group the command says it is in is the one the record names.
    const std::string group = ReadFile("group.txt");
    if (!group.empty()) {
      EXPECT_EQ(group, std::to_string(seen.record.processGroup) + "\n");
    }
    return seen;
  }

  testing::ScratchDirectory scratch;
  std::string savedPath;
  UniqueFd savedInput;
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

TEST_F(DirectStartTest, BothRoadsGiveTheCommandTheSameAndEndTheSame) {
  const std::string bin = (scratch.path() / "bin").string();
  struct Case {
    std::string command;
    std::string archive;
    std::string file;
    const char* variable;  // set for this case, as NAME=value, or null
    bool direct;           // the road RunCommand takes
    bool bySignal;
    int status;
    std::string errorOutput;  // empty: not compared but across the roads
  };
  const std::vector<Case> cases = {
      {"look -q", "ARC.ZIP", "NEST.TXT", nullptr, true, false, 0, "look: 3\n"},
      {"  look   -q  -d ", "ARC.ZIP", "JUNK.TXT", nullptr, true, false, 0, "look: 4\n"},
      {bin + "/look", "-ARC.ZIP", "AD1.TXT", nullptr, true, false, 0, "look: 2\n"},
      {"look", "A B'$HOME\"`x`\\.ZIP", "it's $X", nullptr, true, false, 0, "look: 2\n"},
      {"look", "ARC.ZIP", "2", nullptr, true, false, 0, "look: 2\n"},
      {"look", "ARC.ZIP", "X", "LOOK_STATUS=12", true, false, 12, "look: 2\n"},
      {"look", "ARC.ZIP", "X", "PWD=/", true, false, 0, "look: 2\n"},
      {"look", "ARC.ZIP", "X", "PWD=relative", true, false, 0, "look: 2\n"},
      {"noshebang -a", "ARC.ZIP", "X", nullptr, true, false, 3, "shebangless\n"},
      {"dies KILL", "ARC.ZIP", "X", nullptr, true, false, 137, "Killed\n"},
      {"dies SEGV", "ARC.ZIP", "X", nullptr, true, false, 139, "Segmentation fault\n"},
      {"dies INT", "ARC.ZIP", "X", nullptr, true, false, 130, ""},
      {"dies PIPE", "ARC.ZIP", "X", nullptr, true, false, 141, ""},
      {"no-such-command-here -q", "ARC.ZIP", "X", nullptr, false, false, 127,
       "/bin/sh: 1: no-such-command-here: not found\n"},
      {bin + "/nothing-here", "ARC.ZIP", "X", nullptr, false, false, 127,
       "/bin/sh: 1: " + bin + "/nothing-here: not found\n"},
      {bin + "/unrunnable", "ARC.ZIP", "X", nullptr, false, false, 126,
       "/bin/sh: 1: " + bin + "/unrunnable: Permission denied\n"},
      {"unrunnable", "ARC.ZIP", "X", nullptr, false, false, 127,
       "/bin/sh: 1: unrunnable: Permission denied\n"},
      // Shell syntax, an assignment, a built-in first: the shell reads them on both roads.
      {"look $LOOK_STATUS", "ARC.ZIP", "X", "LOOK_STATUS=5", false, false, 5, "look: 3\n"},
      {"LOOK_STATUS=4 look", "ARC.ZIP", "X", nullptr, false, false, 4, "look: 2\n"},
      {"command look", "ARC.ZIP", "X", nullptr, false, false, 0, "look: 2\n"},
      {"eval look", "ARC.ZIP", "X", nullptr, false, false, 0, "look: 2\n"},
      // Variables the shell sets or drops itself: the shell passes them on.
      {"look", "ARC.ZIP", "X", "IFS=x", false, false, 0, "look: 2\n"},
      {"look", "ARC.ZIP", "X", "OPTIND=7", false, false, 0, "look: 2\n"},
      {"look", "ARC.ZIP", "X", "PPID=1", false, false, 0, "look: 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.archive + " " + c.file);
    std::string name, value;
    if (c.variable != nullptr) {
      const std::string text = c.variable;
      name = text.substr(0, text.find('='));
      setenv(name.c_str(), text.substr(text.find('=') + 1).c_str(), 1);
    }
    const CommandToRun command = BuildCommand(c.command, c.archive, c.file);
    const Seen direct = Run(command);
    const Seen shell = Run(CommandToRun{command.line, {}});
    if (!name.empty()) unsetenv(name.c_str());

    EXPECT_EQ(direct.seen, shell.seen);
    EXPECT_EQ(direct.record.line, command.line);
    EXPECT_EQ(direct.record.bySignal, c.bySignal);
    EXPECT_EQ(direct.record.status, c.status);
    EXPECT_EQ(shell.record.bySignal, c.bySignal);
    EXPECT_EQ(shell.record.status, c.status);
    EXPECT_EQ(direct.record.errorOutput, shell.record.errorOutput);
    if (!c.errorOutput.empty()) {
      EXPECT_EQ(direct.record.errorOutput, c.errorOutput);
    }
    if (!shell.road.empty()) {
      EXPECT_EQ(shell.road, "sh\n");
    }
    if (!direct.road.empty()) {
      EXPECT_EQ(direct.road == "sh\n", !c.direct) << direct.road;
    }
  }
  // The arguments arrive literally, whatever the bytes of the names.
  std::remove("seen.txt");
  RunCommand(console, BuildCommand("look", "A B'$HOME\"`x`\\.ZIP", "it's $X"));
  const std::string seen = ReadFile("seen.txt");
  EXPECT_NE(seen.find("argc 2\n[" + bin + "/look]\n[A B'$HOME\"`x`\\.ZIP]\n[it's $X]\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\nPWD=" + scratch.path().string() + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\n0 /dev/null\n1 /dev/null\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\n2 pipe\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nmode 0 0\nmode 1 1\n"), std::string::npos) << seen;
}

// Each command looks its program up along PATH as the shell of the other road would: one put
// earlier along PATH since the last command runs, one removed since is not looked for.
TEST_F(DirectStartTest, EachCommandFindsItsProgramAlongPathAnew) {
  mkdir("bin2", 0755);
  const std::string path = (scratch.path() / "bin").string() + ":" +
                           (scratch.path() / "bin2").string() + ":" + savedPath;
  setenv("PATH", path.c_str(), 1);
  const auto twin = [&](const std::string& folder, const std::string& word) {
    Script(folder + "/twin",
           "#!/bin/sh\ncat /proc/$PPID/comm > road.txt\necho " + word + " > which.txt\n");
  };
  const auto which = [&] {
    std::remove("which.txt");
    std::remove("road.txt");
    RunCommand(console, BuildCommand("twin", "ARC.ZIP", "X"));
    EXPECT_EQ(ParseRunRecord(Written()).commands.at(0).status, 0);
    EXPECT_NE(ReadFile("road.txt"), "sh\n");  // started directly, not left to the shell
    return ReadFile("which.txt");
  };
  twin("bin2", "second");
  EXPECT_EQ(which(), "second\n");
  twin("bin", "first");
  EXPECT_EQ(which(), "first\n");
  std::remove("bin/twin");
  EXPECT_EQ(which(), "second\n");
  // Not runnable any more: the shell is the one to look and say so, as for any such file.
  chmod("bin2/twin", 0644);
  RunCommand(console, BuildCommand("twin", "ARC.ZIP", "X"));
  EXPECT_EQ(ParseRunRecord(Written()).commands.at(0).status, 127);
}

// Where PATH names a folder more than once, each folder is looked in once and the lookup goes on
// past it: the program is the first of its name along PATH, and it is started directly.
TEST_F(DirectStartTest, AFolderNamedTwiceAlongPathIsPassedOnceNotEndedAt) {
  mkdir("bin2", 0755);
  mkdir("bin3", 0755);
  Script("bin2/twin", "#!/bin/sh\ncat /proc/$PPID/comm > road.txt\necho second > which.txt\n");
  Script("bin3/twin", "#!/bin/sh\ncat /proc/$PPID/comm > road.txt\necho third > which.txt\n");
  const std::string bin = (scratch.path() / "bin").string();
  const std::string bin2 = (scratch.path() / "bin2").string();
  const std::string bin3 = (scratch.path() / "bin3").string();
  const struct {
    std::string path;
    const char* which;
  } cases[] = {
      {bin + ":" + bin + ":" + bin2, "second\n"},
      {bin + ":" + bin2 + ":" + bin + ":" + bin3, "second\n"},
      {bin + ":" + bin + ":" + bin + ":" + bin3 + ":" + bin2, "third\n"},
      {bin2 + ":" + bin2 + ":" + bin3, "second\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("PATH", (c.path + ":" + savedPath).c_str(), 1);
    std::remove("which.txt");
    std::remove("road.txt");
    RunCommand(console, BuildCommand("twin", "ARC.ZIP", "X"));
    EXPECT_EQ(ParseRunRecord(Written()).commands.at(0).status, 0);
    EXPECT_EQ(ReadFile("which.txt"), c.which);
    EXPECT_NE(ReadFile("road.txt"), "sh\n");  // started directly, not left to the shell
  }
}

// An archive's commands share one reading of the environment, yet each is handed what its own
// shell would hand it: with the folder renamed between two of them, the second gets the new
// name as PWD.
TEST_F(DirectStartTest, OneArchivesCommandsSeeTheirFolderAsItIsNow) {
  // Not a shell script: a shell would set PWD again itself.
  Script("bin/pwdof", "#!/usr/bin/awk -f\nBEGIN { print ENVIRON[\"PWD\"] > \"pwd.txt\" }\n");
  const std::string before = (scratch.path() / "work").string();
  const std::string after = (scratch.path() / "moved").string();
  mkdir("work", 0755);
  ASSERT_EQ(chdir("work"), 0);
  setenv("PWD", before.c_str(), 1);
  CommandRunner commands(console);
  commands.Run(BuildCommand("pwdof", "ARC.ZIP", "X"));
  EXPECT_EQ(ReadFile("pwd.txt"), before + "\n");
  ASSERT_EQ(rename(before.c_str(), after.c_str()), 0);
  commands.Run(BuildCommand("pwdof", "ARC.ZIP", "X"));
  EXPECT_EQ(ReadFile("pwd.txt"), after + "\n");
  RunCommand(console, {"pwdof ARC.ZIP X", {}});
  EXPECT_EQ(ReadFile("pwd.txt"), after + "\n");
  const RunRecord record = ParseRunRecord(Written());
  ASSERT_EQ(record.commands.size(), 3u);
  for (const CommandRecord& command : record.commands) EXPECT_EQ(command.status, 0);
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  setenv("PWD", scratch.path().c_str(), 1);
}

// An environment the shell would not pass on as it is, a name twice or an entry without "=",
// sends the command through the shell.
TEST_F(DirectStartTest, AnEnvironmentTheShellWouldChangeGoesThroughIt) {
  const std::string path = "PATH=" + std::string(std::getenv("PATH"));
  char** const saved = environ;
  for (const char* odd : {"TWICE=2", "NO-EQUALS"}) {
    SCOPED_TRACE(odd);
    // Names of the same length between the two: they are told apart by their letters.
    std::vector<char*> entries = {const_cast<char*>(path.c_str()), const_cast<char*>("TWICE=1"),
                                  const_cast<char*>("TWICF=0"),    const_cast<char*>("TWICD=0"),
                                  const_cast<char*>(odd),          nullptr};
    environ = entries.data();
    std::remove("road.txt");
    CommandRunner(console).Run(BuildCommand("look", "ARC.ZIP", "X"));
    environ = saved;
    EXPECT_EQ(ReadFile("road.txt"), "sh\n");
  }
  const RunRecord runs = ParseRunRecord(Written());
  ASSERT_EQ(runs.commands.size(), 2u);
  for (const CommandRecord& command : runs.commands) EXPECT_EQ(command.status, 0);
}

// Started with SIGCHLD blocked (a service that takes its signals with sigwait), the run still
// sees a command end while what it left behind holds its standard error open.
TEST_F(DirectStartTest, ACommandsEndIsSeenWithSigchldBlockedByWhoeverStartedUs) {
  InstallSignalHandlers();
  sigset_t child, before;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child, &before);
  Script("bin/linger", "#!/bin/sh\nsleep 10 &\necho $! >> lingering.txt\nexit 0\n");
  const CommandToRun direct = BuildCommand("linger", "ARC.ZIP", "X");
  for (const CommandToRun& command : {direct, CommandToRun{direct.line, {}}}) {
    SCOPED_TRACE(command.arguments.empty() ? "through the shell" : "started directly");
    const auto started = std::chrono::steady_clock::now();
    RunCommand(console, command);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const RunRecord record = ParseRunRecord(Written());
    ASSERT_EQ(record.commands.size(), 1u);
    EXPECT_EQ(record.commands[0].status, 0);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::istringstream lingering(ReadFile("lingering.txt"));
  for (pid_t pid; lingering >> pid;) kill(pid, SIGKILL);
}

TEST_F(DirectStartTest, UnderACommandInterpreterOfItsOwnEveryCommandGoesThroughIt) {
  setenv("COMSPEC", "/bin/sh", 1);
  const Seen seen = Run(BuildCommand("look -q", "ARC.ZIP", "X"));
  unsetenv("COMSPEC");
  EXPECT_EQ(seen.road, "sh\n");
  EXPECT_EQ(seen.record.status, 0);
}

}  // namespace
}  // namespace hawklet
