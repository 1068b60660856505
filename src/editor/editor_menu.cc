#include "editor/editor_menu.h"

#include "editor/field_input.h"
#include "editor/file_editors.h"

namespace hawklet {

void ShowMenu(Console& console) {
  console.SetPrintViewport(18, 24);
  console.ClearViewport();
  console.SetColour(15, 0);
  int row = 19;
  for (const char* line : {"(1) Edit HAWKLET.CFG", "(2) Edit HAWKLET.LST", "(3) Edit HAWKLET.DEL",
                           "(4) Exit Editor"}) {
    console.MoveCursor(row++, 31);
    console.PrintLine(line);
  }
  console.SetColour(7, 0);
}

void EditorLoop(RunContext& run) {
  Console& console = run.console;
  ShowMenu(console);
  for (;;) {
    const std::string choice = FieldInput(console, 23, 40, 41, true);
    if (choice == "1") {
      EditConfigFile(run);
    } else if (choice == "2") {
      EditAdList(run);
    } else if (choice == "3") {
      EditDeleteList(run);
    } else if (choice == "4") {
      console.ClearViewport();
      console.SetPrintViewport();
      return;
    } else {
      continue;  // offered again as it stands, without a redraw
    }
    ShowMenu(console);
  }
}

void RunEditorRoad(RunContext& run) {
  run.trap.editorMode = true;
  RemoveLeftoverEditorWrites();
  LoadFieldTable(run.tables);
  EditorLoop(run);
  run.trap.editorMode = false;
}

}  // namespace hawklet
