/*
 * Ends a run with one line chosen by the pending error number: 0 selects the completion text, any
 * other number the error line, each at its own screen position.
 */
#include "driver/exit_line.h"

#include "console/layout.h"

namespace hawklet {

std::string FormatErrorLine(std::uint16_t number) {
  std::string field = std::to_string(number);
  if (field.size() == 1) field = " " + field;
  // A padded single digit is two characters long by now, so it never gets the percent sign as
  // well.
  if (field.size() > 2) field = "%" + field;  // too wide for the field: printed whole
  return "Exiting with error " + field;
}

void FinishRun(Console& console, std::uint16_t pendingError) {
  console.SetColour(7, 0);
  if (pendingError != 0) {
    console.MoveCursor(layout::kExitErrorRow, layout::kExitErrorColumn);
    console.PrintLine(FormatErrorLine(pendingError));
  } else {
    console.MoveCursor(layout::kCompletedRow, layout::kCompletedColumn);
    console.PrintText("HAWKLET completed");
  }
}

}  // namespace hawklet
