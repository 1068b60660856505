// The command lines handed to the command interpreter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hawklet {

// What a command line ends with: standard output to the null device, as the shell reads it.
inline constexpr std::string_view kOutputDiscard = ">/dev/null";

// The line less its discard, for a shell whose standard output is taken elsewhere.
std::string_view WithoutDiscard(std::string_view line);

// The longest command line the interpreter takes, counted in its plain form: the command, a
// blank, the archive name, a blank, the file name and the four characters of the discard.
constexpr std::size_t kLongestCommandLine = 124;

// The length of the plain line for these pieces, as kLongestCommandLine counts it.
std::size_t PlainCommandLength(std::string_view command, std::string_view archiveName,
                               std::string_view fileName);

// The name as the shell must see it to pass it on unchanged: as it is when every byte is a
// plain one, else in single quotes.
std::string QuoteForShell(const std::string& name);

// command, blank, archive name, blank, file name, then the discard of standard output. An
// archive name that begins with "-" goes in as "./" and the name.
// Error 5 when the plain line is longer than kLongestCommandLine; nothing is run then.
std::string BuildCommandLine(const std::string& command, const std::string& archiveName,
                             const std::string& fileName);

// The words of a command a shell would read as nothing but words: blanks between words of the
// plain bytes alone (letters, digits and _ . , / + - : @ % =), no "=" in the first word (an
// assignment) and a first word that is no keyword or built-in of any common shell. Empty when a
// shell must read it.
std::vector<std::string> PlainCommandWords(std::string_view command);

// A command as it can be started: its line for the interpreter and, for a command of plain
// words, the arguments the shell would have made of that line (the command's words, the
// archive name, the file name, each as it is), started without a shell when that is allowed.
struct CommandToRun {
  std::string line;
  std::vector<std::string> arguments;  // empty: only through the interpreter
};

// The line as BuildCommandLine makes it (error 5 past the limit), with the arguments.
CommandToRun BuildCommand(const std::string& command, const std::string& archiveName,
                          const std::string& fileName);

}  // namespace hawklet
