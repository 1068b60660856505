/*
 * Picks the row 19 message by stretch first and error number second. The rename of the master ad
 * file has a message for kFileNotFound alone and leaves fileTag unused.
 */
#include "setup/trapped_error.h"

#include "base/errors.h"
#include "setup/file_names.h"

namespace hawklet {

std::optional<Row19Message> TrappedErrorMessage(TrappedStretch stretch, std::string_view fileTag,
                                                std::uint16_t number) {
  if (stretch == TrappedStretch::kMasterAdRename) {
    if (number == kFileNotFound) {
      return Row19Message{17, "Unable to find master ad file.  Create and try again."};
    }
    return std::nullopt;
  }
  if (number == kFileNotFound) {
    // The tag "CFG" gives "HAWKLET.CFG not found.  Create and try again."
    return Row19Message{
        17, kSetupFilePrefix + std::string(fileTag) + " not found.  Create and try again."};
  }
  if (number == kDeviceIoError) {
    return Row19Message{14, "Experienced I/O error.  Re-create file AND try again."};
  }
  return std::nullopt;
}

}  // namespace hawklet
