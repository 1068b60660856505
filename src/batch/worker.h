// The workers' private folders and the start of hawklet in one of them. Each worker runs
// hawklet in its own copy of a type's setup folder, so no two runs share a master ad file or
// wait for each other's directory lock; the archive is reached through the link "a" to its
// directory, so the name hawklet is given stays short and nothing is moved or copied.
#pragma once

#include <sys/types.h>

#include <string>

#include "batch/type_setup.h"

namespace hawklet::batch {

class WorkerFolders {
 public:
  // Makes a private directory under base (TMPDIR or /tmp); image is the HAWKLET.001 to use
  // where a setup folder has none.
  WorkerFolders(const std::string& base, std::string image);
  ~WorkerFolders();
  WorkerFolders(const WorkerFolders&) = delete;
  WorkerFolders& operator=(const WorkerFolders&) = delete;

  // The worker's folder for the type, a fresh copy of the setup folder whenever the last run
  // did not leave the master ad file under its own name. Throws std::runtime_error.
  std::string Prepare(int worker, const TypeSetup& setup);
  // Points the folder's link "a" at the directory.
  void Link(const std::string& folder, const std::string& directory);
  const std::string& root() const { return root_; }

 private:
  void Copy(const std::string& folder, const TypeSetup& setup);
  std::string root_;
  std::string image_;
};

// Starts hawklet in the folder on the archive name, in a process group of its own (a Ctrl+C at
// the terminal reaches the batch, which decides), standard input /dev/null (no archiver can
// wait on a prompt) and standard output and error into the log. Returns its process id;
// throws std::runtime_error when it cannot be started.
pid_t StartHawklet(const std::string& hawklet, const std::string& folder,
                   const std::string& archiveName, const std::string& log);

// What the log of a run says beyond hawklet's own lines: the archiver's complaints, the
// trap's message; at most a few lines, joined.
std::string LogComplaints(const std::string& log);

}  // namespace hawklet::batch
