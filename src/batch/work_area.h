// The batch's private work, in two parts. The setup copies hawklet reads: one hidden directory,
// .hawklet-work, beside the state file (out of the area, where no uploader can reach), a
// folder in it for this batch, locked while the batch runs, and in that a folder a worker and
// type. A batch that ends leaves its folder with only the setup copies in it, and the next
// batch takes it as it is: on a disk mounted with discard every file and folder removed waits
// for the disk, and an upload hook's single archive would wait for more of them than for its
// archivers. And the archives' private folders (AreaFolders): one a file system of the area,
// under a fresh name each run, made through the descriptor of an area root or the archive's
// folder, so a checked result can be renamed into place; removed when the run ends.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "batch/candidates.h"
#include "batch/type_setup.h"

namespace hawklet::batch {

// The work directory's name; where another user's is there, ".hawklet-work-UID" beside it.
inline constexpr const char* kWorkDirectoryName = ".hawklet-work";

// The link in a worker's setup folder to the archive's private folder in the area.
inline constexpr const char* kToArchiveName = ".w";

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
  // what a killed one left in it removed, or else a new one. Throws BatchError.
  std::string RunFolder(const std::string& place);

  // A worker's folder for the type inside the run folder, holding the setup as hawklet needs
  // it: the commands, no names to delete (the batch deletes them itself), the master ad file,
  // HAWKLET.001. Refreshed whenever the last archive or batch left it otherwise. Its master ad
  // is masterAd, the file as the run read it.
  // Throws BatchError.
  std::string WorkerFolder(const std::string& runFolder, int worker, const TypeSetup& setup,
                           const SetupCopy& masterAd);

 private:
  // Where the worker and type own works: in the run folder itself when it was the first to ask
  // (kClaimed the first time, when the folder holds nothing but the run's lock), else in a
  // folder of its own.
  enum class Claim { kElsewhere, kClaimed, kHome };
  Claim ClaimRunFolder(const std::string& runFolder, const std::string& own,
                       const TypeSetup& setup);

  struct Run;
  // How far a step toward a run folder got: kGone when the work directory went meanwhile (its
  // owner cleaning up the area), kNotOurs when it is not a directory of this user.
  enum class Reach { kReached, kGone, kNotOurs };
  // Makes the work directory named when missing and opens it into run, with work the path
  // that reaches it through the descriptor. Throws BatchError.
  static Reach OpenWorkDirectory(const std::string& named, Run& run, std::string& work);
  // Makes a new run folder in work (the directory named), locked, into run. Throws BatchError.
  static Reach MakeRunFolder(const std::string& work, const std::string& named, Run& run);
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

// The private folders of a run in the area. Each is made with a fresh random name (retried
// while the name is taken), mode 0700, by mkdirat on the descriptor of its place, and is
// reached only through its own descriptor from then on. A record beside the state file names
// them while the run lives (locked), so the next run removes what a killed one left without
// looking for any name an uploader could also make.
class AreaFolders {
 public:
  // recordFolder: where the runs' records are kept ("" for none).
  explicit AreaFolders(std::string recordFolder);
  ~AreaFolders();
  AreaFolders(const AreaFolders&) = delete;
  AreaFolders& operator=(const AreaFolders&) = delete;
  // Removes every folder made, and the run's record.
  void Close();

  // The run's folder in place (a directory held open; placePath is only where it is, for
  // the record), made on first use: a path that reaches it through the descriptor held.
  // Throws BatchError.
  std::string RunFolder(int place, const std::string& placePath);
  // A worker's folder there: the run folder itself for worker 0, else one made in it.
  std::string WorkerFolder(const std::string& runFolder, int worker);
  // The folder as a descriptor of its own (for the steps done relative to it); -1 if unknown.
  int Descriptor(const std::string& folder) const;
  // Whether a directory is one of this run's.
  bool Holds(const struct stat& info) const;

  // The batch's lock on an archive, by its device and inode, in the record folder: only the
  // batch's user may take it. False when another batch holds it. Throws BatchError.
  bool LockArchive(dev_t device, ino_t inode);
  // Lets go of a lock LockArchive took.
  void Unlock(dev_t device, ino_t inode);

  // The folders of other runs that live now, from their records; with tidy, what killed runs
  // left is removed first.
  static OwnDirectories OthersAndTidy(const std::string& recordFolder, bool tidy);

 private:
  struct Folder {
    UniqueFd place;
    UniqueFd fd;
    std::string name;  // in place
    std::string path;  // through the descriptor
    dev_t device = 0;
    ino_t inode = 0;
  };
  void Record(const Folder& folder, const std::string& placePath);

  mutable std::mutex mutex_;
  std::string recordFolder_;
  UniqueFd record_;
  UniqueFd locks_;
  std::map<std::pair<dev_t, ino_t>, Folder> runs_;  // by place
  std::map<std::string, Folder> workers_;           // by path
};

// Writes HAWKLET.LST with these entries when it holds others. Throws BatchError.
void WriteEntries(const std::string& workerFolder, const std::vector<std::string>& entries);

}  // namespace hawklet::batch
