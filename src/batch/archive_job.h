// One archive's whole road through the batch, run in a worker thread: what the file is,
// whether it needs doing, the work on a private link to it, the check of the result, and
// the checked result renamed into place. The original is never written to: it stays byte for
// byte as it was unless a checked result replaces it.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_type.h"
#include "archive/members.h"
#include "batch/archiver_runner.h"
#include "batch/board_work.h"
#include "batch/candidates.h"
#include "batch/child.h"
#include "batch/job_files.h"
#include "batch/late_close.h"
#include "batch/report.h"
#include "batch/state_file.h"
#include "batch/type_setup.h"
#include "batch/work_area.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::ListingBounds;
using archive::TypeDetector;

struct JobSettings {
  bool force = false;
  bool touch = false;
  bool dryRun = false;
  std::string hawklet;
  ChildLimits limits;
  ListingBounds listing;   // of the batch's own listings, and 7zz's limits
  std::string setupPlace;  // where the setup copies hawklet reads are kept: the state's folder
};

struct JobResult {
  Outcome outcome;
  std::optional<DryRunCommands> dryRun;  // what a dry run would run
  // For the state file: the archive as it is after the job, and what it came to.
  std::optional<StateRecord> record;
  std::string realPath;
  struct stat recorded {};
  bool busyHere = false;  // the archive is being worked on by this batch under another name
  std::string note;       // a line about the batch itself, said once
};

// What a worker thread keeps for itself: neither is shared between threads.
struct WorkerTools {
  TypeDetector detector;
  DirectoryNames beside;
  // hawklet, started once a private folder and fed archive after archive.
  std::map<std::string, std::unique_ptr<HawkletWorker>> hawklets;
  // The delete commands' programs as found along PATH, kept as a shell's hash table keeps
  // them; one no longer a runnable file, or that could not be started, is looked up again.
  std::map<std::string, std::string> programs;
};

class ArchiveJobs {
 public:
  ArchiveJobs(const JobSettings& settings, const std::map<std::string, TypeFacts>& types,
              const Area& area, StateFile& state, WorkArea& work, AreaFolders& areaFolders);

  // The archive's job on the worker's thread: what it runs goes through the worker's tools,
  // registered in its cancel handle.
  JobResult Process(const std::string& path, bool named, int worker, WorkerTools& tools,
                    CancelHandle& cancel);
  // The same, running what it runs through runner and doing what it does to files through
  // files.
  JobResult Process(const std::string& path, bool named, WorkerTools& tools, ArchiverRunner& runner,
                    JobFiles& files);

  // The ads an archive may already hold: the master ads of today and those used before.
  void SetKnownAds(std::vector<ContentFacts> ads) { knownAds_ = std::move(ads); }
  // The board's texts an archive may hold already, today's among them.
  void SetKnownBoardTexts(KnownBoardTexts texts) { boardTexts_ = std::move(texts); }

 private:
  class Job;  // one archive's job, step by step, in archive_job.cc

  const JobSettings& settings_;
  const std::map<std::string, TypeFacts>& types_;
  const Area& area_;
  StateFile& state_;
  WorkArea& work_;
  AreaFolders& areaFolders_;
  std::vector<ContentFacts> knownAds_;
  KnownBoardTexts boardTexts_;
  std::mutex heldMutex_;
  std::vector<std::pair<dev_t, ino_t>> held_;  // archives this batch works on now
  std::atomic<bool> chownNoted_{false};
  LateClose lateClose_;  // the originals that were replaced
};

// The archive's private name in a worker's folder: "a" and its type's extension, so an
// archiver that picks the format by the name picks the right one.
std::string PrivateName(ArchiveType type);

// The archive's name as hawklet is given it in its setup folder: the private name behind the
// link that leads from there to the archive's private folder in the area.
std::string HawkletArchiveName(ArchiveType type);

}  // namespace hawklet::batch
