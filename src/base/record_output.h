// Where the run record goes: the descriptor HAWKLET_RECORD_FD names, taken once at start-up.
#pragma once

#include <string_view>

namespace hawklet {

// Takes the descriptor the variable names when it is a number naming an open descriptor other
// than 0, 1 and 2: it is closed on exec from then on. The variable is removed either way, so no
// command sees it. Without a usable descriptor nothing is recorded.
void TakeRecordDescriptor();

// Takes the descriptor HAWKLET_WORKER_FD names by the same rules, close-on-exec; gives it, or
// -1. The variable is removed either way.
int TakeWorkerDescriptor();

// True while record lines go somewhere.
bool Recording();

// Writes one record line (StartLine, EndLine, ResultLine) in one write. A failed write ends
// the record quietly: the run does not depend on its reader, and a broken pipe ends no run.
void WriteRecordLine(std::string_view line);

}  // namespace hawklet
