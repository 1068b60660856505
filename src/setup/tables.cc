/*
 * Copies the built-in prompts and last columns into the shared tables.
 */
#include "setup/tables.h"

namespace hawklet {
namespace {

struct FieldRow {
  const char* prompt;
  int lastColumn;
};

constexpr FieldRow kFieldTable[] = {
    {"archive add command........", 80}, {"archive delete command.....", 80},
    {"master ad-file filename....", 45}, {"ad entry.....", 55},
    {"filename to delete.....", 60},     {"END", -1},
};

}  // namespace

// The "END" row stops the loop and is copied too: six rows fill positions 1 to 6, the last that
// fieldPrompts has.
void LoadFieldTable(SetupTables& tables) {
  int row = 0;
  do {
    ++row;
    tables.fieldPrompts[row] = kFieldTable[row - 1].prompt;
    tables.fieldLastColumns[row] = kFieldTable[row - 1].lastColumn;
  } while (tables.fieldPrompts[row] != "END");
}

}  // namespace hawklet
