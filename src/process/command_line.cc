#include "process/command_line.h"

#include "base/errors.h"

namespace hawklet {
namespace {

bool IsPlainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_.,/+-:@%=").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string QuoteForShell(const std::string& name) {
  bool plain = !name.empty();
  bool digitsOnly = true;
  for (unsigned char c : name) {
    plain = plain && IsPlainByte(c);
    digitsOnly = digitsOnly && c >= '0' && c <= '9';
  }
  // A name of digits alone, directly before ">", would be read as a descriptor number.
  if (plain && !digitsOnly) return name;
  std::string quoted = "'";
  for (char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string BuildCommandLine(const std::string& command, const std::string& archiveName,
                             const std::string& fileName) {
  constexpr std::size_t kDiscardAsCounted = 4;
  const std::size_t plainLength =
      command.size() + 1 + archiveName.size() + 1 + fileName.size() + kDiscardAsCounted;
  if (plainLength > kLongestCommandLine) {
    throw Error(kIllegalFunctionCall, "building the command line \"" + command + " " + archiveName +
                                          " " + fileName + "\" (" + std::to_string(plainLength) +
                                          " characters, " + std::to_string(kLongestCommandLine) +
                                          " at most)");
  }
  // An archive name that begins with a dash would be an option to the archiver; as ./NAME it is
  // the same file and never one. (Not every archiver takes "--" before its archive name.)
  const std::string archive = archiveName.starts_with('-') ? "./" + archiveName : archiveName;
  return command + " " + QuoteForShell(archive) + " " + QuoteForShell(fileName) + ">/dev/null";
}

}  // namespace hawklet
