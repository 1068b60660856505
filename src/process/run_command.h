// Running one command line through the command interpreter and waiting for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "console/console.h"
#include "setup/command_line.h"

namespace hawklet {

// The interpreter: the program COMSPEC names when set and not empty, else /bin/sh. A name
// without a slash is looked up along PATH's absolute directories, never in the current one;
// empty when it is not found there.
std::string CommandInterpreter();

// Runs INTERPRETER -c line through a CommandRunner of its own and waits for it (for tests: a
// run's commands share one runner, below). What it writes to standard error is printed at the
// console's cursor, so the screen and the cell grid agree. Errors: 7 when there is no memory to
// start it, 5 when it cannot be started. A command that starts and fails is not an error.
// A signal that ends the run is passed on to the command's process group; once nothing of the
// group is left (what ignores it is killed after a grace period), Interrupted is thrown.
// A command of plain words, with /bin/sh as the interpreter, is started directly as make starts
// one: the program looked up as the shell would, standard output to /dev/null, the environment
// as the shell passes it on. That road is taken only where nothing the command sees, nor its
// status, would differ: no terminal handed to it (an interrupt from the keyboard reaches a shell
// and its command alike), a PATH of absolute directories, an environment the shell would pass on
// unchanged but for PWD. A program that is not there, or not executable, goes through the
// shell, for its message.
void RunCommand(Console& console, const CommandToRun& command);

// What a command leaves behind when its interpreter ends becomes this process's to wait for
// (the child subreaper), so a run that a signal ends can tell when nothing of the command is
// left. A setting of the whole process, for good: made once, in main, before the first command.
void AdoptWhatCommandsLeave();

// The environment a shell would hand a command, when it would hand on ours unchanged but for
// PWD: read from this process's at an archive's first command. Its entries are this process's
// own, which nothing changes while an archive's commands run.
class ShellEnvironment {
 public:
  // Nothing when the shell would change more than PWD: an entry it drops, a name twice, a
  // variable it sets itself.
  static std::optional<ShellEnvironment> Inherited();
  // Every variable but PWD, as "NAME=value".
  const std::vector<char*>& variables() const { return variables_; }
  // "PWD=" and the current directory as the shell names it: as inherited where that names it,
  // by an absolute path; nothing where the directory has no name to give.
  std::optional<std::string> PwdEntry() const;

 private:
  std::vector<char*> variables_;
  std::optional<std::string> inheritedPwd_;
};

// How a command ended: its wait status as a shell would give it and, for a command whose output
// was kept, the ends of what it wrote.
struct CommandEnd {
  int waitStatus = 0;
  std::string outputTail;  // standard output's last few KiB
  std::string errorTail;   // standard error's, which was printed as well
};

// The command's last line of output: standard output's, or standard error's where it wrote
// nothing else; without its line end, and from its last carriage return on, as a terminal
// would have left it. Empty when it wrote nothing but blanks.
std::string LastOutputLine(const CommandEnd& end);

// Runs an archive's commands one after another, each as RunCommand runs it; what the direct
// road takes from the environment is worked out once, at the first.
class CommandRunner {
 public:
  explicit CommandRunner(Console& console) : console_(console) {}
  // With keepOutput, what the line's discard would drop goes to a pipe instead, its end kept
  // and never shown: a command of plain words gets the pipe as its standard output, the shell
  // gets it with the line less its discard.
  CommandEnd Run(const CommandToRun& command, bool keepOutput = false);

 private:
  Console& console_;
  // /dev/null, opened once for all the commands that read or write it (read-only and
  // write-only, as the shell's redirections open it): opened in each command's child it held
  // up every start.
  UniqueFd nullInput_;
  UniqueFd nullOutput_;
  bool shellEnvironmentRead_ = false;
  std::optional<ShellEnvironment> shellEnvironment_;
};

}  // namespace hawklet
