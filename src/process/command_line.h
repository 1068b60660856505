// The command lines handed to the command interpreter.
#pragma once

#include <string>

namespace hawklet {

// The longest command line the interpreter takes, counted in its plain form: the command, a
// blank, the archive name, a blank, the file name and the four characters of the discard.
constexpr std::size_t kLongestCommandLine = 124;

// The name as the shell must see it to pass it on unchanged: as it is when every byte is a
// plain one, else in single quotes.
std::string QuoteForShell(const std::string& name);

// command, blank, archive name, blank, file name, then the discard of standard output. An
// archive name that begins with "-" goes in as "./" and the name.
// Error 5 when the plain line is longer than kLongestCommandLine; nothing is run then.
std::string BuildCommandLine(const std::string& command, const std::string& archiveName,
                             const std::string& fileName);

}  // namespace hawklet
