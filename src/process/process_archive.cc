#include "process/process_archive.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/errors.h"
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

std::uint16_t ProcessArchive(Console& console, RandomGenerator& random,
                             const std::string& archiveName, std::string* doing) {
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
  commands.Run(BuildCommand(config.addCommand, archiveName, adEntry));
  renameBack.RenameNow();
  return 0;
}

}  // namespace hawklet
