// Writing a file so that it holds all of its new content or keeps its old one.
#pragma once

#include <string>
#include <string_view>

namespace hawklet {

// Writes content to a new file beside name and renames it over name once it is complete and on
// the disk. Failures raise 61 (disk full), 57, 70, 75, 76 or 67; the old file is then untouched
// and no new file is left behind.
void ReplaceFileWhole(const std::string& name, std::string_view content);

}  // namespace hawklet
