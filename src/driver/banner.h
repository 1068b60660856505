// The start-up screen and the usage text.
#pragma once

#include "console/console.h"

namespace hawklet {

// The screen image HAWKLET.001 with the maker's notice printed over it.
void ShowBanner(Console& console);
void ShowUsage(Console& console);

}  // namespace hawklet
