// The three setup file editors: each shows every entry's old value, takes a new one, and
// writes its file back whole.
#pragma once

#include "driver/run.h"

namespace hawklet {

// Removes what editor writes stopped by SIGKILL left beside the three setup files.
void RemoveLeftoverEditorWrites();

void EditConfigFile(RunContext& run);
void EditAdList(RunContext& run);
void EditDeleteList(RunContext& run);

}  // namespace hawklet
