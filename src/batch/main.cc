// hawklet-batch: processes a whole file area of archives with hawklet, several at once, one
// setup folder a type, with a verdict for every archive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "base/program_path.h"
#include "batch/archive_job.h"
#include "batch/batch_run.h"
#include "batch/digest.h"
#include "batch/options.h"
#include "batch/setup_root.h"
#include "batch/watcher.h"
#include "setup/file_names.h"

namespace hawklet::batch {
namespace {

constexpr int kUsageOrSetup = 2;

std::string RealOr(const std::string& path) {
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(path, error);
  return error ? path : real.string();
}

int Init(const std::string& dir, const InstalledFiles& installed) {
  try {
    for (const std::string& line : InitSetupRoot(dir, installed.examplesDir, installed.image)) {
      std::cout << dir << "/" << line << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "hawklet-batch: --init " << Printable(dir) << ": " << Printable(error.what())
              << "\n";
    return kUsageOrSetup;
  }
  std::cout << "Then check it: hawklet-batch --setup " << dir << " --dry-run ARCHIVE\n";
  return 0;
}

// A setup whose command lines would not fit even for a one-character archive name fits none:
// that is the setup's fault. A name too long for its type's commands is refused on its own.
void CheckLengths(const std::map<std::string, TypeSetup>& setups,
                  std::vector<SetupProblem>& problems) {
  for (const auto& [type, setup] : setups) {
    CheckCommandLengths(setup, HawkletArchiveName(ArchiveType::kZip), problems);
  }
}

// What in a type's setup changes a result: an archive recorded under another setup is looked
// at again.
std::uint64_t SetupDigest(const TypeSetup& setup, const ContentFacts& ad) {
  std::string text = setup.addCommand + '\n' + setup.deleteCommand + '\n' + setup.masterAdFile +
                     '\n' + std::to_string(ad.size) + ' ' + std::to_string(ad.crc32) + '\n';
  for (const std::string& entry : setup.adEntries) text += entry + '\n';
  text += '\n';
  for (const std::string& name : setup.deleteNames) text += name + '\n';
  return Digest64(text);
}

// "512M", "2G", "0"; nullopt when it reads as none of these.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  unsigned long long number = 0;
  try {
    number = std::stoull(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string unit = text.substr(used);
  int shift = 0;
  if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m")
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  else if (!unit.empty())
    return std::nullopt;
  return static_cast<std::uint64_t>(number) << shift;
}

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
  if (!o.watch.empty() && !targets.area.AddRoot(o.watch)) targets.unreadable.push_back(o.watch);
  return targets;
}

// What is wrong around the setup folders themselves: where the root lies, the hawklet program,
// the screen image of each type.
void CheckSurroundings(const std::string& root, const Area& area, const std::string& hawklet,
                       const InstalledFiles& installed,
                       const std::map<std::string, TypeSetup>& setups,
                       std::vector<SetupProblem>& problems) {
  const std::string realRoot = RealOr(root);
  for (const AreaRoot& areaRoot : area.roots) {
    if (realRoot == areaRoot.real || area.Holds(realRoot)) {
      problems.push_back({root, "the setup root lies inside the file area " + areaRoot.real +
                                    "; keep it out of the public files"});
    }
  }
  if (!FindOnPath(hawklet)) problems.push_back({hawklet, "the hawklet program is not found"});
  for (const auto& [type, setup] : setups) {
    if (!setup.hasImage && installed.image.empty()) {
      problems.push_back({type + "/" + kScreenImageFileName,
                          std::string("missing, and no installed ") + kScreenImageFileName +
                              " was found (share/hawklet)"});
    }
  }
}

void TellNotes(const std::map<std::string, TypeSetup>& setups) {
  for (const auto& [type, setup] : setups) {
    for (const SetupProblem& note : setup.notes) {
      std::cerr << "hawklet-batch: note: " << Printable(note.Text()) << "\n";
    }
  }
}

// Tells every problem; false when there was none.
bool TellProblems(const std::vector<SetupProblem>& problems) {
  if (problems.empty()) return false;
  for (const SetupProblem& problem : problems) {
    std::cerr << "hawklet-batch: " << Printable(problem.Text()) << "\n";
  }
  std::cerr << "hawklet-batch: setup problems; no archive was touched\n";
  return true;
}

// nullopt, with the message written, when --memory reads as no size.
std::optional<JobSettings> MakeSettings(const Options& o, const std::string& hawklet, int jobs) {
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
    std::cerr << "hawklet-batch: --memory " << Printable(o.memory) << ": give it as 512M or 2G\n";
    return std::nullopt;
  }
  return settings;
}

// nullopt, with the message written, when a master ad file cannot be read.
std::optional<std::map<std::string, TypeFacts>> ReadTypeFacts(
    const std::map<std::string, TypeSetup>& setups) {
  std::map<std::string, TypeFacts> types;
  for (const auto& [type, setup] : setups) {
    const auto ad = FileFacts(setup.folder + "/" + setup.masterAdFile);
    if (!ad) {
      std::cerr << "hawklet-batch: " << Printable(setup.folder + "/" + setup.masterAdFile)
                << " cannot be read; no archive was touched\n";
      return std::nullopt;
    }
    types[type] = {&setup, *ad, SetupDigest(setup, *ad)};
  }
  return types;
}

std::unique_ptr<Reporter> MakeReporter(const Options& o) {
  if (o.json) return MakeJsonReporter(STDOUT_FILENO);
  if (isatty(STDOUT_FILENO) && o.watch.empty()) return MakeTerminalReporter(STDOUT_FILENO);
  return MakePlainReporter(STDOUT_FILENO);
}

// The ads an archive may hold already: those the state file knows, and today's master ads,
// recorded there when new.
std::vector<ContentFacts> KnownAds(StateFile& state, const std::map<std::string, TypeFacts>& types,
                                   bool dryRun) {
  std::vector<ContentFacts> ads = state.Ads();
  for (const auto& [type, facts] : types) {
    if (std::find(ads.begin(), ads.end(), facts.ad) == ads.end()) {
      if (!dryRun) state.RecordAd(facts.ad);
      ads.push_back(facts.ad);
    }
  }
  return ads;
}

std::unique_ptr<Watcher> MakeWatcher(const Options& o, Reporter& reporter,
                                     const AreaFolders& areaFolders, const OwnDirectories& others) {
  if (o.watch.empty()) return nullptr;
  const auto quiet =
      std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(o.quietSeconds));
  return std::make_unique<Watcher>(
      std::vector<std::string>{o.watch}, o.recursive, quiet,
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
  std::vector<ContentFacts> ads = KnownAds(state, checked.types, o.dryRun);
  std::mutex stateMutex;
  WorkArea work(checked.image);
  AreaFolders areaFolders(checked.records);
  ArchiveJobs archives(checked.settings, checked.types, targets.area, state, stateMutex, work,
                       areaFolders);
  archives.SetKnownAds(std::move(ads));
  // Each worker thread tells types and reads directories with tools of its own.
  std::vector<std::unique_ptr<WorkerTools>> tools;
  for (int n = 0; n < checked.jobs; ++n) tools.push_back(std::make_unique<WorkerTools>());
  const JobRunner runner = [&](const std::string& path, bool named, int worker,
                               std::atomic<pid_t>& running) {
    return archives.Process(path, named, worker, *tools[static_cast<std::size_t>(worker)], running);
  };
  const std::unique_ptr<Watcher> watcher = MakeWatcher(o, reporter, areaFolders, checked.others);
  Batch batch(checked.jobs, runner, reporter);
  std::atomic<int> passedOn{0};
  batch.NotePassedOnIn(passedOn);
  archives.SeePassedOnIn(passedOn);
  const Summary summary = batch.Run(o.paths.empty() ? nullptr : &targets.names, watcher.get());
  EndHawklets(tools);
  if (!o.dryRun) state.CompactIfWorthIt();
  // The run folder is left for the next batch before the summary goes out, as a reader gone
  // meanwhile (`| head`) ends the batch at that write.
  work.Close();
  areaFolders.Close();
  reporter.Finish(summary);
  return ExitStatus(summary, watcher != nullptr, targets.unreadable.empty());
}

int Main(int argc, const char* const* argv) {
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (parsed.exitNow) return *parsed.exitNow;
  const Options& o = parsed.options;
  const InstalledFiles installed = FindInstalledFiles();
  if (!o.init.empty()) return Init(o.init, installed);

  const std::string root = FindSetupRoot(o.setup);
  std::vector<SetupProblem> problems;
  const std::map<std::string, TypeSetup> setups = LoadSetupRoot(root, problems);
  const std::string statePath = o.state.empty() ? root + "/hawklet-batch.state" : o.state;
  // Beside the state file, out of the area: the setup copies hawklet reads, the runs' records
  // and the batch's locks.
  const std::string records = statePath + ".work";
  // What a killed run left in the area goes before the walk; a dry run only reads the records.
  const OwnDirectories others = AreaFolders::OthersAndTidy(records, !o.dryRun);
  const Targets targets = ReadTargets(o, others);
  const std::string hawklet = o.hawklet.empty() ? installed.hawklet : o.hawklet;
  CheckSurroundings(root, targets.area, hawklet, installed, setups, problems);
  TellNotes(setups);
  if (problems.empty()) CheckLengths(setups, problems);
  if (TellProblems(problems)) return kUsageOrSetup;

  Checked checked;
  checked.image = installed.image;
  checked.statePath = statePath;
  checked.records = records;
  checked.others = others;
  checked.jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::optional<JobSettings> settings = MakeSettings(o, hawklet, checked.jobs);
  if (!settings) return kUsageOrSetup;
  checked.settings = std::move(*settings);
  checked.settings.setupPlace = records;
  std::optional<std::map<std::string, TypeFacts>> types = ReadTypeFacts(setups);
  if (!types) return kUsageOrSetup;
  checked.types = std::move(*types);

  const std::unique_ptr<Reporter> reporter = MakeReporter(o);
  for (const std::string& dir : targets.unreadable)
    reporter->Note("cannot read the directory " + dir);
  try {
    return RunBatch(o, checked, targets, *reporter);
  } catch (const std::exception& error) {
    std::cerr << "hawklet-batch: " << Printable(error.what()) << "\n";
    return kUsageOrSetup;
  }
}

}  // namespace
}  // namespace hawklet::batch

int main(int argc, char** argv) { return hawklet::batch::Main(argc, argv); }
