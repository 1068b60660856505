// What one archive's job does to files, behind one interface: the batch's lock on the archive,
// the private link (or copy) it is worked on under, the delete's result taking that name, the
// result opened for its check and put in place by the exchange, and the state's record. The
// real side works in the area; a dry run's only looks.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "archive/archive_type.h"
#include "base/file_descriptor.h"
#include "batch/archiver_runner.h"
#include "batch/candidates.h"
#include "batch/state_file.h"
#include "batch/verdict.h"
#include "batch/work_area.h"

namespace hawklet::batch {

// Where a delete writes its result, or a copy is made, beside the private name.
inline constexpr const char* kNewName = "b.zip";

class JobFiles {
 public:
  virtual ~JobFiles() = default;
  // The batch's lock on the archive taken (after a moment's wait): false when another batch
  // holds it. Throws BatchError.
  virtual bool Lock(const struct stat& archive) = 0;
  virtual void Unlock(const struct stat& archive) = 0;
  // The archive's private folder and its private name there, a link to the original (or a
  // copy of it): into place, or the verdict that ends the job.
  virtual std::optional<Verdict> LinkForWork(const Classification& file, int original,
                                             const struct stat& taken, const std::string& name,
                                             WorkPlace& place) = 0;
  // The private name made a copy of the original, where an archiver would write through the
  // link into it.
  virtual std::optional<Verdict> CopyForWork(const WorkPlace& place, int original) = 0;
  // The delete's result, written beside the private name, takes that name: false when there
  // is none.
  virtual bool TakeDeleteResult(const WorkPlace& place) = 0;
  // The archive under its private name, opened to be read.
  virtual UniqueFd Open(const WorkPlace& place) = 0;
  // The result gets the original's mode, owner and (without touch) times: false when the
  // owner cannot be given back.
  virtual bool TakeOver(int result, const struct stat& original, bool touch) = 0;
  // The result under the archive's name by an exchange, the original under the private name:
  // nothing when it is done, else the verdict.
  virtual std::optional<Verdict> PutInPlace(const WorkPlace& place, const Classification& file,
                                            const struct stat& taken) = 0;
  // The private name removed, with whatever an archiver left beside it.
  virtual void Remove() = 0;
  // What the archive came to, into the state file: false when it cannot be written.
  virtual bool Record(const std::string& realPath, const struct stat& info,
                      const StateRecord& record) = 0;
};

// The files in the area: the private folders of the run, the state file.
class AreaJobFiles : public JobFiles {
 public:
  AreaJobFiles(const Area& area, AreaFolders& folders, StateFile& state, int worker)
      : area_(area), folders_(folders), state_(state), worker_(worker) {}
  ~AreaJobFiles() override { Remove(); }
  AreaJobFiles(const AreaJobFiles&) = delete;
  AreaJobFiles& operator=(const AreaJobFiles&) = delete;

  bool Lock(const struct stat& archive) override;
  void Unlock(const struct stat& archive) override;
  std::optional<Verdict> LinkForWork(const Classification& file, int original,
                                     const struct stat& taken, const std::string& name,
                                     WorkPlace& place) override;
  std::optional<Verdict> CopyForWork(const WorkPlace& place, int original) override;
  bool TakeDeleteResult(const WorkPlace& place) override;
  UniqueFd Open(const WorkPlace& place) override;
  bool TakeOver(int result, const struct stat& original, bool touch) override;
  std::optional<Verdict> PutInPlace(const WorkPlace& place, const Classification& file,
                                    const struct stat& taken) override;
  void Remove() override;
  bool Record(const std::string& realPath, const struct stat& info,
              const StateRecord& record) override;

 private:
  const Area& area_;
  AreaFolders& folders_;
  StateFile& state_;
  const int worker_;
  std::string link_;  // the private name's path, while there is one
  archive::ArchiveType type_ = archive::ArchiveType::kNone;
};

// A dry run's files: nothing is locked, linked or written; the archive is read through the
// descriptor the job holds.
class LookOnlyJobFiles : public JobFiles {
 public:
  bool Lock(const struct stat&) override { return true; }
  void Unlock(const struct stat&) override {}
  std::optional<Verdict> LinkForWork(const Classification& file, int original,
                                     const struct stat& taken, const std::string& name,
                                     WorkPlace& place) override;
  std::optional<Verdict> CopyForWork(const WorkPlace&, int) override { return std::nullopt; }
  bool TakeDeleteResult(const WorkPlace&) override { return true; }
  UniqueFd Open(const WorkPlace& place) override;
  bool TakeOver(int, const struct stat&, bool) override { return true; }
  std::optional<Verdict> PutInPlace(const WorkPlace&, const Classification&,
                                    const struct stat&) override;
  void Remove() override {}
  bool Record(const std::string&, const struct stat&, const StateRecord&) override { return true; }
};

}  // namespace hawklet::batch
