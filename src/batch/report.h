// What a batch tells its user: a line per archive (or a progress bar on a terminal, with the
// failures as they happen), JSON Lines with --json, and the summary by verdict at the end.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "batch/verdict.h"

namespace hawklet::batch {

struct Outcome {
  std::string path;
  std::string type;  // "" when it is no archive
  Verdict verdict;
  double seconds = 0;
};

struct Plan {
  std::string path;
  std::string type;
  std::string folder;
  std::vector<std::string> commands;
};

struct Summary {
  std::array<std::size_t, kVerdictKinds> counts{};
  std::size_t planned = 0;     // shown by a dry run
  std::size_t notStarted = 0;  // left when the batch was stopped
  int stoppedBy = 0;           // the signal that stopped the batch, 0 when none did
  double seconds = 0;
  std::size_t Failures() const;
  std::size_t Total() const;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Expect(std::size_t total) { (void)total; }
  virtual void Finished(const Outcome& outcome) = 0;
  virtual void Planned(const Plan& plan) = 0;
  virtual void Finish(const Summary& summary) = 0;
  // A line about the batch itself (stopping, a note), not about one archive.
  virtual void Note(const std::string& text) = 0;
};

// A name as a line may show it: control bytes written as \n, \t or \xNN.
std::string Printable(const std::string& name);
std::string FormatSeconds(double seconds);
// The summary's lines: the totals, then a line a verdict that occurred.
std::vector<std::string> SummaryLines(const Summary& summary);

// Plain lines to fd: "PATH: VERDICT (0.42 s)".
std::unique_ptr<Reporter> MakePlainReporter(int fd);
// The one-line progress bar on the terminal fd, failures listed above it.
std::unique_ptr<Reporter> MakeTerminalReporter(int fd);
// One JSON object an archive, and the summary as the last one.
std::unique_ptr<Reporter> MakeJsonReporter(int fd);

}  // namespace hawklet::batch
