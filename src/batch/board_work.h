// The board's texts put into one archive, on the job's private copy of it in the job's own
// folder: FILE_ID.DIZ taken out, our lines added and put back, then the comment set. What to
// set is decided by board_text.h; this runs the type's commands through a runner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_type.h"
#include "archive/members.h"
#include "batch/board_setup.h"
#include "batch/child.h"
#include "batch/result_check.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Members;

// Runs a shell line (BoardShellLine) in the archive's folder: "" when it ended with 0, else
// what went wrong in a few words.
class BoardRunner {
 public:
  virtual ~BoardRunner() = default;
  virtual std::string Run(const std::string& shellLine) = 0;
};

// The job's runner: /bin/sh in the archive's folder, with the job's environment and limits, as
// RunChild starts every program of the batch.
class ChildBoardRunner : public BoardRunner {
 public:
  ChildBoardRunner(std::string folder, const std::vector<std::string>& environment,
                   const ChildLimits& limits, CancelHandle& cancel)
      : folder_(std::move(folder)), environment_(environment), limits_(limits), cancel_(cancel) {}
  std::string Run(const std::string& shellLine) override;

 private:
  std::string folder_;
  const std::vector<std::string>& environment_;
  const ChildLimits& limits_;
  CancelHandle& cancel_;
};

// A command line of the setup as the shell runs it in the archive's folder: its standard input
// from the file input and its standard output into the file output ("" for neither: /dev/null),
// both files of the work's own there, and no file written past outputMost bytes (0: no bound).
std::string BoardShellLine(const std::string& line, const std::string& input,
                           const std::string& output, std::uint64_t outputMost);

// The board's texts the setup has put into archives (its records), today's among them.
struct KnownBoardTexts {
  std::vector<ContentFacts> comments;   // stored forms, each type's own
  std::vector<ContentFacts> dizBlocks;  // DizBlock of the lines
};

// Today's texts of the types: for each type that sets a comment its stored form, for each that
// sets DIZ lines their block, each once.
KnownBoardTexts TodaysBoardTexts(
    const std::vector<std::pair<ArchiveType, const BoardSetup*>>& types);

struct BoardWorkInputs {
  ArchiveType type = ArchiveType::kNone;
  const BoardSetup* board = nullptr;
  std::string addCommand;            // the type's add command: FILE_ID.DIZ goes back in by it
  int folder = -1;                   // the job's folder, holding the private copy
  std::string archive;               // the private copy's name in it
  int archiveFd = -1;                // set: the comment is read from this (a dry run\'s original)
  const Members* members = nullptr;  // its listing now
  std::vector<ContentFacts> earlierComments;
  std::vector<ContentFacts> earlierDizBlocks;
  bool dryRun = false;  // decide, run nothing: what would be set
};

struct BoardWork {
  // Set: the step that failed ("the comment", "FILE_ID.DIZ") and why; the copy is then no
  // result to put back.
  std::string failedStep;
  std::string failure;
  std::optional<RewrittenMember> diz;  // FILE_ID.DIZ as the check must find it
  std::optional<std::string> comment;  // the stored comment the check must read back
  std::vector<std::string> notes;      // for the verdict: left alone, past the convention
  // What became of each, for the report: "" when nothing was asked for it; the comment "set",
  // "set-above" (the uploader's below ours), "already" or "left"; FILE_ID.DIZ "appended",
  // "added", "already" or "left".
  std::string commentDone;
  std::string dizDone;
  // What is in the archive after the work, for the state and the report: the facts of our
  // comment and DIZ block in it (size 0: none of ours).
  ContentFacts commentSet;
  ContentFacts dizSet;
  bool Changes() const { return diz.has_value() || comment.has_value(); }
  // What a dry run would do, in a line each.
  std::vector<std::string> dryRunLines;
};

// Does the board's work on the copy, FILE_ID.DIZ first (an add keeps the comment), the comment
// last. Nothing of the copy is trusted after a failure.
BoardWork DoBoardWork(const BoardWorkInputs& in, BoardRunner& runner);

// The comment the copy holds is the one the work set: read from its own headers.
std::string CheckBoardComment(ArchiveType type, int fd, const std::string& expected);

}  // namespace hawklet::batch
