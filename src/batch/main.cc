// hawklet-batch: processes a whole file area of archives with hawklet, several at once, one
// setup folder a type, with a verdict for every archive.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "archive/digest.h"
#include "base/program_path.h"
#include "batch/ad_record.h"
#include "batch/archive_job.h"
#include "batch/batch_run.h"
#include "batch/board_work.h"
#include "batch/options.h"
#include "batch/setup_root.h"
#include "batch/watcher.h"
#include "setup/file_names.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Digest64;
using archive::FileFacts;
using archive::kNameBytesAMember;
using archive::TypeNamed;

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
  std::cout << "Then check it: hawklet-batch --check --setup " << dir << "\n";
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
  std::string why;
  if (!o.watch.empty() && !targets.area.AddRoot(o.watch, &why))
    targets.unreadable.push_back(why.empty() ? o.watch : o.watch + ": " + why);
  // Handed out and reported in the order of their names, so two nights' logs compare.
  targets.names.Sort();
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

// Each note once: what several type folders' files say alike is one note naming the folders,
// "HAWKLET.DEL line 2 (zip, 7z): holds '*', ...".
void TellNotes(const std::map<std::string, TypeSetup>& setups) {
  std::vector<std::pair<SetupProblem, std::vector<std::string>>> notes;
  for (const auto& [type, setup] : setups) {
    for (const SetupProblem& note : setup.notes) {
      const std::string prefix = type + "/";
      const std::string where =
          note.where.starts_with(prefix) ? note.where.substr(prefix.size()) : note.where;
      const auto same = std::find_if(notes.begin(), notes.end(), [&](const auto& told) {
        return told.first.where == where && told.first.message == note.message;
      });
      if (same == notes.end()) {
        notes.push_back({{where, note.message}, {type}});
      } else {
        same->second.push_back(type);
      }
    }
  }
  for (const auto& [note, types] : notes) {
    std::string where = note.where;
    if (types.size() == 1) {
      where = types.front() + "/" + where;
    } else {
      where += " (";
      for (std::size_t i = 0; i < types.size(); ++i) where += (i ? ", " : "") + types[i];
      where += ")";
    }
    std::cerr << "hawklet-batch: note: " << Printable(where + ": " + note.message) << "\n";
  }
}

// Tells every problem once: a file of the setup root that every type folder takes gives each
// folder the same problem. False when there was none.
bool TellProblems(const std::vector<SetupProblem>& problems) {
  if (problems.empty()) return false;
  std::set<std::string> told;
  for (const SetupProblem& problem : problems) {
    const std::string text = problem.Text();
    if (told.insert(text).second) std::cerr << "hawklet-batch: " << Printable(text) << "\n";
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
  // 7zz, where it lists an archive, runs under the archivers' limits.
  settings.listing.lister = settings.limits;
  if (o.mostMembers != 0) {
    settings.listing.members = o.mostMembers;
    settings.listing.nameBytes = o.mostMembers * kNameBytesAMember;
  }
  return settings;
}

// nullopt, with the message written, when a master ad file cannot be read.
std::optional<std::map<std::string, TypeFacts>> ReadTypeFacts(
    const std::map<std::string, TypeSetup>& setups) {
  std::map<std::string, TypeFacts> types;
  for (const auto& [type, setup] : setups) {
    const auto ad = FileFacts(setup.MasterAdPath());
    if (!ad) {
      std::cerr << "hawklet-batch: " << Printable(setup.MasterAdPath())
                << " cannot be read; no archive was touched\n";
      return std::nullopt;
    }
    types[type] = {&setup, *ad, SetupDigest(setup, *ad)};
  }
  return types;
}

std::unique_ptr<Reporter> MakeReporter(const Options& o) {
  if (isatty(STDOUT_FILENO) && o.watch.empty() && !o.json)
    return MakeTerminalReporter(STDOUT_FILENO, o.all);
  return MakeOrderedReporter(o.json ? MakeJsonReporter(STDOUT_FILENO)
                                    : MakePlainReporter(STDOUT_FILENO, o.all));
}

std::string AdText(const ContentFacts& ad) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(ad.crc32));
  return std::to_string(ad.size) + " bytes, CRC " + crc;
}

// "zip/ 7z/": the types whose master ad it is now.
std::string TypesUsing(const std::map<std::string, TypeFacts>& types, const ContentFacts& ad) {
  std::string names;
  for (const auto& [type, facts] : types) {
    if (facts.ad == ad) names += (names.empty() ? "" : " ") + type + "/";
  }
  return names;
}

// The ads an archive may hold already: the setup's record, those an older state file kept
// (taken into the record), and today's master ads, recorded when new. A master ad the record
// cannot take here is kept in the state file instead, and said once.
std::vector<ContentFacts> KnownAds(AdRecord& record, StateFile& state,
                                   const std::map<std::string, TypeFacts>& types, bool dryRun,
                                   Reporter& reporter) {
  std::vector<ContentFacts> ads = record.Ads();
  const auto know = [&](const ContentFacts& ad) {
    if (std::find(ads.begin(), ads.end(), ad) == ads.end()) ads.push_back(ad);
  };
  for (const ContentFacts& ad : state.Ads()) {
    if (record.Forgot(ad)) continue;
    if (!record.Knows(ad) && !dryRun) record.Add(ad);
    know(ad);
  }
  std::vector<ContentFacts> unrecorded;
  for (const auto& [type, facts] : types) {
    if (!dryRun && record.Add(facts.ad) == AdRecord::Added::kCannot) {
      state.RecordAd(facts.ad);
      if (std::find(unrecorded.begin(), unrecorded.end(), facts.ad) == unrecorded.end()) {
        unrecorded.push_back(facts.ad);
      }
    }
    know(facts.ad);
  }
  for (const ContentFacts& ad : unrecorded) {
    reporter.Note("the ad record " + record.path() + " cannot be written (" + record.why() +
                  "): the master ad of " + TypesUsing(types, ad) + " (" + AdText(ad) +
                  ") is known to this batch's state file only; hawklet-batch --check run by "
                  "the setup's owner records it for every batch");
  }
  return ads;
}

// Every type's board setup with its type.
std::vector<std::pair<ArchiveType, const BoardSetup*>> BoardSetups(
    const std::map<std::string, TypeSetup>& setups) {
  std::vector<std::pair<ArchiveType, const BoardSetup*>> boards;
  for (const auto& [type, setup] : setups) boards.emplace_back(TypeNamed(type), &setup.board);
  return boards;
}

// The comments and DIZ lines an archive may hold from the board already: the setup's records,
// today's texts recorded there when new (not by a dry run). A text the record cannot take here
// is known to this batch all the same, and said once.
KnownBoardTexts KnownTexts(const std::string& root,
                           const std::vector<std::pair<ArchiveType, const BoardSetup*>>& boards,
                           bool dryRun, const std::function<void(const std::string&)>& note) {
  const KnownBoardTexts today = TodaysBoardTexts(boards);
  KnownBoardTexts known;
  const auto take = [&](const RecordKind& kind, const std::vector<ContentFacts>& todays,
                        std::vector<ContentFacts>& into) {
    if (todays.empty()) return;
    std::vector<std::string> notes;
    AdRecord record(root, kind, notes);
    for (const std::string& text : notes) note(text);
    bool unrecorded = false;
    for (const ContentFacts& text : todays) {
      if (!dryRun && record.Add(text) == AdRecord::Added::kCannot) unrecorded = true;
    }
    into = record.Ads();
    for (const ContentFacts& text : todays) {
      if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(text);
    }
    if (unrecorded) {
      note(std::string(kind.what) + " " + record.path() + " cannot be written (" + record.why() +
           "): a later text will not know this one as the board's");
    }
  };
  take(kCommentRecordKind, today.comments, known.comments);
  take(kDizRecordKind, today.dizBlocks, known.dizBlocks);
  return known;
}

// "; the comment from HAWKLET.CMT (2 lines), FILE_ID.DIZ lines from zip/HAWKLET.DIZ (1 line)"
std::string BoardFiles(const std::string& type, const BoardSetup& board) {
  const auto lines = [](std::size_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
  };
  std::string text;
  if (board.SetsComment() && CommentKindOf(TypeNamed(type)) != CommentKind::kNone) {
    text +=
        "; the comment from " + board.commentFrom + " (" + lines(board.commentLines.size()) + ")";
  }
  if (board.SetsDiz()) {
    text += "; FILE_ID.DIZ lines from " + board.dizFrom + " (" + lines(board.dizLines.size()) + ")";
  }
  return text;
}

// --check: what each type takes, and the master ads recorded when the root may be written
// (not with --dry-run). Nothing else is written.
int CheckSetup(const std::string& root, const std::map<std::string, TypeSetup>& setups,
               const std::map<std::string, TypeFacts>& types, bool dryRun) {
  for (const auto& [type, setup] : setups) {
    std::string own, shared;
    const std::pair<std::string, std::string> files[] = {{setup.masterAdFile, setup.MasterAdPath()},
                                                         {kAdListFileName, setup.entriesPath},
                                                         {kDeleteListFileName, setup.deletesPath}};
    for (const auto& [name, path] : files) {
      std::string& list = path.starts_with(setup.folder + "/") ? own : shared;
      list += (list.empty() ? "" : " ") + name;
    }
    std::cout << Printable(type + "/: " + setup.addCommand + ", " + setup.deleteCommand +
                           (own.empty() ? "" : "; its own: " + own) +
                           (shared.empty() ? "" : "; from the setup root: " + shared) +
                           BoardFiles(type, setup.board))
              << "\n";
  }
  KnownTexts(root, BoardSetups(setups), dryRun, [](const std::string& note) {
    std::cerr << "hawklet-batch: note: " << Printable(note) << "\n";
  });
  std::vector<std::string> notes;
  AdRecord record(root, notes);
  for (const std::string& note : notes)
    std::cerr << "hawklet-batch: note: " << Printable(note) << "\n";
  std::vector<ContentFacts> said;
  for (const auto& [type, facts] : types) {
    if (std::find(said.begin(), said.end(), facts.ad) != said.end()) continue;
    said.push_back(facts.ad);
    std::string what;
    if (std::find(record.Ads().begin(), record.Ads().end(), facts.ad) != record.Ads().end()) {
      what = "recorded";
    } else if (dryRun) {
      what = "not recorded yet (a dry run writes nothing)";
    } else if (record.Add(facts.ad) == AdRecord::Added::kCannot) {
      what = "not recorded: " + record.path() + " cannot be written (" + record.why() + ")";
    } else {
      what = "recorded now in " + record.path();
    }
    std::cout << Printable("the master ad of " + TypesUsing(types, facts.ad) + " (" +
                           AdText(facts.ad) + "): " + what)
              << "\n";
  }
  std::cout << "The setup is good: " << setups.size() << " type folder"
            << (setups.size() == 1 ? "" : "s") << "\n";
  return 0;
}

// --ads, and --ads --forget N|CRC.
int Ads(const Options& o, const std::string& root) {
  std::vector<SetupProblem> problems;  // the setup's own check is --check's
  std::map<std::string, TypeFacts> types;
  const std::map<std::string, TypeSetup> setups = LoadSetupRoot(root, problems);
  for (const auto& [type, setup] : setups) {
    if (const auto ad = FileFacts(setup.MasterAdPath())) types[type] = {&setup, *ad, 0};
  }
  std::vector<std::string> notes;
  AdRecord record(root, notes);
  for (const std::string& note : notes)
    std::cerr << "hawklet-batch: note: " << Printable(note) << "\n";
  if (!o.forget.empty()) {
    ContentFacts ad;
    if (!record.Forget(o.forget, ad)) {
      std::cerr << "hawklet-batch: --forget " << Printable(o.forget) << ": "
                << Printable(record.why()) << "\n";
      return kUsageOrSetup;
    }
    std::cout << "forgotten: " << AdText(ad) << "; an archive holding it is given the ad again\n";
    if (const std::string now = TypesUsing(types, ad); !now.empty()) {
      std::cout << Printable("it is the master ad of " + now + ": the next batch records it again")
                << "\n";
    }
    return 0;
  }
  if (record.Ads().empty()) std::cout << "no ad recorded in " << Printable(record.path()) << "\n";
  int place = 0;
  for (const ContentFacts& ad : record.Ads()) {
    const std::string now = TypesUsing(types, ad);
    std::cout << ++place << "  " << AdText(ad)
              << Printable(now.empty() ? "" : "  (the master ad of " + now + ")") << "\n";
  }
  return 0;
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
  const OwnDirectories others =
      safeState ? AreaFolders::OthersAndTidy(records, !o.dryRun && !o.check) : OwnDirectories{};
  const Targets targets = ReadTargets(o, others);
  const std::string hawklet = o.hawklet.empty() ? installed.hawklet : o.hawklet;
  CheckSurroundings(root, targets.area, hawklet, installed, setups, problems);
  TellNotes(setups);
  if (problems.empty()) CheckLengths(setups, problems);
  if (TellProblems(problems)) return kUsageOrSetup;

  if (o.check) {
    const std::optional<std::map<std::string, TypeFacts>> types = ReadTypeFacts(setups);
    return types ? CheckSetup(root, setups, *types, o.dryRun) : kUsageOrSetup;
  }

  Checked checked;
  checked.root = root;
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
  // For the whole run a reader gone is a failed write, not a signal that ends the batch: a
  // worker that ended is seen as a broken pipe, and a report no one reads stops no archive.
  signal(SIGPIPE, SIG_IGN);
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
