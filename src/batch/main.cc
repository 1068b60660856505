// hawklet-batch: processes a whole file area of archives with hawklet, several at once, one
// setup folder a type, with a verdict for every archive.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "batch/batch_run.h"
#include "batch/options.h"
#include "batch/setup_root.h"
#include "batch/watcher.h"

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
    CheckCommandLengths(setup, LinkedArchiveName("X"), problems);
  }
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

  NameList names;
  Area area;
  std::vector<std::string> unreadable;
  bool readStandardInput = false;
  for (const std::string& path : o.paths) {
    if (path == "-") {
      if (!readStandardInput) ReadNames(STDIN_FILENO, o.nulSeparated, names);
      readStandardInput = true;
    } else {
      AddPath(path, o.recursive, names, area, unreadable);
    }
  }
  if (!o.watch.empty()) area.roots.push_back(RealOr(o.watch));
  const std::string realRoot = RealOr(root);
  for (const std::string& areaRoot : area.roots) {
    if (realRoot == areaRoot || area.Holds(realRoot)) {
      problems.push_back({root, "the setup root lies inside the file area " + areaRoot +
                                    "; keep it out of the public files"});
    }
  }
  const std::string hawklet = o.hawklet.empty() ? installed.hawklet : o.hawklet;
  if (!FindOnPath(hawklet)) problems.push_back({hawklet, "the hawklet program is not found"});
  for (const auto& [type, setup] : setups) {
    if (!setup.hasImage && installed.image.empty()) {
      problems.push_back({type + "/HAWKLET.001",
                          "missing, and no installed HAWKLET.001 was found (share/hawklet)"});
    }
  }
  for (const auto& [type, setup] : setups) {
    for (const SetupProblem& note : setup.notes) {
      std::cerr << "hawklet-batch: note: " << Printable(note.Text()) << "\n";
    }
  }
  if (problems.empty()) CheckLengths(setups, problems);
  if (!problems.empty()) {
    for (const SetupProblem& problem : problems) {
      std::cerr << "hawklet-batch: " << Printable(problem.Text()) << "\n";
    }
    std::cerr << "hawklet-batch: setup problems; no archive was touched\n";
    return kUsageOrSetup;
  }

  const std::string statePath = o.state.empty() ? root + "/hawklet-batch.state" : o.state;
  BatchSettings settings;
  settings.jobs =
      o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  settings.force = o.force;
  settings.touch = o.touch;
  settings.dryRun = o.dryRun;
  settings.hawklet = hawklet;
  // Batches that share a state directory share the locks too.
  settings.lockDirectory =
      std::filesystem::absolute(statePath).parent_path() / "hawklet-batch.locks";
  if (!o.dryRun && mkdir(settings.lockDirectory.c_str(), 0755) != 0 && errno != EEXIST) {
    std::cerr << "hawklet-batch: cannot make the lock directory " << settings.lockDirectory << "\n";
    return kUsageOrSetup;
  }
  struct stat locks;
  if (!o.dryRun &&
      (lstat(settings.lockDirectory.c_str(), &locks) != 0 || !S_ISDIR(locks.st_mode))) {
    // A file of the name would have every archive found busy.
    std::cerr << "hawklet-batch: the lock directory " << Printable(settings.lockDirectory)
              << " is not a directory\n";
    return kUsageOrSetup;
  }

  std::unique_ptr<Reporter> reporter;
  if (o.json) {
    reporter = MakeJsonReporter(STDOUT_FILENO);
  } else if (isatty(STDOUT_FILENO) && o.watch.empty()) {
    reporter = MakeTerminalReporter(STDOUT_FILENO);
  } else {
    reporter = MakePlainReporter(STDOUT_FILENO);
  }
  for (const std::string& dir : unreadable) reporter->Note("cannot read the directory " + dir);

  try {
    const char* tmp = std::getenv("TMPDIR");
    WorkerFolders workers(tmp != nullptr && *tmp == '/' ? tmp : "/tmp", installed.image);
    StateFile state(statePath);
    std::unique_ptr<Watcher> watcher;
    if (!o.watch.empty()) watcher = std::make_unique<Watcher>(o.watch, o.recursive);
    Batch batch(settings, setups, area, state, workers, *reporter);
    const Summary summary = batch.Run(o.paths.empty() ? nullptr : &names, watcher.get());
    reporter->Finish(summary);
    // Watching ends only by a signal: that is its clean stop.
    if (summary.stoppedBy != 0 && !watcher) return 128 + summary.stoppedBy;
    return summary.Failures() > 0 || !unreadable.empty() ? 1 : 0;
  } catch (const std::exception& error) {
    std::cerr << "hawklet-batch: " << Printable(error.what()) << "\n";
    return kUsageOrSetup;
  }
}

}  // namespace
}  // namespace hawklet::batch

int main(int argc, char** argv) { return hawklet::batch::Main(argc, argv); }
