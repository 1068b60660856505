/*
 * Decides what follows an error raised in a covered step: return and go on after the step, rethrow
 * to the untrapped report, or throw HandOver to reach the exit step.
 */
#include "driver/trap.h"

#include "console/console.h"

namespace hawklet {

void ErrorTrap::Receive(const Error& error) {
  pendingError_ = error.number();
  // The bare throw passes on the exception that Cover is still handling, so this works only when
  // called from a catch block.
  if (active_ == TrapKind::kNone || handlerRunning_) throw;
  handlerRunning_ = true;

  if (active_ == TrapKind::kFile) {
    if (error.number() == kFileNotFound && editorMode) {
      // The editor goes on from the values it holds; the run is not in error.
      fileMissing = true;
      pendingError_ = 0;
      handlerRunning_ = false;
      return;
    }
    if (error.number() == kFileNotFound) {
      console_.MoveCursor(19, 17);
      console_.PrintLine("HAWKLET." + fileTag + " not found.  Create and try again.");
    } else if (error.number() == kDeviceIoError) {
      console_.MoveCursor(19, 14);
      console_.PrintLine("Experienced I/O error.  Re-create file AND try again.");
    }
  } else if (error.number() == kFileNotFound) {
    console_.MoveCursor(19, 17);
    console_.PrintLine("Unable to find master ad file.  Create and try again.");
  }
  // Errors that printed no message end here too; handlerRunning_ stays set, so a later covered
  // error is rethrown.
  throw HandOver{};
}

}  // namespace hawklet
