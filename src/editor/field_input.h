// The keyboard field editor: one line of typed text at a fixed place on the screen.
#pragma once

#include <string>

#include "console/console.h"

namespace hawklet {

// The cursor at (row, column), shown as the editor's underline (scan lines 6 to 7).
void PlaceCursor(Console& console, int row, int column);

// Reads keys until Enter and gives what was typed: echoed from column on, Backspace taking
// back, the bell for a key once the column reaches lastColumn, only digits when digitsOnly.
std::string FieldInput(Console& console, int row, int column, int lastColumn, bool digitsOnly);

}  // namespace hawklet
