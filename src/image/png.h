// Rendering a screen to a PNG picture with the PC's own font, through libansilove.
#pragma once

#include <string>

#include "console/screen.h"

namespace hawklet {

// Writes the screen as a 640 x 400 PNG (8 x 16 pixel cells, the blink bit as blink, not as
// bright background). Throws ArtError on failure.
void WriteScreenPng(const Screen& screen, const std::string& fileName);

}  // namespace hawklet
