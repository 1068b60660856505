/*
 * Fills new cell memory with blanks and reads the characters back as text, dropping the
 * attributes.
 */
#include "console/screen.h"

namespace hawklet {

Screen::Screen() {
  // A cleared terminal is taken to show exactly these cells, so they must match kNormalAttribute.
  for (int i = 0; i < kMemoryBytes; i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
}

std::string Screen::Row(int row) const {
  std::string text(kColumns, ' ');
  for (int column = 1; column <= kColumns; ++column) {
    text[column - 1] = static_cast<char>(CellAt(row, column).character);
  }
  return text;
}

std::string Screen::ToString() const {
  std::string text;
  for (int row = 1; row <= kRows; ++row) text += Row(row) + '\n';
  return text;
}

}  // namespace hawklet
