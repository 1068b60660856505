// The /ADS road: the editor menu over the three setup file editors.
#pragma once

#include "driver/run.h"

namespace hawklet {

// Editor mode on, the field table loaded, the menu until its choice 4, editor mode off.
void RunEditorRoad(RunContext& run);
void EditorLoop(RunContext& run);
void ShowMenu(Console& console);

}  // namespace hawklet
