/*
 * Tells a setup's notes and problems, keeps the records of used ads and board texts up to date,
 * and carries out the modes that write, check or list a setup. Notes and problems go to stderr,
 * results to stdout. KnownAds and KnownTexts add today's entries to the record unless it is a dry
 * run, and return old and new together, so an entry the record could not take still counts for
 * this run. CheckSetup records the ads itself and leaves the board's texts to KnownTexts.
 */
#include "batch/setup_check.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "archive/archive_type.h"
#include "batch/batch_error.h"
#include "batch/board_setup.h"
#include "batch/board_text.h"
#include "setup/file_names.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::TypeNamed;

namespace {

// "; the comment from HAWKLET.CMT (2 lines), FILE_ID.DIZ lines from zip/HAWKLET.DIZ (1 line)"
std::string BoardFiles(const std::string& type, const BoardSetup& board) {
  const auto lines = [](std::size_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
  };
  std::string text;
  // A type whose comment kind is kNone is told of no comment, even when its settings give one.
  if (board.SetsComment() && CommentKindOf(TypeNamed(type)) != CommentKind::kNone) {
    text +=
        "; the comment from " + board.commentFrom + " (" + lines(board.commentLines.size()) + ")";
  }
  if (board.SetsDiz()) {
    text += "; FILE_ID.DIZ lines from " + board.dizFrom + " (" + lines(board.dizLines.size()) + ")";
  }
  return text;
}

// "1234 bytes, CRC 0a1b2c3d"
std::string AdText(const ContentFacts& ad) {
  char crc[16];
  // Eight hex digits with leading zeros, so 255 shows as 000000ff; with the final NUL that takes 9
  // of the 16 bytes.
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(ad.crc32));
  return std::to_string(ad.size) + " bytes, CRC " + crc;
}

// "zip/ 7z/": the types whose master ad it is now.
std::string TypesUsing(const std::map<std::string, TypeFacts>& types, const ContentFacts& ad) {
  std::string names;
  for (const auto& [type, facts] : types) {
    // Compared by content facts, not by path: folders with separate but equal ad files are named
    // together.
    if (facts.ad == ad) names += (names.empty() ? "" : " ") + type + "/";
  }
  return names;
}

// Every type's board setup with its type.
std::vector<std::pair<ArchiveType, const BoardSetup*>> BoardSetups(
    const std::map<std::string, TypeSetup>& setups) {
  std::vector<std::pair<ArchiveType, const BoardSetup*>> boards;
  // The pointers reach into setups, which must outlive the list and keep its entries.
  for (const auto& [type, setup] : setups) boards.emplace_back(TypeNamed(type), &setup.board);
  return boards;
}

}  // namespace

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

bool TellProblems(const std::vector<SetupProblem>& problems) {
  if (problems.empty()) return false;
  std::set<std::string> told;
  for (const SetupProblem& problem : problems) {
    // The whole text is the key: two problems with one message but different places are both told.
    const std::string text = problem.Text();
    if (told.insert(text).second) std::cerr << "hawklet-batch: " << Printable(text) << "\n";
  }
  std::cerr << "hawklet-batch: setup problems; no archive was touched\n";
  return true;
}

std::vector<ContentFacts> KnownAds(AdRecord& record, StateFile& state,
                                   const std::map<std::string, TypeFacts>& types, bool dryRun,
                                   Reporter& reporter) {
  std::vector<ContentFacts> ads = record.Ads();
  const auto know = [&](const ContentFacts& ad) {
    if (std::find(ads.begin(), ads.end(), ad) == ads.end()) ads.push_back(ad);
  };
  for (const ContentFacts& ad : state.Ads()) {
    // A forgotten ad may still stand in the state file; without this test the Add below would
    // bring it back into the record.
    if (record.Forgot(ad)) continue;
    // The result of Add can be ignored: the state file has the ad already, and it is known to this
    // run either way.
    if (!record.Knows(ad) && !dryRun) record.Add(ad);
    know(ad);
  }
  std::vector<ContentFacts> unrecorded;
  for (const auto& [type, facts] : types) {
    // The dry run is tested first because Add writes. Add is also called for an ad the record has;
    // only kCannot sends the ad to the state file.
    if (!dryRun && record.Add(facts.ad) == AdRecord::Added::kCannot) {
      state.RecordAd(facts.ad);
      // Types sharing one ad each come by here. Keeping it once gives one note, in which
      // TypesUsing names them all.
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

KnownBoardTexts KnownTexts(const std::string& root,
                           const std::vector<std::pair<ArchiveType, const BoardSetup*>>& boards,
                           bool dryRun, const std::function<void(const std::string&)>& note) {
  const KnownBoardTexts today = TodaysBoardTexts(boards);
  KnownBoardTexts known;
  const auto take = [&](const RecordKind& kind, const std::vector<ContentFacts>& todays,
                        std::vector<ContentFacts>& into) {
    // With no text of this kind today the record is not even opened, and the list stays empty
    // whatever was recorded earlier.
    if (todays.empty()) return;
    std::vector<std::string> notes;
    AdRecord record(root, kind, notes);
    for (const std::string& text : notes) note(text);
    // One flag for all the texts, so several failed writes still make one note.
    bool unrecorded = false;
    for (const ContentFacts& text : todays) {
      if (!dryRun && record.Add(text) == AdRecord::Added::kCannot) unrecorded = true;
    }
    // Taken after the adding, so it holds what was just recorded; the loop below fills in what a
    // dry run or a failed write left out.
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

int Init(const std::string& dir, const InstalledFiles& installed) {
  try {
    for (const std::string& line : InitSetupRoot(dir, installed.examplesDir, installed.image)) {
      std::cout << dir << "/" << line << "\n";
    }
  } catch (const std::exception& error) {
    // File system errors and unreadable examples alike leave here as a BatchError that names the
    // folder.
    throw BatchError("--init " + dir + ": " + error.what());
  }
  std::cout << "Then check it: hawklet-batch --check --setup " << dir << "\n";
  return 0;
}

int CheckSetup(const std::string& root, const std::map<std::string, TypeSetup>& setups,
               const std::map<std::string, TypeFacts>& types, bool dryRun) {
  for (const auto& [type, setup] : setups) {
    std::string own, shared;
    const std::pair<std::string, std::string> files[] = {{setup.masterAdFile, setup.MasterAdPath()},
                                                         {kAdListFileName, setup.entriesPath},
                                                         {kDeleteListFileName, setup.deletesPath}};
    for (const auto& [name, path] : files) {
      // Decided by the path alone. The slash matters: without it the folder /s/arc would also
      // claim a file under /s/arc2.
      std::string& list = path.starts_with(setup.folder + "/") ? own : shared;
      list += (list.empty() ? "" : " ") + name;
    }
    std::cout << Printable(type + "/: " + setup.addCommand + ", " + setup.deleteCommand +
                           (own.empty() ? "" : "; its own: " + own) +
                           (shared.empty() ? "" : "; from the setup root: " + shared) +
                           BoardFiles(type, setup.board))
              << "\n";
  }
  // Called for its recording and its notes; the texts it returns are not needed here.
  KnownTexts(root, BoardSetups(setups), dryRun, [](const std::string& note) {
    std::cerr << "hawklet-batch: note: " << Printable(note) << "\n";
  });
  std::vector<std::string> notes;
  AdRecord record(root, notes);
  for (const std::string& note : notes)
    std::cerr << "hawklet-batch: note: " << Printable(note) << "\n";
  std::vector<ContentFacts> said;
  for (const auto& [type, facts] : types) {
    // The first type with an ad prints its line, which names the other types using it, so those
    // are passed over.
    if (std::find(said.begin(), said.end(), facts.ad) != said.end()) continue;
    said.push_back(facts.ad);
    std::string what;
    // The order of these tests counts: Add is reached only for an unrecorded ad outside a dry run,
    // and that call in the condition is what records it.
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
  // A record that cannot be written is told above but does not change the status.
  return 0;
}

int Ads(const Options& o, const std::string& root) {
  std::vector<SetupProblem> problems;  // the setup's own check is --check's
  std::map<std::string, TypeFacts> types;
  const std::map<std::string, TypeSetup> setups = LoadSetupRoot(root, problems);
  for (const auto& [type, ad] : MasterAds(setups)) {
    // A type whose master ad cannot be read is left out. TypesUsing looks at the ad alone, so the
    // digest stays 0 and the copy null.
    if (ad) types[type] = {&setups.at(type), *ad, 0, nullptr};
  }
  std::vector<std::string> notes;
  AdRecord record(root, notes);
  for (const std::string& note : notes)
    std::cerr << "hawklet-batch: note: " << Printable(note) << "\n";
  if (!o.forget.empty()) {
    ContentFacts ad;
    try {
      ad = record.Forget(o.forget);
    } catch (const BatchError& error) {
      throw BatchError("--forget " + o.forget + ": " + error.what());
    }
    std::cout << "forgotten: " << AdText(ad) << "; an archive holding it is given the ad again\n";
    // types comes from the ad files, not from the record, so a master ad in use is still found
    // after Forget has dropped it.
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
    // Numbered from 1, in the record's own order.
    std::cout << ++place << "  " << AdText(ad)
              << Printable(now.empty() ? "" : "  (the master ad of " + now + ")") << "\n";
  }
  return 0;
}

}  // namespace hawklet::batch
