// The exit line that ends every mode: the completion line or the error line.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace hawklet {

// "Exiting with error ##" with the number in its field: " 5", "53", "%100".
std::string FormatErrorLine(std::uint16_t number);

// The error line at row 20, column 30 for a pending error, else "HAWKLET completed" at
// row 22, column 31.
void FinishRun(Console& console, std::uint16_t pendingError);

}  // namespace hawklet
