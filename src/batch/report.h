// What a batch tells its user: a line per archive (or a progress bar on a terminal, with the
// failures as they happen), JSON Lines with --json, and the summary by verdict at the end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/verdict.h"

namespace hawklet::batch {

// The place of a name in the batch's sorted list; a watched upload has none.
inline constexpr std::size_t kNoOrder = std::numeric_limits<std::size_t>::max();

struct Outcome {
  std::string path;
  std::string type;  // "" when it is no archive
  Verdict verdict;
  double seconds = 0;
  bool named = false;         // given by the user, not found in a walk
  bool stillFailing = false;  // a walk's failure the state file had for the file as it is
  std::size_t order = kNoOrder;
  std::uint64_t bytes = 0;  // its size when its run began; 0 when not looked at
  // What was done to a processed archive: the members deleted (exact paths) and the entry
  // the ad went in under ("" when none went in).
  std::vector<std::string> deleted;
  std::string adEntry;
  // The board's texts (board_work.h): what became of the comment and of FILE_ID.DIZ ("" when
  // nothing was asked), and what the operator should know of them.
  std::string comment;
  std::string diz;
  std::vector<std::string> boardNotes;
};

struct DryRunCommands {
  std::string path;
  std::string type;
  std::string folder;
  std::vector<std::string> commands;
  std::size_t order = kNoOrder;
  std::uint64_t bytes = 0;
};

struct Summary {
  std::array<std::size_t, kVerdictKinds> counts{};
  std::size_t stillFailing = 0;  // counted apart: they do not make the status 1
  std::size_t wouldProcess = 0;  // shown by a dry run
  std::size_t notStarted = 0;    // left when the batch was stopped
  int stoppedBy = 0;             // the signal that stopped the batch, 0 when none did
  double seconds = 0;
  std::size_t Failures() const;
  std::size_t Total() const;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // The names to come, and their bytes when ShowsProgress asked for them.
  virtual void Expect(std::size_t total, std::uint64_t bytes) { (void)total, (void)bytes; }
  // True for a reporter that shows what runs now: it is told of each start and end, of the
  // bytes, and ticked while nothing else happens.
  virtual bool ShowsProgress() const { return false; }
  virtual void Started(const std::string& path, std::uint64_t bytes) { (void)path, (void)bytes; }
  // The run for the name ended, whatever becomes of its result.
  virtual void Ended(const std::string& path) { (void)path; }
  virtual void Tick() {}
  // An archive's outcome, told as it comes.
  virtual void Finished(const Outcome& outcome) = 0;
  // A dry run's archive: the commands it would have run.
  virtual void DryRunFinished(const DryRunCommands& dryRun) = 0;
  // The batch's end: the summary by verdict.
  virtual void Summarize(const Summary& summary) = 0;
  // A line about the batch itself (stopping, a note), not about one archive.
  virtual void Note(const std::string& text) = 0;
};

// What the output's reader shows as characters: UTF-8, or plain ASCII for any other locale.
enum class OutputCharset { kUtf8, kAscii };
// Chosen once from $HAWKLET_CHARSET and the locale's character set, as hawklet chooses.
OutputCharset ChosenOutputCharset();

// A name (or an archiver's words) as a line may show it: every byte that is no printable
// character of the charset (C0, DEL, C1 in either form, invalid UTF-8, the marks that
// reorder a line) and the backslash are written \xNN, so nothing reaches a terminal raw and
// no two names look alike.
std::string Printable(std::string_view name, OutputCharset charset);
std::string Printable(std::string_view name);

// True when the bytes are UTF-8 a JSON string can carry as they are.
bool IsValidUtf8(std::string_view bytes);
// The standard base64 form of bytes (RFC 4648, with padding).
std::string Base64(std::string_view bytes);

std::string FormatSeconds(double seconds);
// The summary's lines: the totals, then a line a verdict that occurred.
std::vector<std::string> SummaryLines(const Summary& summary);
// "deleted JUNK.TXT, SPAM.NFO; the ad as NEST.TXT": what a done line adds; "" for nothing.
std::string DescribeWork(const Outcome& outcome);

// Where a batch is, for its progress bar.
struct Progress {
  std::size_t finished = 0, total = 0;
  std::uint64_t doneBytes = 0, totalBytes = 0;
  std::size_t failures = 0;
  double seconds = 0;  // since the batch began
};
// " 302/303  12.3 MiB/s  0:14 left  0 failed": the rate and the time left by the bytes where
// they are known, else by the names.
std::string ProgressFigures(const Progress& at);

// Plain lines to fd: "PATH: VERDICT (0.42 s)". Unless all is set, a walk's lines are only
// those of what changed (done) and of new failures: the rest is in the summary.
std::unique_ptr<Reporter> MakePlainReporter(int fd, bool all);
// The one-line progress bar on the terminal fd, failures listed above it.
std::unique_ptr<Reporter> MakeTerminalReporter(int fd, bool all);
// One JSON object an archive, and the summary as the last one.
std::unique_ptr<Reporter> MakeJsonReporter(int fd);
// Hands the archives' lines on to next in the order of their names: each line waits for
// those before it.
std::unique_ptr<Reporter> MakeOrderedReporter(std::unique_ptr<Reporter> next);

}  // namespace hawklet::batch
