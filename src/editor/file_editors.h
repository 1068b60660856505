// The three setup file editors: each shows every entry's old value, takes a new one, and
// writes its file back whole.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "setup/setup_values.h"

namespace hawklet {

// What the editors hold between edits: a file missing when an editor opens it is edited from
// these.
struct EditorValues {
  ConfigValues configValues;
  AdEntries adEntries;
  DeleteNames deleteNames;
};

// Removes what editor writes stopped by SIGKILL left beside the three setup files.
void RemoveLeftoverEditorWrites();

// Each edits its file from the values it holds and writes it back. A missing file is edited
// from the values held; another error reading it ends the edit (with its row-19 message, if it
// has one) and gives its number, 0 for none. Errors of the input and the write are thrown on.
std::uint16_t EditConfigFile(Console& console, EditorValues& values);
std::uint16_t EditAdList(Console& console, EditorValues& values);
std::uint16_t EditDeleteList(Console& console, EditorValues& values);

}  // namespace hawklet
