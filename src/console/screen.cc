#include "console/screen.h"

namespace hawklet {

Screen::Screen() {
  for (int i = 0; i < kMemoryBytes; i += 2) {
    memory_[i] = ' ';
    memory_[i + 1] = 0x07;
  }
}

Cell Screen::CellAt(int row, int column) const {
  const int at = Offset(row, column);
  return Cell{memory_[at], memory_[at + 1]};
}

void Screen::SetCell(int row, int column, Cell cell) {
  const int at = Offset(row, column);
  memory_[at] = cell.character;
  memory_[at + 1] = cell.attribute;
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
