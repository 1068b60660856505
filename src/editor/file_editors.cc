#include "editor/file_editors.h"

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/replace_file.h"
#include "base/signals.h"
#include "console/layout.h"
#include "editor/field_input.h"
#include "editor/field_table.h"
#include "setup/file_names.h"
#include "setup/setup_file.h"
#include "setup/trapped_error.h"

namespace hawklet {
namespace {

// The points in which the three editors differ.
struct EditorKind {
  const char* fileName;  // the heading is "EDITING " and the name
  bool isList;           // the lists show "Entry #:"
  int lineColumn;        // where the Old and New lines start
  int fieldRow;          // the field table's row for every entry; -1: the entry's own (HAWKLET.CFG)
};

constexpr EditorKind kConfigEditor{kConfigFileName, false, 2, -1};
constexpr EditorKind kAdListEditor{kAdListFileName, true, 26, kAdEntryRow};
constexpr EditorKind kDeleteListEditor{kDeleteListFileName, true, 21, kDeleteNameRow};

// values are the entries in the file's order; read fills them from the open file.
std::uint16_t EditSetupFile(Console& console, const EditorKind& kind,
                            std::span<std::string* const> values,
                            const std::function<void(SetupFileReader&)>& read) {
  console.SetPrintViewport(layout::kLowerTop, layout::kLowerBottom);
  console.ClearViewport();
  console.MoveCursor(layout::kEditorHeadingRow, layout::kEditorColumn);
  console.PrintText(std::string("EDITING ") + kind.fileName);
  // The heading stays while the entries are edited.
  console.SetPrintViewport(layout::kEntriesTop, layout::kLowerBottom);

  console.Present();  // the heading is up while the file opens, however long that takes
  try {
    std::optional<SetupFile> file;
    try {
      file.emplace(kind.fileName);
    } catch (const Error& error) {
      if (error.number() != kFileNotFound) throw;
    }
    // A missing file is edited from the values held.
    if (file) {
      SetupFileReader reader(std::move(*file));
      read(reader);
    }
  } catch (const Error& error) {
    const std::string_view tag =
        std::string_view(kind.fileName).substr(std::string_view(kSetupFilePrefix).size());
    if (const auto message =
            TrappedErrorMessage(TrappedStretch::kSetupFiles, tag, error.number())) {
      console.MoveCursor(layout::kMessageRow, message->column);
      console.PrintLine(message->text);
    }
    return error.number();
  }

  const int entryCount = static_cast<int>(values.size());
  for (int entry = 1; entry <= entryCount; ++entry) {
    const int row = kind.fieldRow >= 0 ? kind.fieldRow : entry - 1;
    const std::string prompt(fieldPrompts[row]);
    std::string& value = *values[entry - 1];
    if (kind.isList) {
      console.MoveCursor(layout::kOldValueRow, layout::kEntryNumberColumn);
      console.PrintText("Entry #:");
      console.PrintNumber(entry);
    }
    console.MoveCursor(layout::kOldValueRow, kind.lineColumn);
    console.PrintText(std::string(kOldLabel) + prompt);
    console.PrintName(value, true);
    console.MoveCursor(layout::kNewValueRow, kind.lineColumn);
    console.PrintText(std::string(kNewLabel) + prompt);
    const int inputColumn = kind.lineColumn + static_cast<int>(kNewLabel.size() + prompt.size());
    const std::string newValue =
        FieldInput(console, layout::kNewValueRow, inputColumn, fieldLastColumns[row], false);
    if (!newValue.empty()) value = newValue;  // an empty answer keeps the old value
    console.ClearViewport();
  }

  ThrowIfInterrupted();  // an interrupted edit writes nothing
  std::vector<std::string> entries;
  for (const std::string* v : values) entries.push_back(*v);
  WriteSetupFile(kind.fileName, entries);
  return 0;
}

std::uint16_t EditList(Console& console, const EditorKind& kind,
                       std::array<std::string, kListLength>& list) {
  std::array<std::string*, kListLength> entries;
  for (std::size_t n = 0; n < list.size(); ++n) entries[n] = &list[n];
  return EditSetupFile(console, kind, entries,
                       [&](SetupFileReader& file) { ReadListOver(file, list); });
}

}  // namespace

void RemoveLeftoverEditorWrites() {
  for (const EditorKind* kind : {&kConfigEditor, &kAdListEditor, &kDeleteListEditor}) {
    RemoveLeftoverWrites(kind->fileName);
  }
}

std::uint16_t EditConfigFile(Console& console, EditorValues& values) {
  ConfigValues& configValues = values.configValues;
  return EditSetupFile(console, kConfigEditor, configValues.InFileOrder(),
                       [&](SetupFileReader& file) { ReadConfigValuesOver(file, configValues); });
}
std::uint16_t EditAdList(Console& console, EditorValues& values) {
  return EditList(console, kAdListEditor, values.adEntries);
}
std::uint16_t EditDeleteList(Console& console, EditorValues& values) {
  return EditList(console, kDeleteListEditor, values.deleteNames);
}

}  // namespace hawklet
