// The program's picture of the text screen: 25 x 80 cells in the PC's cell memory order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace hawklet {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr int kMemoryBytes = kRows * kColumns * 2;

  Screen();

  // Rows and columns count from 1.
  Cell CellAt(int row, int column) const {
    const int at = Offset(row, column);
    return Cell{memory_[at], memory_[at + 1]};
  }
  void SetCell(int row, int column, Cell cell) {
    const int at = Offset(row, column);
    memory_[at] = cell.character;
    memory_[at + 1] = cell.attribute;
  }
  // The 80 character codes of a row.
  std::string Row(int row) const;
  // All rows, each ended by a line feed. For tests.
  std::string ToString() const;

  // Character and attribute alternating, row by row: what a screen image is copied into.
  std::array<std::uint8_t, kMemoryBytes>& memory() { return memory_; }
  const std::array<std::uint8_t, kMemoryBytes>& memory() const { return memory_; }

 private:
  static int Offset(int row, int column) { return 2 * (kColumns * (row - 1) + (column - 1)); }
  std::array<std::uint8_t, kMemoryBytes> memory_;
};

}  // namespace hawklet
