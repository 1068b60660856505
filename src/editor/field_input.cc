#include "editor/field_input.h"

#include <vector>

#include "console/cp437.h"
#include "console/keys.h"

namespace hawklet {
namespace {

using key::kBackspace;
using key::kEnter;

// A key with no character of its own: the 0 of a cursor, function or Alt key, Esc, and the
// other control codes. Stored, one would break every command or name it landed in.
bool HasNoCharacter(int key) { return key < 32 && key != kBackspace && key != kEnter; }

// What a typed key puts into the value: a code of the upper half is stored as the UTF-8 of
// its glyph, which is what the terminal sent for it.
std::string StoredForm(int key) {
  const auto code = static_cast<std::uint8_t>(key);
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  std::string utf8;
  AppendUtf8(utf8, Cp437ToUnicode(code));
  return utf8;
}

}  // namespace

void PlaceCursor(Console& console, int row, int column) {
  console.MoveCursor(row, column);
  console.SetCursorLook(true, 6, 7);
}

std::string FieldInput(Console& console, int row, int column, int lastColumn, bool digitsOnly) {
  // One stored character a column typed, so Backspace takes back a whole UTF-8 letter.
  std::vector<std::string> typed;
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
      }
      // The blank wipes the last character shown; its line end is taken back at once.
      PlaceCursor(console, row, currentColumn);
      console.PrintLine(" ");
      typed.resize(static_cast<std::size_t>(typedCount));
      PlaceCursor(console, row, currentColumn);
      keyLeft = false;
    }

    if (currentColumn == lastColumn && !(keyLeft && key == kEnter)) {
      console.Beep();
      keyLeft = false;
    }

    if (keyLeft && key != kEnter) {
      if (digitsOnly && (key < '0' || key > '9')) {
        keyLeft = false;
      } else if (HasNoCharacter(key)) {
        console.Beep();
        keyLeft = false;
      }
      if (keyLeft) {
        console.PrintText(std::string(1, static_cast<char>(key)));
        ++currentColumn;
        ++typedCount;
        typed.push_back(StoredForm(key));
      }
    }

    if (keyLeft && key == kEnter) {
      std::string text;
      for (const std::string& character : typed) text += character;
      return text;
    }
  }
}

}  // namespace hawklet
