// HAWKLET: puts an advertisement into an archive and deletes unwanted files from it, or, with
// /ADS, edits its setup files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/record_output.h"
#include "base/run_record.h"
#include "base/signals.h"
#include "console/cp437.h"
#include "console/terminal.h"
#include "console/transcript.h"
#include "driver/banner.h"
#include "driver/command_tail.h"
#include "driver/exit_line.h"
#include "editor/editor_menu.h"
#include "process/process_archive.h"
#include "process/random.h"
#include "process/run_command.h"

namespace hawklet {
namespace {

std::string CurrentDirectory() {
  char path[4096];
  return getcwd(path, sizeof path) ? path : "the current directory";
}

// Past the console, straight to standard output: what failed and where, then, for a user at
// the terminal, a wait for a key so the message is read. The exit line is not shown. Names in
// it are shown by their glyphs, so none can send the terminal an escape sequence.
void ReportError(Display& display, Console& console, TerminalKeys* terminalKeys,
                 const Error& error) {
  display.Finish(console);
  display.WriteRaw(ShowableText(std::string(ErrorText(error.number())) + " (while " +
                                error.doing() + ", in " + CurrentDirectory() + ")") +
                   "\n");
  if (terminalKeys != nullptr) {
    try {
      // Keys typed before the prompt shows do not answer it.
      terminalKeys->ForgetTypedAhead();
      display.WriteRaw("\nHit any key to return to system");
      terminalKeys->WaitAnyKey();
    } catch (const Interrupted&) {
    }
    display.WriteRaw("\n");
  }
}

// `--help` and `--version` as the whole tail answer as every Linux tool does, before the
// screen is touched; any other tail keeps its meaning (a file named --help is ./--help).
std::optional<std::string_view> HelpOrVersion(const std::string& tail) {
  if (tail == "--help") {
    return "Usage: hawklet ARCHIVE   deletes the files HAWKLET.DEL names from ARCHIVE and adds "
           "the\n"
           "                         ad file under a name from HAWKLET.LST (each run adds one "
           "more)\n"
           "       hawklet /ADS      edits the setup files HAWKLET.CFG, HAWKLET.LST, HAWKLET.DEL\n"
           "       hawklet           shows this syntax on the screen\n"
           "It works in the current directory, which holds the setup files and HAWKLET.001.\n"
           "Exit status: 0 after \"HAWKLET completed\", 100 when the add command failed\n"
           "(the lines under it say how), else the error number.\n"
           "See hawklet(1); hawklet-batch(1) runs a whole file area.\n";
  }
  if (tail == "--version") return "hawklet " HAWKLET_VERSION "\n";
  return std::nullopt;
}

// The mode the command tail asks for, run to its end; gives the error number for the exit line
// and, for the record, what a processing run was doing when its error came, and how its add
// command failed.
std::uint16_t RunMode(Console& console, RandomGenerator& random, const std::string& tail,
                      std::string& doing, std::optional<AddFailure>& addFailure) {
  if (tail.empty()) {
    ShowUsage(console);
    return 0;
  }
  if (IsEditorSwitch(tail)) return RunEditorMode(console);
  return ProcessArchive(console, random, tail, &doing, &addFailure);
}

// The record's last line, then the end by the signal, as the exit status will say.
[[noreturn]] void EndBySignal(int signal) {
  WriteRecordLine(ResultLine(static_cast<std::uint16_t>(128 + signal),
                             "ending on signal " + std::to_string(signal)));
  DieBySignal(signal);
}

// A descriptor 0, 1 or 2 closed by whoever started us would be the next file opened, and the
// transcript or the keys would go to a setup file or the lock file: they read /dev/null instead.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Not close-on-exec: it is the standard descriptor every command started inherits.
      const int opened = open("/dev/null", O_RDWR);  // NOLINT(android-cloexec-open)
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

struct RunResult {
  std::uint16_t errorNumber = 0;
  std::string doing;  // what the run was doing when its error came; empty without one
  std::optional<AddFailure> addFailure;  // a completed run's add command that failed

  // The exit status, and the record's result: 0 after "HAWKLET completed" with the ad added, the
  // error number after the error line or the report, kAddFailedStatus after the lines of an add
  // command that failed.
  std::uint16_t Status() const {
    if (errorNumber != 0 || !addFailure) return errorNumber;
    return kAddFailedStatus;
  }
  std::string StatusDoing() const {
    if (errorNumber != 0 || !addFailure) return doing;
    std::string text = "running the add command, which " + AddFailureText(*addFailure);
    if (!addFailure->lastLine.empty()) text += ": " + addFailure->lastLine;
    return text;
  }
};

// One run of the mode the tail asks for on a console of its own: the banner, the mode, then the
// exit line or the error's report, and the terminal as it was found. A signal that ends the run
// ends the program, after the record's last line.
RunResult RunOnce(const std::string& tail, RandomGenerator& random) {
  const bool outputIsTerminal = isatty(STDOUT_FILENO);
  const bool inputIsTerminal = isatty(STDIN_FILENO);
  const bool editing = IsEditorSwitch(tail);

  std::unique_ptr<Display> display;
  TerminalDisplay* terminalDisplay = nullptr;
  TranscriptDisplay* transcript = nullptr;
  if (outputIsTerminal) {
    auto owned = std::make_unique<TerminalDisplay>(STDOUT_FILENO, TerminalCharset());
    terminalDisplay = owned.get();
    display = std::move(owned);
  } else {
    auto owned = std::make_unique<TranscriptDisplay>(STDOUT_FILENO);
    transcript = owned.get();
    display = std::move(owned);
  }
  std::unique_ptr<KeySource> keys;
  TerminalKeys* terminalKeys = nullptr;
  if (inputIsTerminal) {
    auto owned = std::make_unique<TerminalKeys>(STDIN_FILENO);
    terminalKeys = owned.get();
    keys = std::move(owned);
  } else {
    keys = std::make_unique<StreamKeys>(STDIN_FILENO);
  }

  Console console(*display, *keys);
  console.SetPrintListener(transcript);
  if (terminalKeys != nullptr) {
    terminalKeys->SetResizeHandler([&] { console.Repaint(); });
    terminalKeys->SetSuspendHandler([&](bool stopping) {
      if (stopping) {
        console.Suspend();
      } else {
        console.Present();
      }
    });
    if (editing) {
      // The editor reads keys from the start: none typed while the banner draws is echoed.
      terminalKeys->TakeKeyboard();
      if (terminalDisplay != nullptr) {
        terminalDisplay->SetWholeScreenNeeded(true);
        terminalKeys->SetHoldWhile([terminalDisplay] { return terminalDisplay->TooSmall(); });
      }
    }
  }
  // The terminal as it was found: the keyboard's mode, then the screen's.
  const auto giveBackTerminal = [&] {
    if (terminalKeys != nullptr) terminalKeys->GiveBackKeyboard();
    display->Finish(console);
  };
  std::uint16_t errorNumber = 0;
  std::string doing;
  std::optional<AddFailure> addFailure;
  try {
    ShowBanner(console);
    errorNumber = RunMode(console, random, tail, doing, addFailure);
    FinishRun(console, errorNumber);
    if (addFailure) ShowAddFailure(console, *addFailure);
    giveBackTerminal();
    ThrowIfInterrupted();
  } catch (const Error& error) {
    errorNumber = error.number();
    doing = error.doing();
    ReportError(*display, console, outputIsTerminal && inputIsTerminal ? terminalKeys : nullptr,
                error);
    giveBackTerminal();
  } catch (const Interrupted& interrupted) {
    giveBackTerminal();
    EndBySignal(interrupted.signal);
  } catch (const std::bad_alloc&) {
    errorNumber = kOutOfMemory;
    doing = "running";
    ReportError(*display, console, nullptr, Error(kOutOfMemory, "running"));
    giveBackTerminal();
  }
  if (const int signal = PendingSignal()) EndBySignal(signal);
  if (errorNumber != 0) return {errorNumber, doing, std::nullopt};
  return {0, std::string(), std::move(addFailure)};
}

// The lines a worker's requests come in; a line cut off by the end of the input is none.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}
  // The next line without its line end, or nothing at the end. A signal throws Interrupted.
  std::optional<std::string> Next() {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (ended_) return std::nullopt;
      WaitReadable(fd_, std::nullopt, nullptr);
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

// The number `hawklet ARCHIVE` would end with when started in a folder it cannot enter.
std::uint16_t FolderErrorNumber(int errnum) {
  switch (errnum) {
    case EACCES:
    case EPERM:
      return kPathFileAccessError;
    case ENAMETOOLONG:
      return kBadFileName;
    default:
      return kPathNotFound;
  }
}

// Archive after archive as the requests on fd name them, each run as `hawklet ARCHIVE` in its
// folder would run it and answered by its record lines and its result line; 0 at the end of
// the requests. Only the random generator goes on from one archive to the next. A signal
// between archives ends the worker by that signal.
int RunWorker(int fd, RandomGenerator& random) {
  // Folders are taken from where the worker was started, whatever the last archive's was.
  const UniqueFd home(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  RequestReader requests(fd);
  for (;;) {
    std::optional<std::string> line;
    try {
      line = requests.Next();
    } catch (const Interrupted& interrupted) {
      DieBySignal(interrupted.signal);
    }
    if (!line) return 0;
    const std::optional<ArchiveRequest> request = ParseRequest(*line);
    if (!request) {
      WriteRecordLine(ResultLine(kBadWorkerRequest, "reading the request \"" + *line + "\""));
      continue;
    }
    if (home.valid() && fchdir(home.get()) != 0) {
      WriteRecordLine(ResultLine(kPathNotFound, "going back to the worker's own folder"));
      continue;
    }
    if (chdir(request->folder.c_str()) != 0) {
      WriteRecordLine(
          ResultLine(FolderErrorNumber(errno), "changing to the folder " + request->folder));
      continue;
    }
    const char* arguments[] = {"hawklet", request->archive.c_str()};
    const std::string tail = TakeCommandTail(2, arguments);
    // A worker processes archives: no syntax screen, no editor waiting for keys.
    if (tail.empty() || IsEditorSwitch(tail)) {
      WriteRecordLine(
          ResultLine(kBadWorkerRequest, "taking \"" + request->archive + "\" as an archive"));
      continue;
    }
    const RunResult result = RunOnce(tail, random);
    WriteRecordLine(ResultLine(result.Status(), result.StatusDoing()));
  }
}

// The exit status (RunResult::Status), so a calling script can tell a failed run from a done
// one.
int Main(int argc, const char* const* argv) {
  OpenClosedStandardDescriptors();
  // Before any command starts, so none inherits the record or sees its variable.
  TakeRecordDescriptor();
  const int workerFd = TakeWorkerDescriptor();
  InstallSignalHandlers();
  AdoptWhatCommandsLeave();
  RandomGenerator random;
  random.SeedRandomFromClock();
  // A worker answers its requests in the record; without one the tail is the archive as ever.
  if (workerFd >= 0 && Recording()) return RunWorker(workerFd, random);

  const std::string tail = TakeCommandTail(argc, argv);
  if (const auto text = HelpOrVersion(tail)) {
    return WriteAll(STDOUT_FILENO, *text) ? 0 : static_cast<int>(kDeviceIoError);
  }
  const RunResult result = RunOnce(tail, random);
  WriteRecordLine(ResultLine(result.Status(), result.StatusDoing()));
  // Every number the program raises is below 128, clear of the signal statuses.
  return std::min<int>(result.Status(), 255);
}

}  // namespace
}  // namespace hawklet

int main(int argc, char** argv) { return hawklet::Main(argc, argv); }
