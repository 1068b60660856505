// The three setup file editors: each shows every entry's old value, takes a new one, and
// writes its file back whole.
#pragma once

#include "driver/run.h"

namespace hawklet {

void EditConfigFile(Run& run);
void EditAdList(Run& run);
void EditDeleteList(Run& run);

}  // namespace hawklet
