#include "process/process_archive.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "console/cp437.h"
#include "console/layout.h"
#include "console/screen.h"
#include "process/directory_lock.h"
#include "process/rename.h"
#include "process/run_command.h"
#include "setup/command_line.h"
#include "setup/file_names.h"
#include "setup/setup_file.h"
#include "setup/setup_values.h"
#include "setup/trapped_error.h"

namespace hawklet {
namespace {

// While the master ad file carries an ad entry's name, any way out puts its own name back.
class RenameBack {
 public:
  RenameBack(std::string current, std::string original)
      : current_(std::move(current)), original_(std::move(original)) {}
  ~RenameBack() {
    if (!armed_) return;
    try {
      RenameWithoutReplacing(current_, original_);
    } catch (const Error&) {
      // The error that brought us here is the one to report.
    }
  }
  // The normal way out renames back itself, where a failure is reported.
  void RenameNow() {
    armed_ = false;
    RenameWithoutReplacing(current_, original_);
  }

 private:
  std::string current_;
  std::string original_;
  bool armed_ = true;
};

void ShowProgress(Console& console, const char* action, const std::string& name) {
  console.MoveCursor(layout::kProgressRow, layout::kProgressColumn);
  console.PrintText(action);
  console.PrintName(name, true);
}

// A wait for a lock, told at the progress line's place. The line goes with the wait: nothing of
// it is left under the progress lines.
class LockWaitingLine {
 public:
  explicit LockWaitingLine(Console& console) : console_(console) {}

  void Tell(std::string_view text) {
    if (text.empty()) {
      console_.PutBack(before_, layout::kProgressRow, layout::kProgressColumn, lastColumn_, row_,
                       column_);
      return;
    }
    before_ = console_.screen();
    row_ = console_.cursorRow();
    column_ = console_.cursorColumn();
    console_.MoveCursor(layout::kProgressRow, layout::kProgressColumn);
    console_.PrintText(text);
    lastColumn_ = console_.cursorColumn() - 1;
    console_.LineEnd();
    console_.Present();
  }

 private:
  Console& console_;
  Screen before_;
  int row_ = 0;
  int column_ = 0;
  int lastColumn_ = 0;
};

ConfigValues ReadConfiguration() {
  SetupFileReader file{SetupFile(kConfigFileName)};
  const ConfigValues config = ReadConfigValues(file);
  // An empty command would make the archive name the program the interpreter runs.
  if (config.addCommand.empty() || config.deleteCommand.empty()) {
    throw Error(kEmptyArchiverCommand,
                std::string("reading ") + kConfigFileName + ": the archive " +
                    (config.addCommand.empty() ? "add" : "delete") + " command is empty");
  }
  return config;
}

// An archive name that is one of the run's own files (by any path or link) would have the
// archiver write into the master ad file, a setup file, the screen image or the lock.
void RefuseOwnFileAsArchive(const std::string& archiveName, const std::string& masterAdFile) {
  struct stat archive;
  if (stat(archiveName.c_str(), &archive) != 0) return;  // a new archive is no file of ours
  const std::string masterLock = DirectoryLock::MasterLockFile(masterAdFile);
  for (const std::string& own :
       {masterAdFile, std::string(kConfigFileName), std::string(kAdListFileName),
        std::string(kDeleteListFileName), std::string(kScreenImageFileName),
        std::string(kLockFileName), masterLock}) {
    struct stat info;
    if (!own.empty() && stat(own.c_str(), &info) == 0 && info.st_dev == archive.st_dev &&
        info.st_ino == archive.st_ino) {
      throw Error(kBadFileName, "taking " + archiveName + " as the archive: it is " + own);
    }
  }
}

// The master ad file goes into the archive by its name: a FIFO would add nothing and a
// directory an empty entry, both reported as done. One that is there must be a plain file
// (after links); one that is missing is the rename's to report.
void RefuseMasterAdFileNotPlain(const std::string& masterAdFile) {
  struct stat info;
  if (stat(masterAdFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw Error(kPathFileAccessError,
                "taking " + masterAdFile + " as the master ad file: it is not a plain file");
  }
}

void RunDeletePass(Console& console, CommandRunner& commands, const ConfigValues& config,
                   const std::string& archive) {
  // HAWKLET.DEL stays open while its commands run.
  SetupFileReader file{SetupFile(kDeleteListFileName)};
  for (int n = 0; n < kListLength; ++n) {
    const std::string name = file.ReadField();
    if (name.empty()) break;
    ShowProgress(console, "Attempting to delete ", name);
    commands.Run(BuildCommand(config.deleteCommand, archive, name));
  }
}

AdEntries ReadAdEntries() {
  SetupFileReader file{SetupFile(kAdListFileName)};
  AdEntries adEntries;
  ReadListOver(file, adEntries);
  return adEntries;
}

// The failure of an add command that ended so, or nothing when it ended with status 0.
std::optional<AddFailure> AddFailureOf(const CommandToRun& command, const CommandEnd& end) {
  const int status = end.waitStatus;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  AddFailure failure;
  failure.line = WithoutDiscard(command.line);
  failure.bySignal = WIFSIGNALED(status);
  failure.status = failure.bySignal ? WTERMSIG(status) : WEXITSTATUS(status);
  failure.lastLine = LastOutputLine(end);
  return failure;
}

// Text cut to a row's cells, counted as PrintName shows them: one a character, and one a byte
// that is not UTF-8. What does not fit ends in "...".
std::string FitToRow(const std::string& text) {
  constexpr std::size_t kCells = Screen::kColumns;
  std::size_t cells = 0;
  std::size_t cutAt = 0;  // where the text is cut when it does not fit
  for (std::size_t at = 0; at < text.size(); ++cells) {
    if (cells == kCells) return text.substr(0, cutAt) + "...";
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8At(text, at, codePoint);
    at += length == 0 ? 1 : length;
    if (cells + 1 == kCells - 3) cutAt = at;
  }
  return text;
}

// Ends a trapped stretch: its message, if the error has one, and the number for the exit line.
std::uint16_t EndTrappedStretch(Console& console, TrappedStretch stretch, const char* fileTag,
                                const Error& error, std::string* doing) {
  if (doing != nullptr) *doing = error.doing();
  if (const auto message = TrappedErrorMessage(stretch, fileTag, error.number())) {
    console.MoveCursor(layout::kMessageRow, message->column);
    console.PrintLine(message->text);
  }
  return error.number();
}

}  // namespace

std::string AddFailureText(const AddFailure& failure) {
  if (!failure.bySignal) return "ended with status " + std::to_string(failure.status);
  const char* name = sigabbrev_np(failure.status);
  return "was ended by " +
         (name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(failure.status));
}

void ShowAddFailure(Console& console, const AddFailure& failure) {
  console.MoveCursor(layout::kAddFailureRow, 1);
  console.PrintName(FitToRow("The add command " + AddFailureText(failure) + ": " + failure.line));
  if (failure.lastLine.empty()) return;
  console.MoveCursor(layout::kAddFailureRow + 1, 1);
  console.PrintName(FitToRow(failure.lastLine));
}

std::uint16_t ProcessArchive(Console& console, RandomGenerator& random,
                             const std::string& archiveName, std::string* doing,
                             std::optional<AddFailure>* addFailure) {
  console.Present();  // the banner is up before anything that may wait: a file, the lock

  ConfigValues config;
  try {
    config = ReadConfiguration();
  } catch (const Error& error) {
    return EndTrappedStretch(console, TrappedStretch::kSetupFiles, "CFG", error, doing);
  }
  // The lock needs the master ad file's name, and comes before anything is changed.
  LockWaitingLine waitingLine(console);
  const DirectoryLock lock(config.masterAdFile,
                           [&](std::string_view text) { waitingLine.Tell(text); });

  CommandRunner commands(console);
  AdEntries adEntries;
  const char* fileTag = "CFG";  // the setup file the stretch is at, for its message
  try {
    RefuseOwnFileAsArchive(archiveName, config.masterAdFile);
    RefuseMasterAdFileNotPlain(config.masterAdFile);
    fileTag = "DEL";
    RunDeletePass(console, commands, config, archiveName);
    fileTag = "LST";
    console.Present();
    adEntries = ReadAdEntries();
  } catch (const Error& error) {
    return EndTrappedStretch(console, TrappedStretch::kSetupFiles, fileTag, error, doing);
  }

  // Empty entries are passed over: the choice is among the entries that name a file.
  std::vector<int> named;
  for (int n = 0; n < kListLength; ++n) {
    if (!adEntries[n].empty()) named.push_back(n);
  }
  const int entryCount = static_cast<int>(named.size());
  const double r = random.RandomFraction();
  std::string adEntry;
  if (entryCount > 0) {
    // In double precision the largest fraction still stays within entryCount.
    const int pick = static_cast<int>(std::floor(r * entryCount + 1.0));
    adEntry = adEntries[named[pick - 1]];
  }

  try {
    if (entryCount == 0) {
      throw Error(kBadFileName,
                  std::string("choosing an ad entry: ") + kAdListFileName + " names none");
    }
    RenameWithoutReplacing(config.masterAdFile, adEntry);
  } catch (const Error& error) {
    return EndTrappedStretch(console, TrappedStretch::kMasterAdRename, "", error, doing);
  }

  RenameBack renameBack(adEntry, config.masterAdFile);
  ShowProgress(console, "Attempting to insert ", adEntry);
  const CommandToRun add = BuildCommand(config.addCommand, archiveName, adEntry);
  const CommandEnd end = commands.Run(add, true);
  renameBack.RenameNow();
  if (addFailure != nullptr) *addFailure = AddFailureOf(add, end);
  return 0;
}

}  // namespace hawklet
