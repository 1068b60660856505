// Where a program named by a bare word is: the one PATH lookup both programs use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hawklet {

// The program a name means: a name with a slash when it may be run, else the first regular,
// executable file of that name in PATH's absolute directories ("/usr/bin:/bin" when PATH is
// unset). An empty or relative entry would mean the current directory, where an archive's own
// files are: it is never looked in. nullopt when there is none.
std::optional<std::string> FindOnPath(const std::string& program);

// A regular file this process may execute.
bool IsRunnableFile(const std::string& path);

// A PATH value's entries in order, split at its colons as the shell splits them (an empty
// entry stays, as the shell's current directory).
std::vector<std::string_view> PathEntries(std::string_view path);

}  // namespace hawklet
