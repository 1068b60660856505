// The batch's private work: one hidden directory, .hawklet-work, on the file system of the
// archives (so a checked result can be renamed into place), a folder in it for this batch,
// locked while the batch runs, and in that a folder a worker and type: a private copy of the
// type's setup folder and the archive under a plain name. The run folder is the archivers'
// TMPDIR and the first worker's folder itself. A batch that ends leaves its folder with only
// the setup copies in it, and the next batch there takes it as it is: on a disk mounted with
// discard every file and folder removed waits for the disk, and an upload hook's single
// archive would wait for more of them than for its archivers.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "batch/type_setup.h"

namespace hawklet::batch {

// The work directory's name; where another user's is there, ".hawklet-work-UID" beside it.
inline constexpr const char* kWorkDirectoryName = ".hawklet-work";

// True for a name the batch keeps its own work under (".hawklet-work", anything starting
// with ".hawklet-"): never walked, watched or reported.
inline bool IsBatchWorkName(std::string_view name) { return name.starts_with(".hawklet-"); }

class WorkArea {
 public:
  // image: the HAWKLET.001 for setup folders that have none.
  explicit WorkArea(std::string image);
  ~WorkArea();
  // Removes this batch's folders now (the destructor does it otherwise).
  void Close();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // This batch's folder in the work directory of place (an area root on the archive's file
  // system, or the archive's own directory): on first use one an earlier batch left free, with
  // what a killed one left in it removed, or else a new one. Throws std::runtime_error.
  std::string RunFolder(const std::string& place);

  // A worker's folder for the type inside the run folder, holding the setup as hawklet needs
  // it: the commands, no names to delete (the batch deletes them itself), the master ad file,
  // HAWKLET.001. Refreshed whenever the last archive or batch left it otherwise.
  // Throws std::runtime_error.
  std::string WorkerFolder(const std::string& runFolder, int worker, const TypeSetup& setup);

 private:
  // Where the worker and type own works: in the run folder itself when it was the first to ask
  // (kClaimed the first time, when the folder holds nothing but the run's lock), else in a
  // folder of its own.
  enum class Claim { kElsewhere, kClaimed, kHome };
  Claim ClaimRunFolder(const std::string& runFolder, const std::string& own,
                       const TypeSetup& setup);

  struct Run;
  // Makes the work directory named when missing and opens it into run: the path that reaches
  // it through the descriptor, or "" with errno ENOENT when it went meanwhile, EPERM when it
  // is not a directory of this user.
  static std::string OpenWorkDirectory(const std::string& named, Run& run);
  // Makes a new run folder in work, locked, into run; false with errno set when it cannot be
  // made (ENOENT: the work directory went).
  static bool MakeRunFolder(const std::string& work, Run& run);
  static constexpr int kWorkDirectoryAttempts = 5;
  // Takes a run folder of work no batch holds into run, if there is one; removes what killed
  // batches left.
  static bool TakeLeftRun(const std::string& work, Run& run);

  struct Run {
    std::string named;   // the work directory by its name in the area
    UniqueFd directory;  // the work directory itself, held open
    std::string folder;  // this batch's folder in it, reached through directory
    UniqueFd lock;
    std::string home;   // the worker and type whose folder is this one ("" while none)
    bool left = false;  // left by an earlier batch, its setup copies in it
  };
  std::mutex mutex_;
  std::map<std::string, Run> runs_;  // by place
  // Each worker's folder of this run, with the names of its setup: what stays at the end.
  std::map<std::string, std::vector<std::string>> kept_;
  std::string image_;
};

// Writes HAWKLET.LST with these entries when it holds others. Throws std::runtime_error.
void WriteEntries(const std::string& workerFolder, const std::vector<std::string>& entries);

}  // namespace hawklet::batch
