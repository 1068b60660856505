#include "batch/archiver_runner.h"

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/program_path.h"
#include "base/run_record.h"
#include "batch/archive_job.h"
#include "batch/batch_error.h"
#include "batch/child.h"
#include "batch/work_area.h"
#include "setup/command_line.h"

namespace hawklet::batch {

namespace {

// Points the setup folder's link at the archive's private folder, where it points elsewhere:
// hawklet and what it runs have that folder open as kHandedFolderFd, so the link is the same
// in every run and is made once. Why it cannot be pointed so, in the system's words; "" when
// it points there.
std::string PointAt(const std::string& setupFolder) {
  const std::string target = "/proc/self/fd/" + std::to_string(kHandedFolderFd);
  const std::string link = setupFolder + "/" + kToArchiveName;
  std::string now(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), now.data(), now.size());
  if (n > 0 && now.substr(0, static_cast<std::size_t>(n)) == target) return "";
  const std::string made = link + ".new";
  unlink(made.c_str());
  if (symlink(target.c_str(), made.c_str()) != 0 || rename(made.c_str(), link.c_str()) != 0) {
    return std::strerror(errno);
  }
  return "";
}

// The end of a program that ended well, hawklet's with its result line.
ChildEnd EndedWell() {
  ChildEnd end;
  end.started = true;
  end.record = ResultLine(0, "");
  return end;
}

}  // namespace

// hawklet for the private folder, started once and now set going, and its setup copies for
// the run folder, linked to the private folder.
std::optional<Verdict> ChildArchiverRunner::Prepare(const WorkPlace& place, const TypeFacts& facts,
                                                    archive::ArchiveType type) {
  place_ = place;
  type_ = type;
  environment_ = ChildEnvironment(place.run);
  // hawklet reads its setup only once it is handed the archive: it is set going before the
  // run folder and the setup copies are looked at, so its start-up goes on beside them, the
  // listing and the delete. Where they are refused it stays idle, as after any refused
  // archive. The batch has one run folder, so the private folder alone names the hawklet.
  std::unique_ptr<HawkletWorker>* hawklet = nullptr;
  if (facts.masterAd) {
    hawklet = &tools_.hawklets[place.folder];
    if (!*hawklet) {
      *hawklet = std::make_unique<HawkletWorker>(settings_.hawklet, environment_, settings_.limits,
                                                 place.fd);
    }
    (*hawklet)->StartEarly();
  }
  try {
    const std::string runFolder = work_.RunFolder(settings_.setupPlace);
    if (hawklet == nullptr) throw BatchError("the master ad was not read");
    setupFolder_ = work_.WorkerFolder(runFolder, worker_, *facts.setup, *facts.masterAd);
  } catch (const BatchError& error) {
    return Verdict{VerdictKind::kRefusedSetup, 0, error.what()};
  }
  if (const std::string why = PointAt(setupFolder_); !why.empty()) {
    return Verdict{VerdictKind::kRefusedSetup, 0,
                   "cannot link the setup folder to the work: " + why};
  }
  hawklet_ = hawklet->get();
  return std::nullopt;
}

// A delete command of plain words starts without a shell, its standard output on /dev/null
// as the line's discard would put it.
ChildEnd ChildArchiverRunner::RunDelete(const std::string& line,
                                        const std::vector<std::string>* words) {
  if (words == nullptr) {
    return RunChild({"/bin/sh", {"sh", "-c", line}, environment_, place_.folder}, settings_.limits,
                    cancel_);
  }
  const std::string& word = words->front();
  std::string& program = tools_.programs[word];
  // Looked up again where the file found is gone or changed into something else.
  if (program.empty() || !IsRunnableFile(program)) program = FindOnPath(word).value_or("");
  ChildEnd end = RunChild({program.empty() ? word : program, *words, environment_, place_.folder},
                          settings_.limits, cancel_);
  if (!end.started) tools_.programs.erase(word);
  return end;
}

ChildEnd ChildArchiverRunner::RunAdd(const std::vector<std::string>& entries) {
  WriteEntries(setupFolder_, entries);
  return hawklet_->Run(setupFolder_, HawkletArchiveName(type_), cancel_);
}

BoardWork ChildArchiverRunner::RunBoard(BoardWorkInputs in) {
  ChildBoardRunner runner(place_.folder, environment_, settings_.limits, cancel_);
  return DoBoardWork(in, runner);
}

std::optional<Verdict> DryArchiverRunner::Prepare(const WorkPlace& place, const TypeFacts& facts,
                                                  archive::ArchiveType) {
  name_ = place.name;
  addCommand_ = facts.setup->addCommand;
  commands_.clear();
  return std::nullopt;
}

ChildEnd DryArchiverRunner::RunDelete(const std::string& line, const std::vector<std::string>*) {
  commands_.push_back(line);
  return EndedWell();
}

ChildEnd DryArchiverRunner::RunAdd(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    commands_.push_back(hawklet::BuildCommandLine(addCommand_, name_, entry) +
                        (entries.size() > 1 ? "  (one of these, chosen at random)" : ""));
  }
  return EndedWell();
}

// What would be set, decided from the original as it is, before any ad.
BoardWork DryArchiverRunner::RunBoard(BoardWorkInputs in) {
  in.dryRun = true;
  struct NoRunner : BoardRunner {
    std::string Run(const std::string&) override { return "a dry run runs nothing"; }
  } none;
  BoardWork board = DoBoardWork(in, none);
  for (const std::string& line : board.dryRunLines) commands_.push_back(line);
  return board;
}

}  // namespace hawklet::batch
