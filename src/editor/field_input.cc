#include "editor/field_input.h"

namespace hawklet {
namespace {

constexpr int kBackspace = 8;
constexpr int kEnter = 13;

}  // namespace

void PlaceCursor(Console& console, int row, int column) {
  console.MoveCursor(row, column);
  console.SetCursorLook(true, 6, 7);
}

std::string FieldInput(Console& console, int row, int column, int lastColumn, bool digitsOnly) {
  std::string text;
  const int startColumn = column;
  int currentColumn = column;
  int typedCount = 0;
  PlaceCursor(console, row, column);
  for (;;) {
    const int key = console.ReadKey();
    bool keyLeft = true;  // false once the keystroke is used up

    if (key == kBackspace) {
      --currentColumn;
      --typedCount;
      if (currentColumn <= startColumn) {
        currentColumn = startColumn;
        typedCount = 0;
        text.clear();
      }
      // The blank wipes the last character shown; its line end is taken back at once.
      PlaceCursor(console, row, currentColumn);
      console.PrintLine(" ");
      text.resize(static_cast<std::size_t>(typedCount));
      PlaceCursor(console, row, currentColumn);
      keyLeft = false;
    }

    if (currentColumn == lastColumn && !(keyLeft && key == kEnter)) {
      console.Beep();
      keyLeft = false;
    }

    if (keyLeft && key != kEnter) {
      if (digitsOnly && (key < '0' || key > '9')) keyLeft = false;
      if (keyLeft) {
        // Every other key is text here, control characters and the 0 of a cursor key too.
        const std::string character(1, static_cast<char>(key));
        console.PrintText(character);
        ++currentColumn;
        ++typedCount;
        text += character;
      }
    }

    if (keyLeft && key == kEnter) return text;
  }
}

}  // namespace hawklet
