// The batch's scheduler: up to N archives at once, each on a worker thread that runs its
// whole road (the runner), the verdicts reported and recorded as they come, signals and a
// watched directory handled here, in one thread.
#pragma once

#include <functional>
#include <string>

#include "batch/archive_job.h"
#include "batch/name_list.h"
#include "batch/report.h"

namespace hawklet::batch {

class Watcher;

// Does one archive on the worker's thread, what it runs registered in the worker's handle.
using JobRunner =
    std::function<JobResult(const std::string& path, bool named, int worker, CancelHandle& cancel)>;

class Batch {
 public:
  Batch(int jobs, JobRunner runner, Reporter& reporter);

  // Every name of the list, or with a watcher, every complete upload until a signal stops
  // the batch. The summary's stoppedBy says which signal that was.
  Summary Run(const NameList* names, Watcher* watcher);

 private:
  int jobs_;
  JobRunner runner_;
  Reporter& reporter_;
};

}  // namespace hawklet::batch
