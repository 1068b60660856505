// What one archive's job runs, behind one interface: the delete lines, hawklet's add and the
// board's commands. The real runner starts them in the archive's private folder under the
// batch's limits; a dry run's starts nothing and keeps what it would have run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/archive_type.h"
#include "base/child_run.h"
#include "batch/board_work.h"
#include "batch/type_setup.h"
#include "batch/verdict.h"

namespace hawklet::batch {

struct JobSettings;
struct WorkerTools;
class HawkletWorker;
class WorkArea;

// Where an archive is worked on: its private folder in the area, and its name there.
struct WorkPlace {
  std::string run;     // the run folder the private folder is in: the archivers' TMPDIR
  std::string folder;  // the private folder, by a path through its descriptor
  int fd = -1;         // the private folder's descriptor
  std::string name;    // the archive's private name in it
  std::string path;    // the path the archive is read by, for its listing
  int readFd = -1;     // set: the archive is read through this (a dry run reads the original)
};

class ArchiverRunner {
 public:
  virtual ~ArchiverRunner() = default;
  // Readies the work on an archive of type in place, under its type's setup and master ad as
  // the run read them; the verdict that ends the job where it cannot be readied.
  virtual std::optional<Verdict> Prepare(const WorkPlace& place, const TypeFacts& facts,
                                         archive::ArchiveType type) = 0;
  // One delete line: started without a shell where its plain words are given, else by sh.
  virtual ChildEnd RunDelete(const std::string& line, const std::vector<std::string>* words) = 0;
  // hawklet's add of one of the free entries. Throws BatchError when the entries
  // cannot be handed to it.
  virtual ChildEnd RunAdd(const std::vector<std::string>& entries) = 0;
  // The board's texts put in through its commands.
  virtual BoardWork RunBoard(BoardWorkInputs in) = 0;
  // What it runs is registered here, and the signal the batch passed on to it is kept.
  virtual CancelHandle& cancel() = 0;
  // What a runner that runs nothing was asked to run, in order; nullptr for one that runs.
  virtual const std::vector<std::string>* WouldRun() const { return nullptr; }
};

// The worker's own runner: the programs found along PATH and hawklet's workers from its tools,
// the batch's limits, and the worker's cancel handle.
class ChildArchiverRunner : public ArchiverRunner {
 public:
  ChildArchiverRunner(const JobSettings& settings, WorkArea& work, int worker, WorkerTools& tools,
                      CancelHandle& cancel)
      : settings_(settings), work_(work), worker_(worker), tools_(tools), cancel_(cancel) {}
  std::optional<Verdict> Prepare(const WorkPlace& place, const TypeFacts& facts,
                                 archive::ArchiveType type) override;
  ChildEnd RunDelete(const std::string& line, const std::vector<std::string>* words) override;
  ChildEnd RunAdd(const std::vector<std::string>& entries) override;
  BoardWork RunBoard(BoardWorkInputs in) override;
  CancelHandle& cancel() override { return cancel_; }

 private:
  const JobSettings& settings_;
  WorkArea& work_;
  const int worker_;
  WorkerTools& tools_;
  CancelHandle& cancel_;
  WorkPlace place_;
  archive::ArchiveType type_ = archive::ArchiveType::kNone;
  std::string setupFolder_;  // the setup copies hawklet works with
  std::vector<std::string> environment_;
  HawkletWorker* hawklet_ = nullptr;
};

// A dry run's runner: runs nothing, each program ending well, and keeps the command lines it
// was asked to run as a real run would run them.
class DryArchiverRunner : public ArchiverRunner {
 public:
  explicit DryArchiverRunner(CancelHandle& cancel) : cancel_(cancel) {}
  std::optional<Verdict> Prepare(const WorkPlace& place, const TypeFacts& facts,
                                 archive::ArchiveType type) override;
  ChildEnd RunDelete(const std::string& line, const std::vector<std::string>* words) override;
  ChildEnd RunAdd(const std::vector<std::string>& entries) override;
  BoardWork RunBoard(BoardWorkInputs in) override;
  CancelHandle& cancel() override { return cancel_; }
  const std::vector<std::string>* WouldRun() const override { return &commands_; }

 private:
  CancelHandle& cancel_;
  std::string name_;
  std::string addCommand_;
  std::vector<std::string> commands_;
};

}  // namespace hawklet::batch
