// Whether an archiver's result is right, decided from the two listings alone: every member
// but the junk kept with the same path, size and CRC, the junk gone, and the ad in once.
#pragma once

#include <optional>
#include <string>

#include "archive/members.h"
#include "batch/plan.h"
#include "batch/verdict.h"

namespace hawklet::batch {

using archive::ContentFacts;
using archive::Members;

// FILE_ID.DIZ as the board's lines made it: the content worked out before it went in, under
// the path it had (added: one more member, of that path).
struct RewrittenMember {
  std::string path;
  ContentFacts facts;
  bool added = false;
};

// kDone when the result is right; otherwise kArchiverFailed saying what is wrong ("the
// archiver removed DOCS/READ.ME as well"). When right, adEntry (if given) gets the name the ad
// went in under, "" when none went in. With diz, that member is the one allowed change beside
// the junk and the ad.
Verdict CheckResult(const Members& before, const Members& after, const ArchiveWork& work,
                    const ContentFacts& ad, std::string* adEntry = nullptr,
                    const std::optional<RewrittenMember>& diz = std::nullopt);

}  // namespace hawklet::batch
