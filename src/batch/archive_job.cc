#include "batch/archive_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "archive/delete_arguments.h"
#include "archive/digest.h"
#include "base/file_descriptor.h"
#include "base/file_identity.h"
#include "batch/batch_error.h"
#include "batch/child_verdict.h"
#include "batch/plan.h"
#include "batch/result_check.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::BuildDeleteCommands;
using archive::DeleteCommands;
using archive::Digest64;
using archive::ListingBounds;
using archive::Members;
using archive::ReadMembers;
using archive::TypeName;
using archive::UsualExtension;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kChangedDuringRun = "it changed during the run; left as it is";

// zip writes its result into the archive itself when the archive has a second link.
bool WritesInPlaceWhenLinked(ArchiveType type) { return type == ArchiveType::kZip; }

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
// for the steps after it, and what it holds is let go when the job goes. What it runs goes
// through the runner, what it does to files through the file side.
class ArchiveJobs::Job {
 public:
  Job(ArchiveJobs& jobs, const std::string& path, bool named, WorkerTools& tools,
      ArchiverRunner& runner, JobFiles& files)
      : jobs_(jobs),
        settings_(jobs.settings_),
        path_(path),
        named_(named),
        tools_(tools),
        runner_(runner),
        files_(files),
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
  std::optional<Verdict> Decide();
  std::optional<Verdict> BuildDeletes();
  std::optional<Verdict> CopyForWork();
  std::optional<Verdict> RunDeletes();
  std::optional<Verdict> TakeDeleteResult();
  std::optional<Verdict> AddAd();
  bool BoardAsked() const;
  std::optional<Verdict> BoardStep();
  std::optional<Verdict> BoardEnded();
  std::optional<Verdict> CheckMade();
  Verdict PutBack();
  ListingBounds Bounds(std::uint64_t moreMembers) const;
  void RecordAs(StateOutcome what, const struct stat& info);
  bool KnownToFail(const Verdict& verdict);
  JobResult Finish(const Verdict& verdict);

  ArchiveJobs& jobs_;
  const JobSettings& settings_;
  const std::string& path_;
  const bool named_;
  WorkerTools& tools_;
  ArchiverRunner& runner_;
  JobFiles& files_;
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
  WorkPlace place_;      // the archive's private folder in the area and its name there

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
  files_.Remove();
  if (locked_) files_.Unlock(taken_);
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
  if (auto verdict = LinkForWork()) return *verdict;
  if (auto verdict = Decide()) return *verdict;
  if (auto verdict = CopyForWork()) return *verdict;
  if (auto verdict = RunDeletes()) return *verdict;
  if (auto verdict = TakeDeleteResult()) return *verdict;
  if (auto verdict = AddAd()) return *verdict;
  if (auto verdict = BoardStep()) return *verdict;
  // A runner that ran nothing has made nothing to check: what it would have run is the job's
  // outcome.
  if (const std::vector<std::string>* would = runner_.WouldRun()) {
    result_.dryRun = DryRunCommands{path_, type_, setup_->folder, *would};
    return {};
  }
  if (auto verdict = BoardEnded()) return *verdict;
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

// The batch's lock on the archive: another batch may be working on it.
std::optional<Verdict> ArchiveJobs::Job::Lock() {
  try {
    locked_ = files_.Lock(taken_);
  } catch (const BatchError& error) {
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

// The private link, and the runner readied for the work on it.
std::optional<Verdict> ArchiveJobs::Job::LinkForWork() {
  if (auto verdict =
          files_.LinkForWork(file_, original_.get(), taken_, PrivateName(file_.type), place_)) {
    return verdict;
  }
  return runner_.Prepare(place_, *facts_, file_.type);
}

ListingBounds ArchiveJobs::Job::Bounds(std::uint64_t moreMembers) const {
  ListingBounds bounds = settings_.listing;
  bounds.cancel = &runner_.cancel();
  bounds.members += moreMembers;
  if (moreMembers > 0) bounds.nameBytes += 4096;
  return bounds;
}

// What the listing says is to be done.
std::optional<Verdict> ArchiveJobs::Job::Decide() {
  before_ = ReadMembers(file_.type, original_.get(), place_.path, Bounds(0));
  // A listing the batch stopped, having passed a signal on to 7zz, tells nothing of the
  // archive: nothing is recorded.
  if (auto stopped = ListingStopped(before_.readable, runner_.cancel().PassedOn())) return stopped;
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
    if (decision_.verdict->kind != VerdictKind::kPassedOver) {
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
                               : BuildDeleteCommands(file_.type, setup_->deleteCommand, place_.name,
                                                     work.junkNames);
  // zip writes into an archive that has a second link: its delete writes a new file instead,
  // and where there is no delete (or more than one line of it) the link becomes a copy.
  inPlace_ = WritesInPlaceWhenLinked(file_.type);
  deleteToNew_ = inPlace_ && deletes_.lines.size() == 1 && deletes_.refused.empty();
  if (deleteToNew_) {
    deletes_ = BuildDeleteCommands(file_.type, setup_->deleteCommand + " --out " + kNewName,
                                   place_.name, work.junkNames);
  }
  if (!deletes_.refused.empty()) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, deletes_.refused.front().path + ": " +
                                                  deletes_.refused.front().why + "; left as it is");
  }
  return std::nullopt;
}

// The link becomes a copy where the archiver would write through it into the original.
std::optional<Verdict> ArchiveJobs::Job::CopyForWork() {
  if (!inPlace_ || deleteToNew_) return std::nullopt;
  return files_.CopyForWork(place_, original_.get());
}

// The deletes of the junk, one command line after another.
std::optional<Verdict> ArchiveJobs::Job::RunDeletes() {
  const std::string program = setup_->deleteCommand.substr(0, setup_->deleteCommand.find(' '));
  for (std::size_t n = 0; n < deletes_.lines.size(); ++n) {
    const ChildEnd end = runner_.RunDelete(
        deletes_.lines[n], n < deletes_.arguments.size() ? &deletes_.arguments[n] : nullptr);
    if (auto verdict =
            DeleteEnded(program, file_.type, end, settings_.limits, runner_.cancel().PassedOn())) {
      if (verdict->kind != VerdictKind::kInterrupted) RecordAs(StateOutcome::kFailed, taken_);
      return verdict;
    }
  }
  return std::nullopt;
}

// zip's delete wrote a new file: it takes the private name.
std::optional<Verdict> ArchiveJobs::Job::TakeDeleteResult() {
  if (!deleteToNew_ || files_.TakeDeleteResult(place_)) return std::nullopt;
  RecordAs(StateOutcome::kFailed, taken_);
  return Left(VerdictKind::kArchiverFailed, "zip left no result of its delete");
}

// The add by hawklet, of one of the free entries.
std::optional<Verdict> ArchiveJobs::Job::AddAd() {
  if (!decision_.work.addAd) return std::nullopt;
  ChildEnd end;
  try {
    end = runner_.RunAdd(decision_.work.freeEntries);
  } catch (const BatchError& error) {
    return Left(VerdictKind::kRefusedSetup, error.what());
  }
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
  UniqueFd archive = files_.Open(place_);
  struct stat now;
  if (!archive.valid() || fstat(archive.get(), &now) != 0) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "the archiver left nothing under its name");
  }
  if (now.st_dev == taken_.st_dev && now.st_ino == taken_.st_ino) {
    if (auto verdict = files_.CopyForWork(place_, original_.get())) return verdict;
    archive = files_.Open(place_);
  }
  const Members members =
      archive.valid() ? ReadMembers(file_.type, archive.get(), place_.path, Bounds(1)) : Members{};
  if (!members.readable) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed,
                "the archive cannot be listed for the board's texts: " + members.problem);
  }
  BoardWorkInputs in;
  in.type = file_.type;
  in.board = &setup_->board;
  in.addCommand = setup_->addCommand;
  in.folder = place_.fd;
  in.archive = place_.name;
  in.archiveFd = place_.readFd;
  in.members = &members;
  in.earlierComments = jobs_.boardTexts_.comments;
  in.earlierDizBlocks = jobs_.boardTexts_.dizBlocks;
  board_ = runner_.RunBoard(in);
  return std::nullopt;
}

// What the board's work came to: a failure, or all there was to do and nothing to change.
std::optional<Verdict> ArchiveJobs::Job::BoardEnded() {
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
  made_ = files_.Open(place_);
  if (!made_.valid() || fstat(made_.get(), &madeInfo_) != 0 || !S_ISREG(madeInfo_.st_mode)) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "the archiver left no plain file under its name");
  }
  if (madeInfo_.st_ino == taken_.st_ino) {
    RecordAs(StateOutcome::kFailed, taken_);
    return Left(VerdictKind::kArchiverFailed, "the archive is unchanged");
  }
  // The result holds the ad and perhaps a FILE_ID.DIZ beside what the original's listing held.
  const Members after = ReadMembers(file_.type, made_.get(), place_.path, Bounds(2));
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
// under the private name, where it can be told apart and put back in its turn.
Verdict ArchiveJobs::Job::PutBack() {
  struct stat publicNow;
  if (fstatat(file_.folder.get(), file_.name.c_str(), &publicNow, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(publicNow.st_mode) || !SameFile(publicNow, taken_)) {
    return Left(VerdictKind::kBusy, kChangedDuringRun);
  }
  // The owner and mode go to the result only now, through its own descriptor.
  if (!files_.TakeOver(made_.get(), taken_, settings_.touch) && !jobs_.chownNoted_.exchange(true)) {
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
  if (auto verdict = files_.PutInPlace(place_, file_, taken_)) return *verdict;
  files_.Remove();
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
  if (result_.record) {
    if (!files_.Record(result_.realPath, result_.recorded, *result_.record)) {
      result_.note = "cannot write the state file " + jobs_.state_.path();
    }
  }
  result_.outcome.verdict = verdict;
  result_.outcome.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  return result_;
}

JobResult ArchiveJobs::Process(const std::string& path, bool named, int worker, WorkerTools& tools,
                               CancelHandle& cancel) {
  // A dry run's runner and file side run nothing and write nothing.
  if (settings_.dryRun) {
    DryArchiverRunner runner(cancel);
    LookOnlyJobFiles files;
    return Process(path, named, tools, runner, files);
  }
  ChildArchiverRunner runner(settings_, work_, worker, tools, cancel);
  AreaJobFiles files(area_, areaFolders_, state_, worker);
  return Process(path, named, tools, runner, files);
}

JobResult ArchiveJobs::Process(const std::string& path, bool named, WorkerTools& tools,
                               ArchiverRunner& runner, JobFiles& files) {
  // A file that was another by the time it was opened is looked at once more: a result this
  // batch put back under another name of it in between is then found with its record.
  for (int look = 0;; ++look) {
    Job job(*this, path, named, tools, runner, files);
    JobResult result = job.Run();
    if (look > 0 || !job.ChangedSinceLooked()) return result;
  }
}

}  // namespace hawklet::batch
