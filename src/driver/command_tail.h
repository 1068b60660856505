// The command tail: the arguments joined with blanks, taken by the command line's rules.
#pragma once

#include <string>

namespace hawklet {

std::string TakeCommandTail(int argc, const char* const* argv);

// True when the tail is the editor switch, in any case.
bool IsEditorSwitch(const std::string& tail);

}  // namespace hawklet
