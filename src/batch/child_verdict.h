// What the end of a program the job ran comes to: the verdict of a delete, of hawklet's add or
// of the listing, or a board command's failure, from how the program ended, what it said and
// what the batch did to it.
#pragma once

#include <optional>
#include <string>

#include "archive/archive_type.h"
#include "base/child_run.h"
#include "batch/verdict.h"

namespace hawklet::batch {

// A delete line's end: stopped by the batch, the damage the archiver told, or its failure.
std::optional<Verdict> DeleteEnded(const std::string& program, archive::ArchiveType type,
                                   const ChildEnd& end, const ChildLimits& limits, int passedOn);

// hawklet's own end, from its record: a stop by a signal, its error, or the first command
// that failed.
std::optional<Verdict> HawkletEnded(const ChildEnd& end, const ChildLimits& limits);

// A board command's end, in a few words for the board's failure: how it ended and the last
// line it said; "" when it ended well.
std::string BoardCommandEnded(const ChildEnd& end);

// A listing that could not be read after the batch passed a signal on tells nothing of the
// archive: it is interrupted.
std::optional<Verdict> ListingStopped(bool readable, int passedOn);

}  // namespace hawklet::batch
