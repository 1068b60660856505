// hawklet-batch: processes a whole file area of archives with hawklet, several at once, one
// setup folder a type, with a verdict for every archive.
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

#include "base/program_path.h"
#include "batch/archive_job.h"
#include "batch/batch_run.h"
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
    CheckCommandLengths(setup, PrivateName(ArchiveType::kZip), problems);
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
  return XXH3_64bits(text.data(), text.size());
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
      problems.push_back({type + "/" + kScreenImageFileName,
                          std::string("missing, and no installed ") + kScreenImageFileName +
                              " was found (share/hawklet)"});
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
  const int jobs =
      o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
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
    return kUsageOrSetup;
  }
  std::map<std::string, TypeFacts> types;
  for (const auto& [type, setup] : setups) {
    const auto ad = FileFacts(setup.folder + "/" + setup.masterAdFile);
    if (!ad) {
      std::cerr << "hawklet-batch: " << Printable(setup.folder + "/" + setup.masterAdFile)
                << " cannot be read; no archive was touched\n";
      return kUsageOrSetup;
    }
    types[type] = {&setup, *ad, SetupDigest(setup, *ad)};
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
    std::vector<std::string> notes;
    StateFile state(statePath, notes);
    for (const std::string& note : notes) reporter->Note(note);
    std::vector<ContentFacts> ads = state.Ads();
    for (const auto& [type, facts] : types) {
      if (std::find(ads.begin(), ads.end(), facts.ad) == ads.end()) {
        if (!o.dryRun) state.RecordAd(facts.ad);
        ads.push_back(facts.ad);
      }
    }
    std::mutex stateMutex;
    WorkArea work(installed.image);
    ArchiveJobs archives(settings, types, area, state, stateMutex, work);
    archives.SetKnownAds(std::move(ads));
    // Each worker thread tells types and reads directories with tools of its own.
    std::vector<std::unique_ptr<WorkerTools>> tools;
    for (int n = 0; n < jobs; ++n) tools.push_back(std::make_unique<WorkerTools>());
    const JobRunner runner = [&](const std::string& path, bool named, int worker,
                                 std::atomic<pid_t>& running) {
      return archives.Process(path, named, worker, *tools[static_cast<std::size_t>(worker)],
                              running);
    };
    std::unique_ptr<Watcher> watcher;
    if (!o.watch.empty()) {
      const auto quiet = std::chrono::milliseconds(std::llround(o.quietSeconds * 1000));
      watcher = std::make_unique<Watcher>(std::vector<std::string>{o.watch}, o.recursive, quiet,
                                          [&](const std::string& note) { reporter->Note(note); });
    }
    Batch batch(jobs, runner, *reporter);
    const Summary summary = batch.Run(o.paths.empty() ? nullptr : &names, watcher.get());
    // Every hawklet ends at once, beside what is left to do, not one after another.
    for (const auto& own : tools) {
      for (const auto& [folder, hawklet] : own->hawklets) {
        if (hawklet) hawklet->EndInput();
      }
    }
    if (!o.dryRun) state.CompactIfWorthIt();
    reporter->Finish(summary);
    work.Close();  // while the hawklets end
    // Watching ends only by a signal: that is its clean stop, whatever failed before (the
    // verdicts say that), so a service manager does not take every stop for a failure.
    if (watcher) return summary.stoppedBy != 0 ? 0 : 1;
    if (summary.stoppedBy != 0) return 128 + summary.stoppedBy;
    return summary.Failures() > 0 || !unreadable.empty() ? 1 : 0;
  } catch (const std::exception& error) {
    std::cerr << "hawklet-batch: " << Printable(error.what()) << "\n";
    return kUsageOrSetup;
  }
}

}  // namespace
}  // namespace hawklet::batch

int main(int argc, char** argv) { return hawklet::batch::Main(argc, argv); }
