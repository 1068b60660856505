// The two stretches of a processing run (and the editor's file reads) whose errors end the
// mode with a message at row 19 instead of the error report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hawklet {

enum class TrappedStretch {
  kSetupFiles,      // reading HAWKLET.CFG, .DEL or .LST (and running the delete commands)
  kMasterAdRename,  // renaming the master ad file to the chosen ad entry
};

struct Row19Message {
  int column;
  std::string text;
};

// The message for error number raised in stretch while it worked on the setup file fileTag
// ("CFG", "DEL" or "LST"), or none: most numbers end the mode with the exit line alone.
std::optional<Row19Message> TrappedErrorMessage(TrappedStretch stretch, std::string_view fileTag,
                                                std::uint16_t number);

}  // namespace hawklet
