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

#include "base/file_descriptor.h"
#include "base/run_record.h"
#include "batch/delete_arguments.h"
#include "batch/plan.h"
#include "batch/result_check.h"
#include "setup/command_line.h"

namespace hawklet::batch {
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

bool ShortOfMemory(const std::string& said) {
  std::string lower = said;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("memory") != std::string::npos ||
         lower.find("bad_alloc") != std::string::npos ||
         lower.find("cannot allocate") != std::string::npos;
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
  if (limits.dataBytes > 0 && ShortOfMemory(said)) {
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
  // hawklet as a worker goes on after an archive: its result tells a stop by a signal.
  if (record.finished && record.errorNumber > 128) {
    const char* name = sigabbrev_np(record.errorNumber - 128);
    return Verdict{VerdictKind::kInterrupted, record.errorNumber - 128,
                   std::string("hawklet ended by SIG") + (name ? name : "?")};
  }
  return std::nullopt;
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

// The place for the private work: the area root that holds the archive on its file system,
// else the archive's own directory.
std::string WorkPlace(const std::string& realPath, dev_t device, const Area& area) {
  for (const std::string& root : area.roots) {
    if (!(root == "/" || (realPath.size() > root.size() && realPath.starts_with(root) &&
                          realPath[root.size()] == '/'))) {
      continue;
    }
    struct stat info;
    if (stat(root.c_str(), &info) == 0 && info.st_dev == device) return root;
  }
  return DirectoryOf(realPath);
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
bool CopyInto(int from, const std::string& target) {
  UniqueFd to(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  void Set(std::string path) { path_ = std::move(path); }
  void Remove() {
    if (path_.empty()) return;
    unlink(path_.c_str());
    // lha leaves the archive it replaced beside it; a zip delete may leave its new file.
    const std::string stem = path_.substr(0, path_.rfind('.'));
    unlink((stem + ".bak").c_str());
    unlink((stem.substr(0, stem.rfind('/') + 1) + kNewName).c_str());
    path_.clear();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string PrivateName(ArchiveType type) {
  std::string name = "a";
  return name.append(UsualExtension(type));
}

ArchiveJobs::ArchiveJobs(const JobSettings& settings, const std::map<std::string, TypeFacts>& types,
                         const Area& area, StateFile& state, std::mutex& stateMutex, WorkArea& work)
    : settings_(settings),
      types_(types),
      area_(area),
      state_(state),
      stateMutex_(stateMutex),
      work_(work) {}

JobResult ArchiveJobs::Process(const std::string& path, bool named, int worker, WorkerTools& tools,
                               std::atomic<pid_t>& running) {
  const auto start = Clock::now();
  JobResult result;
  Outcome& outcome = result.outcome;
  outcome.path = path;
  const auto finish = [&](const Verdict& verdict) -> JobResult& {
    // Recorded before the archive is let go, so a second name of it waiting for this job
    // finds it known.
    if (result.record && !settings_.dryRun) {
      const std::lock_guard<std::mutex> hold(stateMutex_);
      if (!state_.Record(result.realPath, result.recorded, *result.record)) {
        result.note = "cannot write the state file " + state_.path();
      }
    }
    outcome.verdict = verdict;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  };

  const Classification file = Classify(path, named, area_, tools.detector, tools.beside);
  const std::string type = TypeName(file.type);
  outcome.type = type;
  if (file.verdict) return finish(*file.verdict);
  result.realPath = file.realPath;
  const auto facts = types_.find(type);
  if (facts == types_.end()) {
    return finish(Left(VerdictKind::kRefusedSetup, "no setup folder " + type + "/ handles it"));
  }
  const TypeSetup& setup = *facts->second.setup;

  UniqueFd original(
      open(file.realPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat taken;
  if (!original.valid()) {
    return finish(errno == EACCES
                      ? Left(VerdictKind::kReadOnly, "permission denied")
                      : Left(VerdictKind::kBusy, "it changed during the run; left as it is"));
  }
  if (fstat(original.get(), &taken) != 0 || !S_ISREG(taken.st_mode) ||
      !SameFile(taken, file.info)) {
    return finish(Left(VerdictKind::kBusy, "it changed during the run; left as it is"));
  }
  {
    // Two names of one archive in this batch: the second waits for the first.
    const std::lock_guard<std::mutex> hold(heldMutex_);
    for (const auto& [device, inode] : held_) {
      if (device == taken.st_dev && inode == taken.st_ino) {
        result.busyHere = true;
        return finish(Left(VerdictKind::kBusy, "it is being processed under another name"));
      }
    }
    held_.emplace_back(taken.st_dev, taken.st_ino);
  }
  // The lock goes before the archive leaves held_, so no other job of this batch takes the
  // lock for another batch's.
  struct Release {
    ArchiveJobs& jobs;
    const struct stat& taken;
    UniqueFd& original;
    ino_t result = 0;  // the result too, from just before it is put in place
    ~Release() {
      original.Reset();
      const std::lock_guard<std::mutex> hold(jobs.heldMutex_);
      std::erase_if(jobs.held_, [&](const auto& held) {
        return held.first == taken.st_dev && (held.second == taken.st_ino || held.second == result);
      });
    }
  } release{*this, taken, original};
  // The lock is on the archive itself: another batch working on it holds it.
  // A moment's wait first: a program this batch is just starting holds a copy of every
  // descriptor until its exec closes them, the lock of a job that just ended among them.
  if (!settings_.dryRun) {
    bool locked = false;
    for (int tries = 0; tries < 20 && !(locked = flock(original.get(), LOCK_EX | LOCK_NB) == 0);
         ++tries) {
      usleep(10000);
    }
    if (!locked) return finish(Left(VerdictKind::kBusy, "another batch is processing it"));
  }
  if ((taken.st_mode & 0222) == 0 ||
      (geteuid() != 0 && faccessat(AT_FDCWD, file.realPath.c_str(), W_OK, AT_EACCESS) != 0)) {
    return finish(Left(VerdictKind::kReadOnly, "it may not be written"));
  }
  if (!settings_.force) {
    const std::lock_guard<std::mutex> hold(stateMutex_);
    if (const StateRecord* known = state_.Find(file.realPath, taken);
        known != nullptr &&
        (known->setupDigest == 0 || known->setupDigest == facts->second.setupDigest)) {
      return finish(known->outcome == StateOutcome::kDone
                        ? Left(VerdictKind::kUnchanged, "")
                        : Left(VerdictKind::kFailedBefore, "retried when it or its setup changes"));
    }
  }
  const auto recordAs = [&](StateOutcome what, const struct stat& info) {
    result.record = StateRecord{what, facts->second.setupDigest};
    result.recorded = info;
  };

  // The private link: the archiver sees only a plain name in a folder of the batch's own.
  std::string runFolder, folder, tmp;
  PrivateLink link;
  const std::string privateName = PrivateName(file.type);
  try {
    for (const bool own : {false, true}) {
      const std::string place =
          own ? DirectoryOf(file.realPath) : WorkPlace(file.realPath, taken.st_dev, area_);
      runFolder = work_.RunFolder(place);
      folder = work_.WorkerFolder(runFolder, worker, setup);
      tmp = WorkArea::WorkerTmp(runFolder, worker);
      const std::string target = folder + "/" + privateName;
      unlink(target.c_str());
      const std::string self = "/proc/self/fd/" + std::to_string(original.get());
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        link.Set(target);
        break;
      }
      if (errno != EXDEV || own) {
        return finish(Left(VerdictKind::kReadOnly,
                           std::string("cannot link it for the work: ") + std::strerror(errno)));
      }
    }
  } catch (const std::exception& error) {
    return finish(Left(VerdictKind::kRefusedSetup, error.what()));
  }

  const std::vector<std::string> environment = ChildEnvironment(tmp);
  std::unique_ptr<HawkletWorker>& hawklet = tools.hawklets[runFolder];
  if (!settings_.dryRun) {
    if (!hawklet)
      hawklet = std::make_unique<HawkletWorker>(settings_.hawklet, environment, settings_.limits);
    hawklet->StartEarly();  // its start-up goes on beside the listing and the delete
  }
  const Members before = ReadMembers(file.type, link.path());
  PlanInputs in;
  in.type = file.type;
  in.members = &before;
  in.deleteNames = &setup.deleteNames;
  in.adEntries = &setup.adEntries;
  in.ads = &knownAds_;
  const Decision decision = PlanArchive(in);
  if (decision.verdict) {
    if (!settings_.dryRun && decision.verdict->kind != VerdictKind::kPassedOver) {
      recordAs(IsFailure(decision.verdict->kind) ? StateOutcome::kFailed : StateOutcome::kDone,
               taken);
    }
    return finish(*decision.verdict);
  }
  const ArchiveWork& work = decision.work;
  DeleteCommands deletes = work.junk.empty() ? DeleteCommands{}
                                             : BuildDeleteCommands(file.type, setup.deleteCommand,
                                                                   privateName, work.junk);
  // zip writes into an archive that has a second link: its delete writes a new file instead,
  // and where there is no delete (or more than one line of it) the link becomes a copy.
  const bool inPlace = WritesInPlaceWhenLinked(file.type);
  const bool deleteToNew = inPlace && deletes.lines.size() == 1 && deletes.refused.empty();
  if (deleteToNew) {
    deletes = BuildDeleteCommands(file.type, setup.deleteCommand + " --out " + kNewName,
                                  privateName, work.junk);
  }
  if (!deletes.refused.empty()) {
    recordAs(StateOutcome::kFailed, taken);
    return finish(Left(
        VerdictKind::kArchiverFailed,
        deletes.refused.front().path + ": " + deletes.refused.front().why + "; left as it is"));
  }
  if (settings_.dryRun) {
    Plan plan{path, type, setup.folder, deletes.lines};
    for (const std::string& entry : work.freeEntries) {
      plan.commands.push_back(
          hawklet::BuildCommandLine(setup.addCommand, privateName, entry) +
          (work.freeEntries.size() > 1 ? "  (one of these, chosen at random)" : ""));
    }
    result.planned = std::move(plan);
    return finish({});
  }

  if (inPlace && !deleteToNew) {
    const std::string copy = folder + "/" + kNewName;
    unlink(copy.c_str());
    if (!CopyInto(original.get(), copy) || rename(copy.c_str(), link.path().c_str()) != 0) {
      const std::string why = std::strerror(errno);
      unlink(copy.c_str());
      return finish(Left(VerdictKind::kArchiverFailed, "cannot copy it for the work: " + why));
    }
  }
  for (std::size_t n = 0; n < deletes.lines.size(); ++n) {
    // A delete command of plain words starts without a shell, its standard output on
    // /dev/null as the line's discard would put it.
    const ChildEnd end =
        n < deletes.arguments.size()
            ? RunChild({deletes.arguments[n].front(), deletes.arguments[n], environment, folder},
                       settings_.limits, running)
            : RunChild({"/bin/sh", {"sh", "-c", deletes.lines[n]}, environment, folder},
                       settings_.limits, running);
    if (auto verdict = Ended(ProgramOf(setup.deleteCommand), end, settings_.limits)) {
      recordAs(StateOutcome::kFailed, taken);
      return finish(*verdict);
    }
  }
  if (deleteToNew) {
    const std::string made = folder + "/" + kNewName;
    struct stat info;
    if (lstat(made.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        rename(made.c_str(), link.path().c_str()) != 0) {
      recordAs(StateOutcome::kFailed, taken);
      return finish(Left(VerdictKind::kArchiverFailed, "zip left no result of its delete"));
    }
  }
  if (work.addAd) {
    try {
      WriteEntries(folder, work.freeEntries);
    } catch (const std::exception& error) {
      return finish(Left(VerdictKind::kRefusedSetup, error.what()));
    }
    const ChildEnd end = hawklet->Run(folder, privateName, running);
    if (auto verdict = HawkletEnded(end, settings_.limits)) {
      if (verdict->kind != VerdictKind::kInterrupted) recordAs(StateOutcome::kFailed, taken);
      return finish(*verdict);
    }
  }

  // The original must be as it was taken: an archiver that wrote it in place would show here.
  struct stat now;
  if (fstat(original.get(), &now) != 0 || !SameFile(now, taken)) {
    return finish(Left(VerdictKind::kArchiverFailed, "the archiver wrote the archive in place"));
  }
  UniqueFd made(open(link.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat madeInfo;
  if (!made.valid() || fstat(made.get(), &madeInfo) != 0 || !S_ISREG(madeInfo.st_mode)) {
    recordAs(StateOutcome::kFailed, taken);
    return finish(
        Left(VerdictKind::kArchiverFailed, "the archiver left no plain file under its name"));
  }
  if (madeInfo.st_ino == taken.st_ino) {
    recordAs(StateOutcome::kFailed, taken);
    return finish(Left(VerdictKind::kArchiverFailed, "the archive is unchanged"));
  }
  const Members after = ReadMembers(file.type, link.path());
  const Verdict checked = CheckResult(before, after, work, facts->second.ad);
  if (checked.kind != VerdictKind::kDone) {
    recordAs(StateOutcome::kFailed, taken);
    return finish(checked);
  }

  // Put back: only over the file that was taken, by an exchange that leaves the original
  // under the private name, where it can be told apart and put back in its turn.
  if (!TakeOver(made.get(), taken, settings_.touch) && !chownNoted_.exchange(true)) {
    result.note =
        "cannot give processed archives back their owners (no CAP_CHOWN); they keep "
        "their groups and modes";
  }
  struct stat publicNow;
  if (lstat(file.realPath.c_str(), &publicNow) != 0 || !S_ISREG(publicNow.st_mode) ||
      !SameFile(publicNow, taken)) {
    return finish(Left(VerdictKind::kBusy, "it changed during the run; left as it is"));
  }
  {
    // A name of the archive met from now on finds the result: it waits for this job's record.
    const std::lock_guard<std::mutex> hold(heldMutex_);
    held_.emplace_back(madeInfo.st_dev, madeInfo.st_ino);
    release.result = madeInfo.st_ino;
  }
  bool exchanged = renameat2(AT_FDCWD, link.path().c_str(), AT_FDCWD, file.realPath.c_str(),
                             RENAME_EXCHANGE) == 0;
  if (!exchanged && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the exchange: the check above has to do.
    if (rename(link.path().c_str(), file.realPath.c_str()) != 0) {
      return finish(Left(VerdictKind::kArchiverFailed,
                         std::string("cannot put the result in place: ") + std::strerror(errno)));
    }
  } else if (!exchanged) {
    return finish(Left(VerdictKind::kArchiverFailed,
                       std::string("cannot put the result in place: ") + std::strerror(errno)));
  } else {
    struct stat swapped;
    if (lstat(link.path().c_str(), &swapped) != 0 || swapped.st_ino != taken.st_ino) {
      // Someone put another file under the name in that instant: it goes back.
      renameat2(AT_FDCWD, link.path().c_str(), AT_FDCWD, file.realPath.c_str(), RENAME_EXCHANGE);
      return finish(Left(VerdictKind::kBusy, "it changed during the run; left as it is"));
    }
  }
  link.Remove();
  fstat(made.get(), &madeInfo);
  recordAs(StateOutcome::kDone, madeInfo);
  return finish({VerdictKind::kDone, 0, ""});
}

}  // namespace hawklet::batch
