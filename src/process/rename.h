// Renaming a file in the current directory without ever replacing another.
#pragma once

#include <string>

namespace hawklet {

// Renames from to to. Errors: 53 from missing, 58 to taken or access denied, 76 a directory
// missing, 74 across file systems, 64 a bad or too long name, 70 a read-only file system, 57 a
// device error, 61 a full disk, 5 anything else.
void RenameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace hawklet
