// Checking the setup before any archive: telling its notes and problems, the ads and board
// texts it has used, and the --init, --check and --ads modes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/members.h"
#include "batch/ad_record.h"
#include "batch/archive_job.h"
#include "batch/board_work.h"
#include "batch/options.h"
#include "batch/report.h"
#include "batch/setup_root.h"
#include "batch/state_file.h"
#include "batch/type_setup.h"

namespace hawklet::batch {

// The exit status of a usage or setup problem.
inline constexpr int kUsageOrSetup = 2;

// Each note once: what several type folders' files say alike is one note naming the folders,
// "HAWKLET.DEL line 2 (zip, 7z): holds '*', ...".
void TellNotes(const std::map<std::string, TypeSetup>& setups);

// Tells every problem once: a file of the setup root that every type folder takes gives each
// folder the same problem. False when there was none.
bool TellProblems(const std::vector<SetupProblem>& problems);

// The ads an archive may hold already: the setup's record, those an older state file kept
// (taken into the record), and today's master ads, recorded when new. A master ad the record
// cannot take here is kept in the state file instead, and said once.
std::vector<ContentFacts> KnownAds(AdRecord& record, StateFile& state,
                                   const std::map<std::string, TypeFacts>& types, bool dryRun,
                                   Reporter& reporter);

// The comments and DIZ lines an archive may hold from the board already: the setup's records,
// today's texts recorded there when new (not by a dry run). A text the record cannot take here
// is known to this batch all the same, and said once.
KnownBoardTexts KnownTexts(const std::string& root,
                           const std::vector<std::pair<ArchiveType, const BoardSetup*>>& boards,
                           bool dryRun, const std::function<void(const std::string&)>& note);

// --init: a starting setup root written into dir. Throws BatchError when it cannot be.
int Init(const std::string& dir, const InstalledFiles& installed);

// --check: what each type takes, and the master ads recorded when the root may be written
// (not with --dry-run). Nothing else is written.
int CheckSetup(const std::string& root, const std::map<std::string, TypeSetup>& setups,
               const std::map<std::string, TypeFacts>& types, bool dryRun);

// --ads, and --ads --forget N|CRC. Throws BatchError when the ad named cannot be forgotten.
int Ads(const Options& o, const std::string& root);

}  // namespace hawklet::batch
