// hawklet-batch: processes a whole file area of archives with hawklet, several at once, one
// setup folder a type, with a verdict for every archive.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "batch/ad_record.h"
#include "batch/archive_job.h"
#include "batch/batch_error.h"
#include "batch/batch_run.h"
#include "batch/board_work.h"
#include "batch/options.h"
#include "batch/setup_check.h"
#include "batch/setup_root.h"
#include "batch/watcher.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::kNameBytesAMember;
using archive::TypeNamed;

namespace {

// What the command line gives to work on: the archives named and found, the file area they
// lie in, and the directories that could not be read.
struct Targets {
  NameList names;
  Area area;
  std::vector<std::string> unreadable;
};

Targets ReadTargets(const Options& o, const OwnDirectories& others) {
  Targets targets;
  bool readStandardInput = false;
  for (const std::string& path : o.paths) {
    if (path == "-") {
      if (!readStandardInput) ReadNames(STDIN_FILENO, o.nulSeparated, targets.names);
      readStandardInput = true;
    } else {
      AddPath(path, o.recursive, targets.names, targets.area, targets.unreadable, others);
    }
  }
  std::string why;
  if (!o.watch.empty() && !targets.area.AddRoot(o.watch, &why))
    targets.unreadable.push_back(why.empty() ? o.watch : o.watch + ": " + why);
  // Handed out and reported in the order of their names, so two nights' logs compare.
  targets.names.Sort();
  return targets;
}

// Throws BatchError when --memory reads as no size.
JobSettings MakeSettings(const Options& o, const std::string& hawklet, int jobs) {
  JobSettings settings;
  settings.force = o.force;
  settings.touch = o.touch;
  settings.dryRun = o.dryRun;
  settings.hawklet = hawklet;
  settings.limits.time = std::chrono::milliseconds(static_cast<long long>(o.timeout * 1000));
  if (o.memory.empty()) {
    // The machine's memory shared among the jobs, so all of them at once still fit.
    const auto memory = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    settings.limits.dataBytes =
        std::max<std::uint64_t>(memory / static_cast<unsigned>(jobs), 256u << 20);
  } else if (const auto bytes = ParseSize(o.memory)) {
    settings.limits.dataBytes = *bytes;
  } else {
    throw BatchError("--memory " + o.memory + ": give it as 512M or 2G");
  }
  // 7zz, where it lists an archive, runs under the archivers' limits.
  settings.listing.lister = settings.limits;
  if (o.mostMembers != 0) {
    settings.listing.members = o.mostMembers;
    settings.listing.nameBytes = o.mostMembers * kNameBytesAMember;
  }
  return settings;
}

std::unique_ptr<Reporter> MakeReporter(const Options& o) {
  if (isatty(STDOUT_FILENO) && o.watch.empty() && !o.json)
    return MakeTerminalReporter(STDOUT_FILENO, o.all);
  return MakeOrderedReporter(o.json ? MakeJsonReporter(STDOUT_FILENO)
                                    : MakePlainReporter(STDOUT_FILENO, o.all));
}

std::unique_ptr<Watcher> MakeWatcher(const Options& o, Reporter& reporter,
                                     const AreaFolders& areaFolders, const OwnDirectories& others) {
  if (o.watch.empty()) return nullptr;
  const auto settle =
      std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(o.settleSeconds));
  return std::make_unique<Watcher>(
      std::vector<std::string>{o.watch}, o.recursive, settle,
      [&](const std::string& note) { reporter.Note(note); },
      [&areaFolders, others](const struct stat& info) {
        return areaFolders.Holds(info) || others.Holds(info);
      });
}

// Every hawklet ends at once, beside what is left to do, not one after another.
void EndHawklets(const std::vector<std::unique_ptr<WorkerTools>>& tools) {
  for (const auto& own : tools) {
    for (const auto& [folder, hawklet] : own->hawklets) {
      if (hawklet) hawklet->EndInput();
    }
  }
}

int ExitStatus(const Summary& summary, bool watching, bool allRead) {
  // Watching ends only by a signal: that is its clean stop, whatever failed before (the
  // verdicts say that), so a service manager does not take every stop for a failure.
  if (watching) return summary.stoppedBy != 0 ? 0 : 1;
  if (summary.stoppedBy != 0) return 128 + summary.stoppedBy;
  return summary.Failures() > 0 || !allRead ? 1 : 0;
}

// What the batch runs with once every check before the first archive has passed.
struct Checked {
  std::string root;
  std::string image;  // the installed screen image, for types without one
  std::string statePath;
  std::string records;    // the runs' records and the batch's locks, beside the state file
  OwnDirectories others;  // the private folders of other runs alive now
  int jobs = 1;
  JobSettings settings;
  std::map<std::string, TypeFacts> types;
};

int RunBatch(const Options& o, const Checked& checked, const Targets& targets, Reporter& reporter) {
  std::vector<std::string> notes;
  StateFile state(checked.statePath, notes);
  for (const std::string& note : notes) reporter.Note(note);
  std::vector<std::string> recordNotes;
  AdRecord record(checked.root, recordNotes);
  for (const std::string& note : recordNotes) reporter.Note(note);
  std::vector<ContentFacts> ads = KnownAds(record, state, checked.types, o.dryRun, reporter);
  WorkArea work(checked.image);
  AreaFolders areaFolders(checked.records);
  ArchiveJobs archives(checked.settings, checked.types, targets.area, state, work, areaFolders);
  archives.SetKnownAds(std::move(ads));
  std::vector<std::pair<ArchiveType, const BoardSetup*>> boards;
  for (const auto& [type, facts] : checked.types) {
    boards.emplace_back(TypeNamed(type), &facts.setup->board);
  }
  archives.SetKnownBoardTexts(KnownTexts(checked.root, boards, o.dryRun,
                                         [&](const std::string& note) { reporter.Note(note); }));
  // Each worker thread tells types and reads directories with tools of its own.
  std::vector<std::unique_ptr<WorkerTools>> tools;
  for (int n = 0; n < checked.jobs; ++n) tools.push_back(std::make_unique<WorkerTools>());
  const JobRunner runner = [&](const std::string& path, bool named, int worker,
                               CancelHandle& cancel) {
    return archives.Process(path, named, worker, *tools[static_cast<std::size_t>(worker)], cancel);
  };
  const std::unique_ptr<Watcher> watcher = MakeWatcher(o, reporter, areaFolders, checked.others);
  Batch batch(checked.jobs, runner, reporter);
  const Summary summary = batch.Run(o.paths.empty() ? nullptr : &targets.names, watcher.get());
  EndHawklets(tools);
  if (!o.dryRun) state.CompactIfWorthIt();
  // The run folder is left for the next batch before the summary goes out, as a reader gone
  // meanwhile (`| head`) ends the batch at that write.
  work.Close();
  areaFolders.Close();
  reporter.Summarize(summary);
  return ExitStatus(summary, watcher != nullptr, targets.unreadable.empty());
}

// The mode the command line asks for: --init, --ads, --check, or a batch. What stops it is
// thrown, as BatchError, to Main.
int RunMode(int argc, const char* const* argv) {
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (parsed.exitNow) return *parsed.exitNow;
  const Options& o = parsed.options;
  const InstalledFiles installed = FindInstalledFiles();
  if (!o.init.empty()) return Init(o.init, installed);

  const std::string root = FindSetupRoot(o.setup);
  if (o.ads) return Ads(o, root);
  std::vector<SetupProblem> problems;
  const std::map<std::string, TypeSetup> setups = LoadSetupRoot(root, problems);
  const std::string namedState = o.state.empty() ? root + "/hawklet-batch.state" : o.state;
  std::string unsafe;
  const std::optional<std::string> safeState = SafeStatePath(namedState, unsafe);
  if (!safeState) problems.push_back({"the state file " + namedState, unsafe});
  const std::string statePath = safeState.value_or(namedState);
  // Beside the state file, out of the area: the setup copies hawklet reads, the runs' records
  // and the batch's locks.
  const std::string records = statePath + ".work";
  // What a killed run left in the area goes before the walk; a dry run only reads the records.
  OwnDirectories others =
      safeState ? AreaFolders::OthersAndTidy(records, !o.dryRun && !o.check) : OwnDirectories{};
  if (safeState) {
    others.madeSince = [records](const struct stat& info) {
      return AreaFolders::OthersAndTidy(records, false).Holds(info);
    };
  }
  const Targets targets = ReadTargets(o, others);
  const std::string hawklet = o.hawklet.empty() ? installed.hawklet : o.hawklet;
  CheckSurroundings(root, targets.area, hawklet, installed, setups, problems);
  TellNotes(setups);
  if (problems.empty()) CheckLengths(setups, problems);
  if (TellProblems(problems)) return kUsageOrSetup;

  if (o.check) {
    return CheckSetup(root, setups, ReadTypeFacts(setups), o.dryRun);
  }

  Checked checked;
  checked.root = root;
  checked.image = installed.image;
  checked.statePath = statePath;
  checked.records = records;
  checked.others = others;
  checked.jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  checked.settings = MakeSettings(o, hawklet, checked.jobs);
  checked.settings.setupPlace = records;
  checked.types = ReadTypeFacts(setups);

  const std::unique_ptr<Reporter> reporter = MakeReporter(o);
  for (const std::string& dir : targets.unreadable)
    reporter->Note("cannot read the directory " + dir);
  // For the whole run a reader gone is a failed write, not a signal that ends the batch: a
  // worker that ended is seen as a broken pipe, and a report no one reads stops no archive.
  signal(SIGPIPE, SIG_IGN);
  return RunBatch(o, checked, targets, *reporter);
}

int Main(int argc, const char* const* argv) {
  // Told here, once, whatever stopped the mode: a BatchError, or a failure of the system's own
  // (no memory, a file-system error) that no step turned into an archive's verdict.
  try {
    return RunMode(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "hawklet-batch: " << Printable(error.what()) << "\n";
    return kUsageOrSetup;
  }
}

}  // namespace
}  // namespace hawklet::batch

int main(int argc, char** argv) { return hawklet::batch::Main(argc, argv); }
