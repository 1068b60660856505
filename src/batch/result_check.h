// Whether an archiver's result is right, decided from the two listings alone: every member
// but the junk kept with the same path, size and CRC, the junk gone, and the ad in once.
#pragma once

#include "batch/members.h"
#include "batch/plan.h"
#include "batch/verdict.h"

namespace hawklet::batch {

// kDone when the result is right; otherwise kArchiverFailed saying what is wrong ("the
// archiver removed DOCS/READ.ME as well"). When right, adEntry (if given) gets the name the ad
// went in under, "" when none went in.
Verdict CheckResult(const Members& before, const Members& after, const ArchiveWork& work,
                    const ContentFacts& ad, std::string* adEntry = nullptr);

}  // namespace hawklet::batch
