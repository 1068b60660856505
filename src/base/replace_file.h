// Writing a file so that it holds all of its new content or keeps its old one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hawklet {

// Writes content to a new file beside name and renames it over name once it is complete and on
// the disk. Through a symbolic link the link's target is replaced, in the target's directory,
// and the link stays; the new file gets the old one's owner, group and mode. A file that could
// not be opened for writing is refused as that open would be (75 for one the user may not
// write, 70 on a read-only file system). Failures raise 61 (disk full), 57, 70, 75, 76 or 67;
// the old file is then untouched and no new file is left behind. A signal that arrives before
// the rename ends the write with nothing written; once renamed, the write is done.
// (Other hard links to the old file keep the old content.)
void ReplaceFileWhole(const std::string& name, std::string_view content);
// The same, with the content written by write into the new file's descriptor: false (with
// errno set) when it could not be.
void ReplaceFileWith(const std::string& name, const std::function<bool(int fd)>& write);

// Removes the new files that writes of name stopped by SIGKILL or a power cut left behind:
// each is named after the process that wrote it, and only those of processes that are gone
// are removed. Failures are not errors.
void RemoveLeftoverWrites(const std::string& name);

}  // namespace hawklet
