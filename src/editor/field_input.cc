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

// What has been typed into a field, and where its echo has got to.
class TypedField {
 public:
  TypedField(Console& console, int row, int column, int lastColumn)
      : console_(console),
        row_(row),
        startColumn_(column),
        lastColumn_(lastColumn),
        currentColumn_(column) {}

  bool AtLastColumn() const { return currentColumn_ == lastColumn_; }

  // Backspace: the blank wipes the last character shown; its line end is taken back at once.
  void TakeBack() {
    --currentColumn_;
    --typedCount_;
    if (currentColumn_ <= startColumn_) {
      currentColumn_ = startColumn_;
      typedCount_ = 0;
    }
    PlaceCursor(console_, row_, currentColumn_);
    console_.PrintLine(" ");
    typed_.resize(static_cast<std::size_t>(typedCount_));
    PlaceCursor(console_, row_, currentColumn_);
  }

  // A key that is no Enter: echoed and kept, unless the field refuses it.
  void Type(int key, bool digitsOnly) {
    if (digitsOnly && (key < '0' || key > '9')) return;
    if (HasNoCharacter(key)) {
      console_.Beep();
      return;
    }
    console_.PrintText(std::string(1, static_cast<char>(key)));
    ++currentColumn_;
    ++typedCount_;
    typed_.push_back(StoredForm(key));
  }

  std::string Text() const {
    std::string text;
    for (const std::string& character : typed_) text += character;
    return text;
  }

 private:
  Console& console_;
  int row_;
  int startColumn_;
  int lastColumn_;
  int currentColumn_;
  int typedCount_ = 0;
  // One stored character a column typed, so Backspace takes back a whole UTF-8 letter.
  std::vector<std::string> typed_;
};

}  // namespace

void PlaceCursor(Console& console, int row, int column) {
  console.MoveCursor(row, column);
  console.SetCursorLook(true, 6, 7);
}

std::string FieldInput(Console& console, int row, int column, int lastColumn, bool digitsOnly) {
  TypedField field(console, row, column, lastColumn);
  PlaceCursor(console, row, column);
  for (;;) {
    const int key = console.ReadKey();
    bool keyLeft = true;  // false once the keystroke is used up
    if (key == kBackspace) {
      field.TakeBack();
      keyLeft = false;
    }
    if (field.AtLastColumn() && !(keyLeft && key == kEnter)) {
      console.Beep();
      keyLeft = false;
    }
    if (keyLeft && key == kEnter) return field.Text();
    if (keyLeft) field.Type(key, digitsOnly);
  }
}

}  // namespace hawklet
