#include "editor/file_editors.h"

#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/replace_file.h"
#include "base/signals.h"
#include "editor/field_input.h"
#include "setup/setup_file.h"
#include "setup/trapped_error.h"

namespace hawklet {
namespace {

// The points in which the three editors differ.
struct EditorKind {
  const char* fileName;
  const char* heading;
  int entryCount;
  bool isList;        // the lists read before testing for the end and show "Entry #:"
  int lineColumn;     // where the Old and New lines start
  int fieldTableRow;  // 0: the entry's own row (HAWKLET.CFG)
};

constexpr EditorKind kConfigEditor{"HAWKLET.CFG", "EDITING HAWKLET.CFG", 3, false, 2, 0};
constexpr EditorKind kAdListEditor{"HAWKLET.LST", "EDITING HAWKLET.LST", 5, true, 26, 4};
constexpr EditorKind kDeleteListEditor{"HAWKLET.DEL", "EDITING HAWKLET.DEL", 5, true, 21, 5};

void ReadValues(const EditorKind& kind, SetupFileReader& file, std::span<std::string> values) {
  int index = 1;
  if (kind.isList) {
    do {
      values[index] = file.ReadField();
      ++index;
    } while (index <= kind.entryCount && !file.AtEnd());
  } else {
    while (!file.AtEnd() && index <= kind.entryCount) {
      values[index] = file.ReadField();
      ++index;
    }
  }
}

std::uint16_t EditSetupFile(Console& console, const SetupTables& tables, const EditorKind& kind,
                            std::span<std::string> values) {
  console.SetPrintViewport(18, 24);
  console.ClearViewport();
  console.MoveCursor(18, 31);
  console.PrintText(kind.heading);
  console.SetPrintViewport(19, 24);  // the heading stays while the entries are edited

  console.Present();  // the heading is up while the file opens, however long that takes
  try {
    std::optional<SetupFileReader> file;
    try {
      file.emplace(kind.fileName);
    } catch (const Error& error) {
      if (error.number() != kFileNotFound) throw;
    }
    // A missing file is edited from the values held.
    if (file) ReadValues(kind, *file, values);
  } catch (const Error& error) {
    const std::string_view tag = std::string_view(kind.fileName).substr(8);  // after "HAWKLET."
    if (const auto message =
            TrappedErrorMessage(TrappedStretch::kSetupFiles, tag, error.number())) {
      console.MoveCursor(19, message->column);
      console.PrintLine(message->text);
    }
    return error.number();
  }

  for (int entry = 1; entry <= kind.entryCount; ++entry) {
    const int row = kind.fieldTableRow != 0 ? kind.fieldTableRow : entry;
    const std::string& prompt = tables.fieldPrompts[row];
    if (kind.isList) {
      console.MoveCursor(20, 2);
      console.PrintText("Entry #:");
      console.PrintNumber(entry);
    }
    console.MoveCursor(20, kind.lineColumn);
    console.PrintText("Old " + prompt);
    console.PrintName(values[entry], true);
    console.MoveCursor(21, kind.lineColumn);
    console.PrintText("New " + prompt);
    const int inputColumn = kind.lineColumn + 4 + static_cast<int>(prompt.size());
    const std::string newValue =
        FieldInput(console, 21, inputColumn, tables.fieldLastColumns[row], false);
    if (!newValue.empty()) values[entry] = newValue;  // an empty answer keeps the old value
    console.ClearViewport();
  }

  ThrowIfInterrupted();  // an interrupted edit writes nothing
  const auto entries = values.subspan(1, static_cast<std::size_t>(kind.entryCount));
  WriteSetupFile(kind.fileName, std::vector<std::string>(entries.begin(), entries.end()));
  return 0;
}

}  // namespace

void RemoveLeftoverEditorWrites() {
  for (const EditorKind* kind : {&kConfigEditor, &kAdListEditor, &kDeleteListEditor}) {
    RemoveLeftoverWrites(kind->fileName);
  }
}

std::uint16_t EditConfigFile(Console& console, SetupTables& tables) {
  return EditSetupFile(console, tables, kConfigEditor, tables.configValues);
}
std::uint16_t EditAdList(Console& console, SetupTables& tables) {
  return EditSetupFile(console, tables, kAdListEditor, tables.adEntries);
}
std::uint16_t EditDeleteList(Console& console, SetupTables& tables) {
  return EditSetupFile(console, tables, kDeleteListEditor, tables.deleteNames);
}

}  // namespace hawklet
