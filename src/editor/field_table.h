// The field table: what the editor asks for each setup value, and how far its input may go.
#pragma once

#include <array>
#include <string_view>

namespace hawklet {

// A row of the field table, one for each kind of value the editors ask for.
enum FieldRow {
  kAddCommandRow,
  kDeleteCommandRow,
  kMasterAdFileRow,
  kAdEntryRow,
  kDeleteNameRow,
};
// The prompt, shown after "Old " with the value held and after "New " with the input field.
inline constexpr std::array<std::string_view, 5> fieldPrompts = {
    "archive add command........", "archive delete command.....", "master ad-file filename....",
    "ad entry.....", "filename to delete....."};
// The last column the input may reach.
inline constexpr std::array<int, 5> fieldLastColumns = {80, 80, 45, 55, 60};

// What comes before the prompt on the old value's line and on the new one's.
inline constexpr std::string_view kOldLabel = "Old ";
inline constexpr std::string_view kNewLabel = "New ";

}  // namespace hawklet
