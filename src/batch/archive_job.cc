#include "batch/archive_job.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "archive/delete_arguments.h"
#include "archive/digest.h"
#include "base/file_descriptor.h"
#include "base/program_path.h"
#include "base/run_record.h"
#include "batch/plan.h"
#include "batch/result_check.h"
#include "setup/command_line.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::BuildDeleteCommands;
using archive::DamageTold;
using archive::DeleteCommands;
using archive::Digest64;
using archive::ListingBounds;
using archive::Members;
using archive::ReadMembers;
using archive::TypeName;
using archive::UsualExtension;

namespace {

using Clock = std::chrono::steady_clock;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Still the file that was taken: the same inode, size and modification time.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         SameTime(a.st_mtim, b.st_mtim);
}

Verdict Left(VerdictKind kind, const std::string& why) { return {kind, 0, why}; }

constexpr const char* kChangedDuringRun = "it changed during the run; left as it is";

Verdict NotPutInPlace(int error) {
  return Left(VerdictKind::kArchiverFailed,
              std::string("cannot put the result in place: ") + std::strerror(error));
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.size() > 160) line = line.substr(0, 157) + "...";
  return line;
}

// The last lines of what a program said, joined, for a verdict.
std::string Said(const std::string& errorOutput) {
  std::string text, line;
  std::vector<std::string> lines;
  for (char c : errorOutput) {
    if (c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  const std::size_t from = lines.size() > 2 ? lines.size() - 2 : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    text += (text.empty() ? "" : " / ") + FirstLine(lines[i]);
  }
  return text;
}

std::string ProgramOf(const std::string& line) { return line.substr(0, line.find(' ')); }

// What a program's end says, when it did not end well; "" when it did.
std::optional<Verdict> Ended(const std::string& program, const ChildEnd& end,
                             const ChildLimits& limits) {
  if (!end.started) return Left(VerdictKind::kRefusedSetup, end.startProblem);
  const std::string said = Said(end.errorOutput);
  if (end.timedOut) {
    return Left(VerdictKind::kLimit, program + " ran past the time limit of " +
                                         std::to_string(limits.time.count() / 1000) + " s");
  }
  const int status = end.waitStatus;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (limits.dataBytes > 0 && SaysShortOfMemory(said)) {
    return Left(VerdictKind::kLimit, program + " ran short of memory under the limit of " +
                                         std::to_string(limits.dataBytes >> 20) + " MiB" +
                                         (said.empty() ? "" : ": " + said));
  }
  // A full disk is what the operator must know; the archiver's own words for it vary (lha's
  // are a Java stack trace).
  if (said.find("No space left") != std::string::npos || said.find("ENOSPC") != std::string::npos) {
    return Left(VerdictKind::kArchiverFailed,
                program + " ran out of room: no space left on the disk");
  }
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return Left(VerdictKind::kArchiverFailed, program + " was ended by SIG" + (name ? name : "?") +
                                                  (said.empty() ? "" : ": " + said));
  }
  return Left(VerdictKind::kArchiverFailed, program + " ended with status " +
                                                std::to_string(WEXITSTATUS(status)) +
                                                (said.empty() ? "" : ": " + said));
}

// A stop by a signal, told by hawklet's end or by its record.
std::optional<Verdict> Stopped(const ChildEnd& end, const RunRecord& record) {
  // A run the batch stopped is interrupted, whatever its command made of the signal.
  if (end.started && !end.timedOut) {
    if (Verdict own = VerdictFromStatus(end.waitStatus); own.kind == VerdictKind::kInterrupted)
      return own;
  }
  // hawklet as a worker goes on after an archive: its result tells a stop by a signal. One
  // the batch sent at the time limit is that limit, told by the command it ended.
  if (record.finished && record.errorNumber > 128 && !end.timedOut) {
    const char* name = sigabbrev_np(record.errorNumber - 128);
    return Verdict{VerdictKind::kInterrupted, record.errorNumber - 128,
                   std::string("hawklet ended by SIG") + (name ? name : "?")};
  }
  return std::nullopt;
}

// A program the batch stopped, having passed a signal on to it, is interrupted, whatever it
// made of the signal (7zz says "Break signaled" and ends 255): no failure to keep it from the
// next run.
std::optional<Verdict> StoppedByTheBatch(const std::string& program, const ChildEnd& end,
                                         int passedOn) {
  if (passedOn == 0 || !end.started || end.timedOut) return std::nullopt;
  const char* name = sigabbrev_np(passedOn);
  return Verdict{VerdictKind::kInterrupted, passedOn,
                 program + " stopped by SIG" + (name ? name : "?")};
}

// The first command of the record that did not end well, told as its own end would be.
std::optional<Verdict> CommandFailed(const ChildEnd& end, const RunRecord& record,
                                     const ChildLimits& limits) {
  for (const CommandRecord& command : record.commands) {
    if (!command.ended) continue;
    if (command.bySignal || command.status != 0) {
      ChildEnd as = end;
      as.errorOutput = command.errorOutput;
      as.waitStatus = command.bySignal ? command.status : (command.status & 0xff) << 8;
      if (auto verdict = Ended(ProgramOf(command.line), as, limits)) return verdict;
    }
  }
  return std::nullopt;
}

// hawklet's own end, from its record: its error, or the first command that failed.
std::optional<Verdict> HawkletEnded(const ChildEnd& end, const ChildLimits& limits) {
  const RunRecord record = ParseRunRecord(end.record);
  if (auto stopped = Stopped(end, record)) return stopped;
  if (auto failed = CommandFailed(end, record, limits)) return failed;
  if (!end.started || end.timedOut) return Ended("hawklet", end, limits);
  Verdict own = VerdictFromStatus(end.waitStatus);
  if (own.kind != VerdictKind::kDone) {
    if (own.kind == VerdictKind::kHawkletError) {
      own.detail = record.doing.empty() ? Said(end.errorOutput) : "while " + record.doing;
    }
    return own;
  }
  if (!record.finished) return Left(VerdictKind::kHawkletError, "hawklet left no result");
  if (record.errorNumber != 0) {
    return Verdict{VerdictKind::kHawkletError, record.errorNumber, "while " + record.doing};
  }
  return std::nullopt;
}

// The place for the private folder: the area root that holds the archive on its file system,
// else the archive's own folder.
const AreaRoot* WorkPlace(const std::string& realPath, dev_t device, const Area& area) {
  for (const AreaRoot& root : area.roots) {
    if (root.device == device && (root.real == "/" || (realPath.size() > root.real.size() &&
                                                       realPath.starts_with(root.real) &&
                                                       realPath[root.real.size()] == '/'))) {
      return &root;
    }
  }
  return nullptr;
}

// Points the setup folder's link at the archive's private folder, where it points elsewhere:
// hawklet and what it runs have that folder open as kHandedFolderFd, so the link is the same
// in every run and is made once.
bool PointAt(const std::string& setupFolder) {
  const std::string target = "/proc/self/fd/" + std::to_string(kHandedFolderFd);
  const std::string link = setupFolder + "/" + kToArchiveName;
  std::string now(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), now.data(), now.size());
  if (n > 0 && now.substr(0, static_cast<std::size_t>(n)) == target) return true;
  const std::string made = link + ".new";
  unlink(made.c_str());
  return symlink(target.c_str(), made.c_str()) == 0 && rename(made.c_str(), link.c_str()) == 0;
}

// The result gets the original's mode, owner and (without --touch) times, through its own
// descriptor. False when the owner cannot be given back.
bool TakeOver(int result, const struct stat& original, bool touch) {
  bool owner = true;
  struct stat now;
  if (fstat(result, &now) == 0 &&
      (now.st_uid != original.st_uid || now.st_gid != original.st_gid)) {
    owner = fchown(result, original.st_uid, original.st_gid) == 0;
    if (!owner)
      owner = fchown(result, static_cast<uid_t>(-1), original.st_gid) == 0 &&
              now.st_uid == original.st_uid;
  }
  fchmod(result, original.st_mode & 07777);
  if (!touch) {
    const timespec times[2] = {original.st_atim, original.st_mtim};
    futimens(result, times);
  }
  return owner;
}

// zip writes its result into the archive itself when the archive has a second link.
bool WritesInPlaceWhenLinked(ArchiveType type) { return type == ArchiveType::kZip; }

// Where a delete writes its result, or a copy is made, beside the private name.
constexpr const char* kNewName = "b.zip";

// How the kernel's copy went: kUnsupported when it cannot copy between these two files and
// nothing was copied yet, kFailed with errno set.
enum class KernelCopy { kDone, kUnsupported, kFailed };

KernelCopy CopyInKernel(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t n = copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
    if (n == 0) return KernelCopy::kDone;
    if (n > 0 || errno == EINTR) continue;
    if ((errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
        offset == 0) {
      return KernelCopy::kUnsupported;
    }
    return KernelCopy::kFailed;
  }
}

// The copy by plain reads and writes, where the kernel's cannot be had.
bool CopyByReading(int from, int to) {
  char buffer[1 << 16];
  off_t offset = 0;
  for (ssize_t got; (got = pread(from, buffer, sizeof buffer, offset)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return false;
    offset += got;
  }
  return true;
}

// A copy of the archive, cloned where the file system can, else copied in the kernel.
bool CopyInto(int from, int folder, const std::string& name) {
  const std::string target = name;
  const auto unlink = [folder](const char* gone) { return unlinkat(folder, gone, 0); };
  UniqueFd to(
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.valid()) return false;
  if (ioctl(to.get(), FICLONE, from) == 0) return to.Close() == 0;
  switch (CopyInKernel(from, to.get())) {
    case KernelCopy::kDone:
      break;
    case KernelCopy::kUnsupported:
      if (!CopyByReading(from, to.get())) return false;
      break;
    case KernelCopy::kFailed: {
      const int saved = errno;
      unlink(target.c_str());
      errno = saved;
      return false;
    }
  }
  return to.Close() == 0;
}

// The archive's private name, removed with whatever an archiver left beside it.
class PrivateLink {
 public:
  PrivateLink() = default;
  PrivateLink(const PrivateLink&) = delete;
  PrivateLink& operator=(const PrivateLink&) = delete;
  ~PrivateLink() { Remove(); }
  void Set(std::string path, ArchiveType type) {
    path_ = std::move(path);
    type_ = type;
  }
  void Remove() {
    if (path_.empty()) return;
    unlink(path_.c_str());
    // lha leaves the archive it replaced beside it; a zip delete may leave its new file.
    if (type_ == ArchiveType::kLha) unlink((path_.substr(0, path_.rfind('.')) + ".bak").c_str());
    if (type_ == ArchiveType::kZip)
      unlink((path_.substr(0, path_.rfind('/') + 1) + kNewName).c_str());
    path_.clear();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  ArchiveType type_ = ArchiveType::kNone;
};

// Gives the file at from the name to, which holds only the private link to the original: the
// link goes first, as a rename over a file makes ext4 write the renamed file's data out at once.
bool TakeName(const std::string& from, const std::string& to) {
  return unlink(to.c_str()) == 0 && rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string PrivateName(ArchiveType type) {
  std::string name = "a";
  return name.append(UsualExtension(type));
}

std::string HawkletArchiveName(ArchiveType type) {
  return std::string(kToArchiveName) + "/" + PrivateName(type);
}

ArchiveJobs::ArchiveJobs(const JobSettings& settings, const std::map<std::string, TypeFacts>& types,
                         const Area& area, StateFile& state, WorkArea& work,
                         AreaFolders& areaFolders)
    : settings_(settings),
      types_(types),
      area_(area),
      state_(state),
      work_(work),
      areaFolders_(areaFolders) {}

// One archive's job, from what the file is to the checked result in its place. Each step gives
// the verdict that ends the job there, or nothing when it goes on; what a step learns is kept
// for the steps after it, and what it holds is let go when the job goes.
class ArchiveJobs::Job {
 public:
  Job(ArchiveJobs& jobs, const std::string& path, bool named, int worker, WorkerTools& tools,
      CancelHandle& cancel)
      : jobs_(jobs),
        settings_(jobs.settings_),
        path_(path),
        named_(named),
        worker_(worker),
        tools_(tools),
        cancel_(cancel),
        start_(Clock::now()) {
    result_.outcome.path = path;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  JobResult Run() { return Finish(RunSteps()); }
  // The file at the name was another than the one looked at: put back under another name of
  // it by this batch in between, say.
  bool ChangedSinceLooked() const { return changedSinceLooked_; }

 private:
  Verdict RunSteps();
  std::optional<Verdict> Identify();
  std::optional<Verdict> Open();
  std::optional<Verdict> Hold();
  std::optional<Verdict> Lock();
  std::optional<Verdict> NeedsDoing();
  std::optional<Verdict> LinkForWork();
  void StartHawklet();
  std::optional<Verdict> Decide();
  std::optional<Verdict> BuildDeletes();
  DryRunCommands WhatWouldRun() const;
  std::optional<Verdict> CopyForWork();
  std::optional<Verdict> RunDeletes();
  std::optional<Verdict> TakeDeleteResult();
  std::optional<Verdict> AddAd();
  bool BoardAsked() const;
  std::optional<Verdict> BoardStep();
  std::optional<Verdict> CheckMade();
  Verdict PutBack();
  std::optional<Verdict> PutInPlace();
  void RecordAs(StateOutcome what, const struct stat& info);
  bool KnownToFail(const Verdict& verdict);
  JobResult Finish(const Verdict& verdict);

  ArchiveJobs& jobs_;
  const JobSettings& settings_;
  const std::string& path_;
  const bool named_;
  const int worker_;
  WorkerTools& tools_;
  CancelHandle& cancel_;
  const Clock::time_point start_;
  JobResult result_;

  Classification file_;
  std::string type_;
  const TypeFacts* facts_ = nullptr;
  const TypeSetup* setup_ = nullptr;
  UniqueFd original_;
  struct stat taken_ {};
  bool holding_ = false;  // the archive is in held_
  bool changedSinceLooked_ = false;
  ino_t heldResult_ = 0;  // the result too, from just before it is put in place

  bool locked_ = false;  // this batch's lock on the archive is taken
  // The setup copies hawklet works with, and the archive's private folder in the area (its
  // run folder the archivers' TMPDIR), reached through its descriptor.
  std::string runFolder_, folder_;
  std::string areaRun_, areaFolder_;
  int areaFd_ = -1;
  PrivateLink link_;
  std::string privateName_;
  std::vector<std::string> environment_;
  HawkletWorker* hawklet_ = nullptr;

  Members before_;
  Decision decision_;
  DeleteCommands deletes_;
  bool inPlace_ = false;
  bool deleteToNew_ = false;

  // The board's comment and FILE_ID.DIZ lines: what the work did, and the plan's verdict where
  // that work is all that is left (the archive holds our ad, with no junk).
  BoardWork board_;
  std::optional<Verdict> boardOnly_;

  UniqueFd made_;
  struct stat madeInfo_ {};
};

// What the job holds goes in this order: the result's descriptor, the private link with what
// an archiver left beside it, the lock, and last the archive's place in held_.
ArchiveJobs::Job::~Job() {
  made_.Reset();
  link_.Remove();
  if (locked_) jobs_.areaFolders_.Unlock(taken_.st_dev, taken_.st_ino);
  // An original the result replaced has no name left, so no job can take its lock: its last
  // close, which frees its blocks, need not hold up the worker.
  struct stat left;
  if (original_.valid() && fstat(original_.get(), &left) == 0 && left.st_nlink == 0)
    jobs_.lateClose_.Later(std::move(original_));
  // The lock goes before the archive leaves held_, so no other job of this batch takes the
  // lock for another batch's.
  original_.Reset();
  if (!holding_) return;
  const std::lock_guard<std::mutex> hold(jobs_.heldMutex_);
  std::erase_if(jobs_.held_, [&](const auto& held) {
    return held.first == taken_.st_dev &&
           (held.second == taken_.st_ino || held.second == heldResult_);
  });
}

// The steps in their order: the work is done on a link to the original or a copy of it, and
// only PutBack, after the check, puts anything in its place.
Verdict ArchiveJobs::Job::RunSteps() {
  if (auto verdict = Identify()) return *verdict;
  if (auto verdict = Open()) return *verdict;
  if (auto verdict = Hold()) return *verdict;
  if (auto verdict = Lock()) return *verdict;
  if (auto verdict = NeedsDoing()) return *verdict;
  privateName_ = PrivateName(file_.type);
  // A dry run writes nothing: it reads the archive through the descriptor it holds.
  if (!settings_.dryRun) {
    if (auto verdict = LinkForWork()) return *verdict;
    StartHawklet();
  }
  if (auto verdict = Decide()) return *verdict;
  if (settings_.dryRun) {
    result_.dryRun = WhatWouldRun();
    return {};
  }
  if (auto verdict = CopyForWork()) return *verdict;
  if (auto verdict = RunDeletes()) return *verdict;
  if (auto verdict = TakeDeleteResult()) return *verdict;
  if (auto verdict = AddAd()) return *verdict;
  if (auto verdict = BoardStep()) return *verdict;
  if (auto verdict = CheckMade()) return *verdict;
  return PutBack();
}

// What the file is, and its type's setup.
std::optional<Verdict> ArchiveJobs::Job::Identify() {
  file_ = Classify(path_, named_, jobs_.area_, tools_.detector, tools_.beside);
  type_ = TypeName(file_.type);
  result_.outcome.type = type_;
  if (file_.verdict) return file_.verdict;
  result_.realPath = file_.realPath;
  const auto facts = jobs_.types_.find(type_);
  if (facts == jobs_.types_.end()) {
    return Left(VerdictKind::kRefusedSetup, "no setup folder " + type_ + "/ handles it");
  }
  facts_ = &facts->second;
  setup_ = facts_->setup;
  return std::nullopt;
}

// The archive as it was opened to tell its type, and still the file that was classified.
std::optional<Verdict> ArchiveJobs::Job::Open() {
  original_ = std::move(file_.file);
  if (!original_.valid()) return Left(VerdictKind::kBusy, kChangedDuringRun);
  if (fstat(original_.get(), &taken_) != 0 || !S_ISREG(taken_.st_mode) ||
      !SameFile(taken_, file_.info)) {
    changedSinceLooked_ = true;
    return Left(VerdictKind::kBusy, kChangedDuringRun);
  }
  return std::nullopt;
}

// Two names of one archive in this batch: the second waits for the first.
std::optional<Verdict> ArchiveJobs::Job::Hold() {
  const std::lock_guard<std::mutex> hold(jobs_.heldMutex_);
  for (const auto& [device, inode] : jobs_.held_) {
    if (device == taken_.st_dev && inode == taken_.st_ino) {
      result_.busyHere = true;
      return Left(VerdictKind::kBusy, "it is being processed under another name");
    }
  }
  jobs_.held_.emplace_back(taken_.st_dev, taken_.st_ino);
  holding_ = true;
  return std::nullopt;
}

// The lock is the batch's own, by the archive's device and inode, where only the batch's user
// may take one: a lock anyone else holds on the upload itself stops nothing.
// A moment's wait first: a program this batch is just starting holds a copy of every
// descriptor until its exec closes them, the lock of a job that just ended among them.
std::optional<Verdict> ArchiveJobs::Job::Lock() {
  if (settings_.dryRun) return std::nullopt;
  try {
    for (int tries = 0; tries < 20; ++tries) {
      locked_ = jobs_.areaFolders_.LockArchive(taken_.st_dev, taken_.st_ino);
      if (locked_) break;
      usleep(10000);
    }
  } catch (const std::exception& error) {
    return Left(VerdictKind::kRefusedSetup, error.what());
  }
  if (!locked_) return Left(VerdictKind::kBusy, "another batch is processing it");
  // The lock was waited for: the batch that held it may have put its result in place, and
  // this file, its original, has no name left. The name is looked at again.
  struct stat now;
  if (fstat(original_.get(), &now) != 0 || now.st_nlink == 0) {
    changedSinceLooked_ = true;
    return Left(VerdictKind::kBusy, kChangedDuringRun);
  }
  return std::nullopt;
}

// Whether it is to be done: it may be written, and the state file does not know it as done or
// failed under this setup.
std::optional<Verdict> ArchiveJobs::Job::NeedsDoing() {
  // The result is renamed into the folder: the original itself need not be writable.
  if ((taken_.st_mode & 0222) == 0 ||
      (geteuid() != 0 && faccessat(file_.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)) {
    return Left(VerdictKind::kReadOnly, "it may not be written");
  }
  if (settings_.force) return std::nullopt;
  if (const std::optional<StateRecord> known = jobs_.state_.Find(taken_);
      known && known->HoldsUnder(facts_->setupDigest)) {
    return known->outcome == StateOutcome::kDone
               ? Left(VerdictKind::kUnchanged, "")
               : Left(VerdictKind::kFailedBefore, "retried when it or its setup changes");
  }
  return std::nullopt;
}

// The private link: the archiver sees only a plain name in a folder of the batch's own. Where
// the kernel will not link another user's file (protected hard links), a copy serves.
std::optional<Verdict> ArchiveJobs::Job::LinkForWork() {
  try {
    const AreaRoot* root = WorkPlace(file_.realPath, taken_.st_dev, jobs_.area_);
    for (const bool own : {root == nullptr, true}) {
      areaRun_ = own ? jobs_.areaFolders_.RunFolder(file_.folder.get(), DirectoryOf(file_.realPath))
                     : jobs_.areaFolders_.RunFolder(root->fd.get(), root->real);
      areaFolder_ = jobs_.areaFolders_.WorkerFolder(areaRun_, worker_);
      areaFd_ = jobs_.areaFolders_.Descriptor(areaFolder_);
      const std::string self = "/proc/self/fd/" + std::to_string(original_.get());
      const char* target = privateName_.c_str();
      const auto link = [&] {
        return linkat(AT_FDCWD, self.c_str(), areaFd_, target, AT_SYMLINK_FOLLOW) == 0;
      };
      // A job's link goes with it: one is left only where its removal failed.
      if (link() || (errno == EEXIST && unlinkat(areaFd_, target, 0) == 0 && link())) break;
      if (errno == EPERM && CopyInto(original_.get(), areaFd_, privateName_)) break;
      if (errno != EXDEV || own) {
        return Left(VerdictKind::kReadOnly,
                    std::string("cannot link it for the work: ") + std::strerror(errno));
      }
    }
    link_.Set(areaFolder_ + "/" + privateName_, file_.type);
    runFolder_ = jobs_.work_.RunFolder(settings_.setupPlace);
    folder_ = jobs_.work_.WorkerFolder(runFolder_, worker_, *setup_);
    if (!PointAt(folder_)) {
      return Left(VerdictKind::kRefusedSetup,
                  std::string("cannot link the setup folder to the work: ") + std::strerror(errno));
    }
  } catch (const std::exception& error) {
    return Left(VerdictKind::kRefusedSetup, error.what());
  }
  return std::nullopt;
}

// hawklet for the run folder, started once and now set going.
void ArchiveJobs::Job::StartHawklet() {
  environment_ = ChildEnvironment(areaRun_);
  std::unique_ptr<HawkletWorker>& hawklet = tools_.hawklets[runFolder_ + '\n' + areaFolder_];
  if (!hawklet) {
    hawklet =
        std::make_unique<HawkletWorker>(settings_.hawklet, environment_, settings_.limits, areaFd_);
  }
  hawklet->StartEarly();  // its start-up goes on beside the listing and the delete
  hawklet_ = hawklet.get();
}

// What the listing says is to be done.
std::optional<Verdict> ArchiveJobs::Job::Decide() {
  ListingBounds bounds = settings_.listing;
  bounds.cancel = &cancel_;
  before_ = ReadMembers(file_.type, original_.get(),
                        settings_.dryRun ? "/proc/" + std::to_string(getpid()) + "/fd/" +
                                               std::to_string(original_.get())
                                         : link_.path(),
                        bounds);
  // A listing the batch stopped, having passed a signal on to 7zz, tells nothing of the
  // archive: nothing is recorded.
  const int passedOn = cancel_.PassedOn();
  if (!before_.readable && passedOn != 0) {
    const char* name = sigabbrev_np(passedOn);
    return Verdict{VerdictKind::kInterrupted, passedOn,
                   std::string("its listing stopped by SIG") + (name ? name : "?")};
  }
  PlanInputs in;
  in.type = file_.type;
  in.members = &before_;
  in.deleteNames = &setup_->deleteNames;
  in.adEntries = &setup_->adEntries;
  in.ads = &jobs_.knownAds_;
  decision_ = PlanArchive(in);
  // An archive that holds our ad may still want the board's texts.
  if (decision_.verdict && decision_.verdict->kind == VerdictKind::kAlreadyDone && BoardAsked()) {
    boardOnly_ = decision_.verdict;
    decision_.verdict.reset();
  }
  if (decision_.verdict) {
    if (!settings_.dryRun && decision_.verdict->kind != VerdictKind::kPassedOver) {
      RecordAs(IsFailure(decision_.verdict->kind) ? StateOutcome::kFailed : StateOutcome::kDone,
               taken_);
    }
    return decision_.verdict;
  }
  return BuildDeletes();
}

// The delete commands for the junk.
std::optional<Verdict> ArchiveJobs::Job::BuildDeletes() {
  const ArchiveWork& work = decision_.work;
  deletes_ = work.junk.empty() ? DeleteCommands{}
                               : BuildDeleteCommands(file_.type, setup_->deleteCommand,
                                                     privateName_, work.junkNames);
  // zip writes into an archive that has a second link: its delete writes a new file instead,
  // and where there is no delete (or more than one line of it) the link becomes a copy.
  inPlace_ = WritesInPlaceWhenLinked(file_.type);
  deleteToNew_ = inPlace_ && deletes_.lines.size() == 1 && deletes_.refused.empty();
  if (deleteToNew_) {
    deletes_ = BuildDeleteCommands(file_.type, setup_->deleteCommand + " --out " + kNewName,
                                   privateName_, work.junkNames);
  }
  if (!deletes_.refused.empty()) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, deletes_.refused.front().path + ": " +
                                                  deletes_.refused.front().why + "; left as it is");
  }
  return std::nullopt;
}

// What a dry run shows: the commands the work would run.
DryRunCommands ArchiveJobs::Job::WhatWouldRun() const {
  const ArchiveWork& work = decision_.work;
  DryRunCommands dryRun{path_, type_, setup_->folder, deletes_.lines};
  for (const std::string& entry : work.freeEntries) {
    dryRun.commands.push_back(
        hawklet::BuildCommandLine(setup_->addCommand, privateName_, entry) +
        (work.freeEntries.size() > 1 ? "  (one of these, chosen at random)" : ""));
  }
  if (BoardAsked()) {
    // What would be set, decided from the original as it is, before any ad.
    BoardWorkInputs in;
    in.type = file_.type;
    in.board = &setup_->board;
    in.archiveFd = original_.get();
    in.members = &before_;
    in.earlierComments = jobs_.boardTexts_.comments;
    in.earlierDizBlocks = jobs_.boardTexts_.dizBlocks;
    in.dryRun = true;
    struct NoRunner : BoardRunner {
      std::string Run(const std::string&) override { return "a dry run runs nothing"; }
    } none;
    const BoardWork board = DoBoardWork(in, none);
    for (const std::string& line : board.dryRunLines) dryRun.commands.push_back(line);
  }
  return dryRun;
}

// The link becomes a copy where the archiver would write through it into the original.
std::optional<Verdict> ArchiveJobs::Job::CopyForWork() {
  if (!inPlace_ || deleteToNew_) return std::nullopt;
  const std::string copy = areaFolder_ + "/" + kNewName;
  unlinkat(areaFd_, kNewName, 0);
  if (!CopyInto(original_.get(), areaFd_, kNewName) || !TakeName(copy, link_.path())) {
    const std::string why = std::strerror(errno);
    unlink(copy.c_str());
    return Left(VerdictKind::kArchiverFailed, "cannot copy it for the work: " + why);
  }
  return std::nullopt;
}

// The deletes of the junk, one command line after another.
std::optional<Verdict> ArchiveJobs::Job::RunDeletes() {
  for (std::size_t n = 0; n < deletes_.lines.size(); ++n) {
    // A delete command of plain words starts without a shell, its standard output on
    // /dev/null as the line's discard would put it.
    ChildEnd end;
    if (n < deletes_.arguments.size()) {
      const std::string& word = deletes_.arguments[n].front();
      std::string& program = tools_.programs[word];
      // Looked up again where the file found is gone or changed into something else.
      if (program.empty() || !IsRunnableFile(program)) program = FindOnPath(word).value_or("");
      end = RunChild(
          {program.empty() ? word : program, deletes_.arguments[n], environment_, areaFolder_},
          settings_.limits, cancel_);
      if (!end.started) tools_.programs.erase(word);
    } else {
      end = RunChild({"/bin/sh", {"sh", "-c", deletes_.lines[n]}, environment_, areaFolder_},
                     settings_.limits, cancel_);
    }
    const std::string program = ProgramOf(setup_->deleteCommand);
    if (auto verdict = Ended(program, end, settings_.limits)) {
      const int passedOn = cancel_.PassedOn();
      if (auto stopped = StoppedByTheBatch(program, end, passedOn)) return stopped;
      RecordAs(StateOutcome::kFailed, taken_);
      if (std::string damage = DamageTold(file_.type, end.errorOutput); !damage.empty()) {
        return Left(VerdictKind::kDamaged, damage);
      }
      return verdict;
    }
  }
  return std::nullopt;
}

// zip's delete wrote a new file: it takes the private name.
std::optional<Verdict> ArchiveJobs::Job::TakeDeleteResult() {
  if (!deleteToNew_) return std::nullopt;
  const std::string made = areaFolder_ + "/" + kNewName;
  struct stat info;
  if (lstat(made.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !TakeName(made, link_.path())) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "zip left no result of its delete");
  }
  return std::nullopt;
}

// The add by hawklet, of one of the free entries.
std::optional<Verdict> ArchiveJobs::Job::AddAd() {
  if (!decision_.work.addAd) return std::nullopt;
  try {
    WriteEntries(folder_, decision_.work.freeEntries);
  } catch (const std::exception& error) {
    return Left(VerdictKind::kRefusedSetup, error.what());
  }
  const ChildEnd end = hawklet_->Run(folder_, HawkletArchiveName(file_.type), cancel_);
  if (auto verdict = HawkletEnded(end, settings_.limits)) {
    if (verdict->kind != VerdictKind::kInterrupted) RecordAs(StateOutcome::kFailed, taken_);
    return verdict;
  }
  return std::nullopt;
}

bool ArchiveJobs::Job::BoardAsked() const {
  return setup_->board.SetsDiz() ||
         (setup_->board.SetsComment() && CommentKindOf(file_.type) != CommentKind::kNone);
}

// The board's comment and FILE_ID.DIZ lines, after the ad, on the private copy.
std::optional<Verdict> ArchiveJobs::Job::BoardStep() {
  if (!BoardAsked()) return std::nullopt;
  // The work writes the archive: where it is still a link to the original (nothing was deleted
  // or added), it becomes a copy first, as zip -z would write through the link.
  struct stat now;
  if (fstatat(areaFd_, privateName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "the archiver left nothing under its name");
  }
  if (now.st_dev == taken_.st_dev && now.st_ino == taken_.st_ino) {
    const std::string copy = areaFolder_ + "/" + kNewName;
    unlinkat(areaFd_, kNewName, 0);
    if (!CopyInto(original_.get(), areaFd_, kNewName) || !TakeName(copy, link_.path())) {
      const std::string why = std::strerror(errno);
      unlinkat(areaFd_, kNewName, 0);
      return Left(VerdictKind::kArchiverFailed, "cannot copy it for the work: " + why);
    }
  }
  ListingBounds bounds = settings_.listing;
  bounds.cancel = &cancel_;
  bounds.members += 1;
  bounds.nameBytes += 4096;
  const UniqueFd archive(
      openat(areaFd_, privateName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const Members members =
      archive.valid() ? ReadMembers(file_.type, archive.get(), link_.path(), bounds) : Members{};
  if (!members.readable) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed,
                "the archive cannot be listed for the board's texts: " + members.problem);
  }
  BoardWorkInputs in;
  in.type = file_.type;
  in.board = &setup_->board;
  in.addCommand = setup_->addCommand;
  in.folder = areaFd_;
  in.archive = privateName_;
  in.members = &members;
  in.earlierComments = jobs_.boardTexts_.comments;
  in.earlierDizBlocks = jobs_.boardTexts_.dizBlocks;
  ChildBoardRunner runner(areaFolder_, environment_, settings_.limits, cancel_);
  board_ = DoBoardWork(in, runner);
  if (!board_.failedStep.empty()) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, board_.failedStep + ": " + board_.failure);
  }
  if (boardOnly_ && !board_.Changes()) {
    RecordAs(StateOutcome::kDone, taken_);
    return boardOnly_;
  }
  return std::nullopt;
}

// The result under the private name: a new plain file, its listing checked against the
// original's.
std::optional<Verdict> ArchiveJobs::Job::CheckMade() {
  // The original must be as it was taken: an archiver that wrote it in place would show here.
  struct stat now;
  if (fstat(original_.get(), &now) != 0 || !SameFile(now, taken_)) {
    return Left(VerdictKind::kArchiverFailed, "the archiver wrote the archive in place");
  }
  made_ = UniqueFd(
      openat(areaFd_, privateName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!made_.valid() || fstat(made_.get(), &madeInfo_) != 0 || !S_ISREG(madeInfo_.st_mode)) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "the archiver left no plain file under its name");
  }
  if (madeInfo_.st_ino == taken_.st_ino) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "the archive is unchanged");
  }
  ListingBounds bounds = settings_.listing;
  bounds.cancel = &cancel_;
  // The result holds the ad and perhaps a FILE_ID.DIZ beside what the original's listing held.
  bounds.members += 2;
  bounds.nameBytes += 4096;
  const Members after = ReadMembers(file_.type, made_.get(), link_.path(), bounds);
  Verdict checked =
      CheckResult(before_, after, decision_.work, facts_->ad, &result_.outcome.adEntry, board_.diz);
  if (checked.kind == VerdictKind::kDone && board_.comment) {
    if (const std::string wrong = CheckBoardComment(file_.type, made_.get(), *board_.comment);
        !wrong.empty()) {
      checked = Left(VerdictKind::kArchiverFailed, "the comment: " + wrong);
    }
  }
  if (checked.kind != VerdictKind::kDone) {
    RecordAs(StateOutcome::kFailed, taken_);
    return checked;
  }
  return std::nullopt;
}

// Put back: only over the file that was taken, by an exchange that leaves the original
// under the private name, where it can be told apart and put back in its turn. Every step is
// relative to the archive's folder as it was opened, wherever that folder is renamed to.
Verdict ArchiveJobs::Job::PutBack() {
  struct stat publicNow;
  if (fstatat(file_.folder.get(), file_.name.c_str(), &publicNow, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(publicNow.st_mode) || !SameFile(publicNow, taken_)) {
    return Left(VerdictKind::kBusy, kChangedDuringRun);
  }
  // The owner and mode go to the result only now, through its own descriptor.
  if (!TakeOver(made_.get(), taken_, settings_.touch) && !jobs_.chownNoted_.exchange(true)) {
    result_.note =
        "cannot give processed archives back their owners (no CAP_CHOWN); they keep "
        "their groups and modes";
  }
  {
    // A name of the archive met from now on finds the result: it waits for this job's record.
    const std::lock_guard<std::mutex> hold(jobs_.heldMutex_);
    jobs_.held_.emplace_back(madeInfo_.st_dev, madeInfo_.st_ino);
    heldResult_ = madeInfo_.st_ino;
  }
  if (auto verdict = PutInPlace()) return *verdict;
  link_.Remove();
  fstat(made_.get(), &madeInfo_);
  RecordAs(StateOutcome::kDone, madeInfo_);
  result_.record->comment = board_.commentSet;
  result_.record->diz = board_.dizSet;
  result_.outcome.deleted = decision_.work.junk;
  result_.outcome.comment = board_.commentDone;
  result_.outcome.diz = board_.dizDone;
  result_.outcome.boardNotes = board_.notes;
  return {VerdictKind::kDone, 0, ""};
}

// The result under the archive's name, the original under the private one.
std::optional<Verdict> ArchiveJobs::Job::PutInPlace() {
  const char* made = privateName_.c_str();
  const int folder = file_.folder.get();
  const char* archive = file_.name.c_str();
  if (renameat2(areaFd_, made, folder, archive, RENAME_EXCHANGE) == 0) {
    struct stat swapped;
    if (fstatat(areaFd_, made, &swapped, AT_SYMLINK_NOFOLLOW) != 0 ||
        swapped.st_ino != taken_.st_ino || swapped.st_dev != taken_.st_dev) {
      // Someone put another file under the name in that instant: it goes back, into the same
      // folder.
      renameat2(areaFd_, made, folder, archive, RENAME_EXCHANGE);
      return Left(VerdictKind::kBusy, kChangedDuringRun);
    }
    return std::nullopt;
  }
  if (errno != EINVAL && errno != ENOSYS) return NotPutInPlace(errno);
  // A file system without the exchange: the check above has to do.
  if (renameat(areaFd_, made, folder, archive) != 0) return NotPutInPlace(errno);
  return std::nullopt;
}

void ArchiveJobs::Job::RecordAs(StateOutcome what, const struct stat& info) {
  result_.record = StateRecord{what, facts_->setupDigest};
  result_.recorded = info;
}

// A lasting failure found before the state file was asked (no setup for its type, read-only,
// no archive inside) is recorded under a digest of its verdict, which no setup's digest
// equals: true when the state file had it so already for the file as it is now.
bool ArchiveJobs::Job::KnownToFail(const Verdict& verdict) {
  const struct stat& info = taken_.st_ino != 0 ? taken_ : file_.info;
  if (!IsLasting(verdict.kind) || result_.record || settings_.force || file_.realPath.empty() ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  const StateRecord lasting{StateOutcome::kFailed,
                            Digest64(std::string("failed: ") + VerdictName(verdict.kind))};
  if (const std::optional<StateRecord> known = jobs_.state_.Find(info);
      known && known->outcome == lasting.outcome && known->setupDigest == lasting.setupDigest) {
    return true;
  }
  result_.record = lasting;
  result_.recorded = info;
  result_.realPath = file_.realPath;
  return false;
}

JobResult ArchiveJobs::Job::Finish(const Verdict& verdict) {
  if (verdict.kind != VerdictKind::kDone) {
    result_.outcome.deleted.clear();
    result_.outcome.adEntry.clear();
  }
  // In a walk a failure known from before is no news; a name the user gave gets its verdict.
  const bool known = verdict.kind == VerdictKind::kFailedBefore || KnownToFail(verdict);
  result_.outcome.stillFailing = known && !named_;
  // Recorded before the archive is let go, so a second name of it waiting for this job
  // finds it known.
  if (result_.record && !settings_.dryRun) {
    if (!jobs_.state_.Record(result_.realPath, result_.recorded, *result_.record)) {
      result_.note = "cannot write the state file " + jobs_.state_.path();
    }
  }
  result_.outcome.verdict = verdict;
  result_.outcome.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  return result_;
}

JobResult ArchiveJobs::Process(const std::string& path, bool named, int worker, WorkerTools& tools,
                               CancelHandle& cancel) {
  // A file that was another by the time it was opened is looked at once more: a result this
  // batch put back under another name of it in between is then found with its record.
  for (int look = 0;; ++look) {
    Job job(*this, path, named, worker, tools, cancel);
    JobResult result = job.Run();
    if (look > 0 || !job.ChangedSinceLooked()) return result;
  }
}

}  // namespace hawklet::batch
