// What to do with one archive, decided from data alone: what it holds, its type's setup and
// the ads used so far give either a verdict (nothing to do, or not to be touched) or the work:
// the members to delete, by exact path, and the entries the ad may go in under.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/archive_type.h"
#include "archive/members.h"
#include "batch/verdict.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Member;
using archive::Members;

struct ArchiveWork {
  std::vector<std::string> junk;         // exact member paths, in listing order
  std::vector<std::string> junkNames;    // the same members as the archive's delete names them
  bool addAd = false;                    // false: it holds our ad, only junk goes
  std::vector<std::string> freeEntries;  // the ad entries it holds in no letter case
};

struct PlanInputs {
  ArchiveType type = ArchiveType::kNone;
  const Members* members = nullptr;
  const std::vector<std::string>* deleteNames = nullptr;  // HAWKLET.DEL's names
  const std::vector<std::string>* adEntries = nullptr;    // HAWKLET.LST's names
  const std::vector<ContentFacts>* ads = nullptr;         // the master ad and earlier ones
};

struct Decision {
  std::optional<Verdict> verdict;  // set: nothing is run
  ArchiveWork work;
};

Decision PlanArchive(const PlanInputs& in);

// True for a member a name of HAWKLET.DEL names: its last part, in any letter case, with the
// name's wildcards as an archiver takes them. Folders are never junk.
bool IsJunk(const Member& member, const std::vector<std::string>& deleteNames);

}  // namespace hawklet::batch
