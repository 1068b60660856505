// The /ADS mode: the editor menu over the three setup file editors.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "editor/file_editors.h"

namespace hawklet {

// The editor mode from start to end: the menu until its choice 4. Gives the error number the
// exit line shows, 0 for none (see EditorLoop).
std::uint16_t RunEditorMode(Console& console);
// The menu until its choice 4, over values the editors share. Gives the number of an error
// that ended an editor's file read (0 for none); other errors are thrown on.
std::uint16_t EditorLoop(Console& console, EditorValues& values);
void ShowMenu(Console& console);

}  // namespace hawklet
