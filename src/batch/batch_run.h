// The batch itself: up to N archives at once, each through the same road (what it is, whether
// it needs doing, hawklet in a worker's folder, the check of the result), a verdict for each.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/archive_lock.h"
#include "batch/archive_type.h"
#include "batch/candidates.h"
#include "batch/report.h"
#include "batch/state_file.h"
#include "batch/type_setup.h"
#include "batch/worker.h"

namespace hawklet::batch {

class Watcher;

struct BatchSettings {
  int jobs = 1;
  bool force = false;
  bool touch = false;
  bool dryRun = false;
  std::string hawklet;
  std::string lockDirectory;
};

class Batch {
 public:
  Batch(const BatchSettings& settings, const std::map<std::string, TypeSetup>& setups,
        const Area& area, StateFile& state, WorkerFolders& workers, Reporter& reporter);

  // Every name of the list, or with a watcher, every complete upload until a signal stops
  // the batch. The summary's stoppedBy says which signal that was.
  Summary Run(const NameList* names, Watcher* watcher);

 private:
  struct Job {
    pid_t pid = 0;
    int worker = 0;
    std::string path;
    Classification file;
    const TypeSetup* setup = nullptr;
    ArchiveLock lock;
    std::string log;
    std::string backup;  // a backup file the archiver will leave, to be removed
    int waitStatus = 0;
    std::string complaints;  // what the log says beyond hawklet's own lines
    std::chrono::steady_clock::time_point start;
  };

  void Begin(const std::string& path, bool named, bool watching);
  void Finish(Job& job, int waitStatus);
  Verdict Check(Job& job, const struct stat& after, Verdict verdict);
  void Report(const std::string& path, const std::string& type, const Verdict& verdict,
              std::chrono::steady_clock::time_point start, bool watching);
  void ReapFinished();
  void FinishEnded();
  int FreeWorker() const;

  const BatchSettings& settings_;
  const std::map<std::string, TypeSetup>& setups_;
  const Area& area_;
  StateFile& state_;
  WorkerFolders& workers_;
  Reporter& reporter_;
  TypeDetector detector_;
  DirectoryNames beside_;
  std::vector<std::unique_ptr<Job>> running_;
  std::vector<std::unique_ptr<Job>> finished_;  // ended, their results not checked yet
  // Names met while a run on the same archive was going on: looked at again after it.
  std::vector<std::pair<std::string, bool>> again_;
  Summary summary_;
};

}  // namespace hawklet::batch
