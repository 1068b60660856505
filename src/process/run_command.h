// Running one command line through the command interpreter and waiting for it.
#pragma once

#include <string>

#include "console/console.h"

namespace hawklet {

// The interpreter: the program COMSPEC names when set and not empty, else /bin/sh.
std::string CommandInterpreter();

// Runs INTERPRETER -c line and waits for it. What it writes to standard error is printed at the
// console's cursor, so the screen and the cell grid agree. Errors: 7 when there is no memory to
// start it, 5 when it cannot be started. A command that starts and fails is not an error.
// An interrupt is passed on to the command; once it has ended, Interrupted is thrown.
void RunCommandLine(Console& console, const std::string& line);

}  // namespace hawklet
