// The setup tables the whole run shares, and the built-in field table.
#pragma once

#include <array>
#include <string>

namespace hawklet {

// Position 0 of every table is never used.
struct SetupTables {
  std::array<std::string, 4> configValues;
  std::array<std::string, 6> adEntries;
  std::array<std::string, 6> deleteNames;
  std::array<std::string, 7> fieldPrompts;
  std::array<int, 7> fieldLastColumns{};

  // Every text empty and every number 0, as at start.
  void Release() { *this = SetupTables(); }
};

// Stores the field table's rows from position 1 up to and including the "END" row.
void LoadFieldTable(SetupTables& tables);

}  // namespace hawklet
