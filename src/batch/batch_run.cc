#include "batch/batch_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "batch/listing.h"
#include "batch/signal_pipe.h"
#include "batch/watcher.h"

namespace hawklet::batch {
namespace {

std::string DirectoryOf(const std::string& realPath) {
  const std::size_t slash = realPath.rfind('/');
  return slash == 0 ? "/" : realPath.substr(0, slash);
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Changed(const struct stat& before, const struct stat& after) {
  return before.st_ino != after.st_ino || before.st_size != after.st_size ||
         !SameTime(before.st_mtim, after.st_mtim) || !SameTime(before.st_ctim, after.st_ctim);
}

// The archiver may have written a new file: it gets the old one's mode, owner and times
// back, as a board lists its files by date. The name is opened without following a link and
// changed through that descriptor only, so nothing swapped in under the name is touched.
void KeepModeAndTimes(const std::string& path, const struct stat& before, bool touch) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat after;
  if (fstat(fd, &after) == 0 && S_ISREG(after.st_mode) && after.st_dev == before.st_dev) {
    if ((after.st_mode & 07777) != (before.st_mode & 07777)) fchmod(fd, before.st_mode & 07777);
    if (after.st_uid != before.st_uid || after.st_gid != before.st_gid) {
      [[maybe_unused]] const int ignored = fchown(fd, before.st_uid, before.st_gid);
    }
    if (!touch) {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      futimens(fd, times);
    }
  }
  close(fd);
}

// The name still holds the file that was classified: not a link, the same file.
bool StillTheSame(const std::string& path, const struct stat& classified) {
  struct stat now;
  return lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
         now.st_dev == classified.st_dev && now.st_ino == classified.st_ino;
}

bool IsEncryptionProblem(const std::string& problem) {
  std::string lower = problem;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find("encrypt") != std::string::npos ||
         lower.find("passphrase") != std::string::npos ||
         lower.find("password") != std::string::npos;
}

}  // namespace

Batch::Batch(const BatchSettings& settings, const std::map<std::string, TypeSetup>& setups,
             const Area& area, StateFile& state, WorkerFolders& workers, Reporter& reporter)
    : settings_(settings),
      setups_(setups),
      area_(area),
      state_(state),
      workers_(workers),
      reporter_(reporter) {}

void Batch::Report(const std::string& path, const std::string& type, const Verdict& verdict,
                   std::chrono::steady_clock::time_point start, bool watching) {
  // A watched directory sees the batch's own work (temporary files gone, an archive just
  // processed arriving again); none of that is news.
  if (watching && (verdict.kind == VerdictKind::kUnchanged ||
                   (verdict.kind == VerdictKind::kNotArchive && verdict.detail == "missing"))) {
    return;
  }
  ++summary_.counts[static_cast<std::size_t>(verdict.kind)];
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reporter_.Finished({path, type, verdict, seconds});
}

int Batch::FreeWorker() const {
  for (int worker = 0;; ++worker) {
    bool taken = false;
    for (const auto& job : running_) taken = taken || job->worker == worker;
    if (!taken) return worker;
  }
}

void Batch::Begin(const std::string& path, bool named, bool watching) {
  const auto start = std::chrono::steady_clock::now();
  // The same archive again (an upload seen while the archiver replaces it, a link in the
  // area) waits for the run on it to end, and is then found done. It is looked for before
  // the file is, as the run may be replacing it just now.
  const std::string leadsTo = LeadsTo(path);
  for (const auto* jobs : {&running_, &finished_}) {
    for (const auto& other : *jobs) {
      if (!leadsTo.empty() && other->file.realPath == leadsTo) {
        again_.push_back({path, named});
        return;
      }
    }
  }
  auto job = std::make_unique<Job>();
  job->path = path;
  job->start = start;
  job->file = Classify(path, named, area_, detector_, beside_);
  Classification& file = job->file;
  const std::string type = TypeName(file.type);
  if (file.verdict) return Report(path, type, *file.verdict, start, watching);
  for (const auto* jobs : {&running_, &finished_}) {
    for (const auto& other : *jobs) {
      if (other->file.realPath == file.realPath) {
        again_.push_back({path, named});
        return;
      }
    }
  }

  const auto setup = setups_.find(type);
  if (setup == setups_.end()) {
    return Report(path, type,
                  {VerdictKind::kRefusedSetup, 0, "no setup folder " + type + "/ for this type"},
                  start, watching);
  }
  job->setup = &setup->second;
  const std::string archiveName = LinkedArchiveName(BaseName(file.realPath));
  std::vector<SetupProblem> tooLong;
  CheckCommandLengths(setup->second, archiveName, tooLong);
  if (!tooLong.empty()) {
    return Report(path, type, {VerdictKind::kRefusedSetup, 0, tooLong.front().Text()}, start,
                  watching);
  }
  if ((file.info.st_mode & 0222) == 0) {
    return Report(path, type, {VerdictKind::kReadOnly, 0, "no one may write it"}, start, watching);
  }
  if (!settings_.dryRun && !job->lock.TryAcquire(settings_.lockDirectory, file.realPath)) {
    if (watching) {
      again_.push_back({path, named});
      return;
    }
    return Report(path, type, {VerdictKind::kBusy, 0, "another batch is processing it"}, start,
                  watching);
  }
  if (!settings_.force && state_.MayKnow(file.realPath, file.info)) {
    const auto digest = HashFile(file.realPath);
    if (digest && state_.Knows(file.realPath, file.info, *digest)) {
      return Report(path, type, {VerdictKind::kUnchanged, 0, ""}, start, watching);
    }
  }
  if (CanList(file.type)) {
    const Listing listing = ListArchive(file.type, file.realPath);
    if (!listing.readable) {
      const bool encrypted = listing.encrypted || IsEncryptionProblem(listing.problem);
      return Report(
          path, type,
          {encrypted ? VerdictKind::kEncrypted : VerdictKind::kDamaged, 0, listing.problem}, start,
          watching);
    }
    // 7-Zip packs members in blocks that cannot be rewritten without the password: the
    // delete would fail (asking for it on a closed input) while the add went in.
    if (listing.encrypted && (file.type == ArchiveType::k7z || file.type == ArchiveType::kRar)) {
      return Report(path, type,
                    {VerdictKind::kEncrypted, 0,
                     "its members are encrypted; nothing can be deleted without the password"},
                    start, watching);
    }
    if (const int ads = CountNamed(listing, setup->second.adEntries); ads > 0) {
      if (!settings_.dryRun) {
        if (const auto digest = HashFile(file.realPath)) {
          state_.Record(file.realPath, file.info, *digest);
        }
      }
      return Report(path, type, {VerdictKind::kAlreadyDone, 0, "it holds an ad entry"}, start,
                    watching);
    }
  }
  if (settings_.dryRun) {
    ++summary_.planned;
    reporter_.Planned({path, type,
                       setup->second.folder + " (a = " + DirectoryOf(file.realPath) + ")",
                       PlannedCommands(setup->second, archiveName)});
    return;
  }

  try {
    job->worker = FreeWorker();
    const std::string folder = workers_.Prepare(job->worker, setup->second);
    workers_.Link(folder, DirectoryOf(file.realPath));
    job->log = folder + "/../run.log";
    if (file.type == ArchiveType::kLha) {
      const std::string& real = file.realPath;
      const std::size_t dot = real.rfind('.');
      const std::string backup =
          (dot != std::string::npos && dot > real.rfind('/') ? real.substr(0, dot) : real) + ".bak";
      struct stat existing;
      if (lstat(backup.c_str(), &existing) != 0) job->backup = backup;
    }
    // Looked at again just before the archiver is given the name: a file swapped for a link
    // since it was classified would have the archiver write wherever the link leads.
    if (!StillTheSame(file.realPath, file.info)) {
      return Report(path, type, {VerdictKind::kBusy, 0, "it changed during the run; left as it is"},
                    start, watching);
    }
    job->pid = StartHawklet(settings_.hawklet, folder, archiveName, job->log);
  } catch (const std::exception& error) {
    return Report(path, type, {VerdictKind::kRefusedSetup, 0, error.what()}, start, watching);
  }
  running_.push_back(std::move(job));
}

Verdict Batch::Check(Job& job, const struct stat& after, Verdict verdict) {
  const TypeSetup& setup = *job.setup;
  const std::string& complaints = job.complaints;
  if (verdict.kind != VerdictKind::kDone) {
    if (verdict.detail.empty()) verdict.detail = complaints;
    return verdict;
  }
  const auto failed = [&](const std::string& why) {
    return Verdict{VerdictKind::kArchiverFailed, 0,
                   complaints.empty() ? why : why + " (" + complaints + ")"};
  };
  if (!Changed(job.file.info, after)) return failed("the archive is unchanged");
  if (!CanList(job.file.type)) {
    return {VerdictKind::kDoneUnverified, 0,
            std::string(TypeName(job.file.type)) + " archives cannot be listed here"};
  }
  const Listing listing = ListArchive(job.file.type, job.file.realPath);
  if (!listing.readable) return failed("it cannot be read now: " + listing.problem);
  if (const std::string left = FirstMatching(listing, setup.deleteNames); !left.empty()) {
    return failed(left + " is still in it");
  }
  const int ads = CountNamed(listing, setup.adEntries);
  if (ads == 0) return failed("the ad is not in it");
  if (ads > 1) return failed(std::to_string(ads) + " ad entries are in it");
  return verdict;
}

void Batch::Finish(Job& job, int waitStatus) {
  Verdict verdict = VerdictFromStatus(waitStatus);
  // lha (jlha) leaves the archive as it was under STEM.bak beside it; one it made is removed.
  if (!job.backup.empty()) {
    struct stat backup;
    if (lstat(job.backup.c_str(), &backup) == 0 && S_ISREG(backup.st_mode))
      unlink(job.backup.c_str());
  }
  struct stat after;
  if (lstat(job.file.realPath.c_str(), &after) != 0) {
    verdict = {VerdictKind::kArchiverFailed, 0, "the archive is gone"};
  } else if (!S_ISREG(after.st_mode) || after.st_dev != job.file.info.st_dev) {
    // The archiver leaves a new file of the name, never a link or anything else: what is
    // there now was put there by someone else, and is not touched.
    verdict = {VerdictKind::kBusy, 0, "it changed during the run; left as it is"};
  } else {
    verdict = Check(job, after, verdict);
    KeepModeAndTimes(job.file.realPath, job.file.info, settings_.touch);
    if (verdict.kind == VerdictKind::kDone || verdict.kind == VerdictKind::kDoneUnverified) {
      const auto digest = HashFile(job.file.realPath);
      if (digest && lstat(job.file.realPath.c_str(), &after) == 0 && S_ISREG(after.st_mode) &&
          !state_.Record(job.file.realPath, after, *digest)) {
        reporter_.Note("cannot write the state file " + state_.path());
      }
    }
  }
  job.lock.Release();
  Report(job.path, TypeName(job.file.type), verdict, job.start, false);
}

void Batch::ReapFinished() {
  for (std::size_t i = 0; i < running_.size();) {
    int status = 0;
    const pid_t done = waitpid(running_[i]->pid, &status, WNOHANG);
    if (done == running_[i]->pid) {
      // The log is read now: the worker's folder is free for the next archive at once, and
      // the result is checked while that one runs.
      running_[i]->waitStatus = status;
      running_[i]->complaints = LogComplaints(running_[i]->log);
      finished_.push_back(std::move(running_[i]));
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Batch::FinishEnded() {
  for (auto& job : finished_) Finish(*job, job->waitStatus);
  finished_.clear();
}

Summary Batch::Run(const NameList* names, Watcher* watcher) {
  const auto start = std::chrono::steady_clock::now();
  SignalPipe signals;
  std::size_t next = 0;
  std::deque<std::string> arrived;
  std::deque<std::pair<std::string, bool>> retry;
  constexpr std::chrono::milliseconds kRetryEvery{500};
  auto nextRetry = std::chrono::steady_clock::now();
  const int jobs = std::max(settings_.jobs, 1);
  if (names != nullptr) reporter_.Expect(names->size());

  for (;;) {
    while (summary_.stoppedBy == 0 && static_cast<int>(running_.size()) < jobs) {
      if (!retry.empty()) {
        const auto [path, named] = retry.front();
        retry.pop_front();
        Begin(path, named, watcher != nullptr && !named);
      } else if (names != nullptr && next < names->size()) {
        Begin(std::string(names->Name(next)), names->Named(next), false);
        ++next;
      } else if (!arrived.empty()) {
        const std::string path = arrived.front();
        arrived.pop_front();
        // Only names that claim an archive: an archiver's own temporary files are not uploads.
        if (TypeFromName(BaseName(path)) != ArchiveType::kNone) Begin(path, false, true);
      } else {
        break;
      }
    }
    const bool ended = !finished_.empty();
    FinishEnded();
    // What waited for a run on the same archive is looked at again once a run is checked, or
    // after a while for one another batch holds; never at once, or the loop would spin on it.
    const auto now = std::chrono::steady_clock::now();
    if (!again_.empty() && (ended || now >= nextRetry)) {
      for (auto& waiting : again_) retry.push_back(std::move(waiting));
      again_.clear();
      nextRetry = now + kRetryEvery;
    }
    const bool more =
        (names != nullptr && next < names->size()) || !arrived.empty() || !retry.empty();
    if (running_.empty() && (summary_.stoppedBy != 0 || (!more && watcher == nullptr))) break;

    pollfd waits[2] = {{signals.fd(), POLLIN, 0}, {watcher ? watcher->fd() : -1, POLLIN, 0}};
    // With workers free and names waiting the loop goes straight on; else it sleeps.
    const bool idle = static_cast<int>(running_.size()) >= jobs || !more;
    int timeout = idle ? -1 : 0;
    if (idle && !again_.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextRetry - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, kRetryEvery.count()));
    }
    // An upload waiting for its quiet interval to pass wakes the loop when it may be complete.
    if (const auto due = watcher != nullptr && idle ? watcher->NextDue(now) : std::nullopt) {
      const int wait = static_cast<int>(std::min<long long>(due->count(), 60'000));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    if (poll(waits, watcher ? 2 : 1, timeout) < 0 && errno != EINTR) break;
    for (int signal : signals.Drain()) {
      if (signal == SIGCHLD) continue;
      if (summary_.stoppedBy == 0) {
        summary_.stoppedBy = signal;
        reporter_.Note("stopping: the running archives are let end (" +
                       std::to_string(running_.size()) + "); again to stop them at once");
      } else {
        // Passed on to each hawklet, which puts its master ad file back as it ends.
        for (const auto& job : running_) kill(-job->pid, signal);
      }
    }
    ReapFinished();
    if (watcher != nullptr) {
      watcher->Read();
      for (std::string& path : watcher->TakeComplete()) arrived.push_back(std::move(path));
    }
  }
  if (names != nullptr) summary_.notStarted = names->size() - next;
  summary_.notStarted += arrived.size() + retry.size() + again_.size();
  summary_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary_;
}

}  // namespace hawklet::batch
