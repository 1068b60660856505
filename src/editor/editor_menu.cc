/*
 * Runs the setup editor as a loop: draw the menu, read a choice, run the chosen file editor, draw
 * the menu again. One EditorValues object lives for the whole session and is passed to each editor
 * by reference. The loop ends with 0 on choice 4, or with the first nonzero number an editor
 * returns.
 */
#include "editor/editor_menu.h"

#include "console/layout.h"
#include "editor/field_input.h"
#include "editor/file_editors.h"
#include "setup/file_names.h"

namespace hawklet {

void ShowMenu(Console& console) {
  console.SetPrintViewport(layout::kLowerTop, layout::kLowerBottom);
  console.ClearViewport();
  console.SetColour(15, 0);
  int row = layout::kMenuTop;
  for (const std::string& line :
       {std::string("(1) Edit ") + kConfigFileName, std::string("(2) Edit ") + kAdListFileName,
        std::string("(3) Edit ") + kDeleteListFileName, std::string("(4) Exit Editor")}) {
    console.MoveCursor(row++, layout::kEditorColumn);
    console.PrintLine(line);
  }
  console.SetColour(7, 0);
}

std::uint16_t EditorLoop(Console& console, EditorValues& values) {
  ShowMenu(console);
  for (;;) {
    const std::string choice = FieldInput(console, layout::kChoiceRow, layout::kChoiceColumn,
                                          layout::kChoiceLastColumn, true);
    std::uint16_t error = 0;
    if (choice == "1") {
      error = EditConfigFile(console, values);
    } else if (choice == "2") {
      error = EditAdList(console, values);
    } else if (choice == "3") {
      error = EditDeleteList(console, values);
    } else if (choice == "4") {
      // Cleared while the viewport is still the menu's, before the default one comes back, so the
      // rows outside it are left alone.
      console.ClearViewport();
      console.SetPrintViewport();
      return 0;
    } else {
      // An empty field or a number such as 12 comes here.
      continue;  // offered again as it stands, without a redraw
    }
    // An error leaves at once, with the screen and viewport as the editor left them.
    if (error != 0) return error;
    ShowMenu(console);
  }
}

std::uint16_t RunEditorMode(Console& console) {
  RemoveLeftoverEditorWrites();
  EditorValues values;
  return EditorLoop(console, values);
}

}  // namespace hawklet
