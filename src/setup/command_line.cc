#include "setup/command_line.h"

#include <algorithm>
#include <iterator>

#include "base/errors.h"

namespace hawklet {
namespace {

bool IsPlainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_.,/+-:@%=").find(static_cast<char>(c)) != std::string_view::npos;
}

// First words a shell runs itself or reads as syntax: the reserved words and built-ins of the
// POSIX shell, dash and bash. Such a command goes through the shell, which knows what it means.
constexpr std::string_view kShellWords[] = {
    "!",        ".",        ":",       "[",         "[[",       "]]",      "alias",   "bg",
    "bind",     "break",    "builtin", "caller",    "case",     "cd",      "chdir",   "command",
    "compgen",  "complete", "compopt", "continue",  "coproc",   "declare", "dirs",    "disown",
    "do",       "done",     "echo",    "elif",      "else",     "enable",  "esac",    "eval",
    "exec",     "exit",     "export",  "false",     "fc",       "fg",      "fi",      "for",
    "function", "getopts",  "hash",    "help",      "history",  "if",      "in",      "jobs",
    "kill",     "let",      "local",   "logout",    "mapfile",  "newgrp",  "popd",    "printf",
    "pushd",    "pwd",      "read",    "readarray", "readonly", "return",  "select",  "set",
    "shift",    "shopt",    "source",  "suspend",   "test",     "then",    "time",    "times",
    "trap",     "true",     "type",    "typeset",   "ulimit",   "umask",   "unalias", "unset",
    "until",    "wait",     "while",   "{",         "}"};

}  // namespace

std::vector<std::string> PlainCommandWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : command) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else if (IsPlainByte(static_cast<unsigned char>(c))) {
      word += c;
    } else {
      return {};
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty() || words.front().find('=') != std::string::npos ||
      words.front().starts_with('%') ||  // a job, to bash
      std::ranges::find(kShellWords, words.front()) != std::end(kShellWords)) {
    return {};
  }
  return words;
}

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

std::size_t PlainCommandLength(std::string_view command, std::string_view archiveName,
                               std::string_view fileName) {
  constexpr std::size_t kDiscardAsCounted = 4;
  return command.size() + 1 + archiveName.size() + 1 + fileName.size() + kDiscardAsCounted;
}

std::string BuildCommandLine(const std::string& command, const std::string& archiveName,
                             const std::string& fileName) {
  const std::size_t plainLength = PlainCommandLength(command, archiveName, fileName);
  if (plainLength > kLongestCommandLine) {
    throw Error(kCommandLineTooLong, "building the command line \"" + command + " " + archiveName +
                                         " " + fileName + "\" (" + std::to_string(plainLength) +
                                         " characters, " + std::to_string(kLongestCommandLine) +
                                         " at most)");
  }
  // An archive name that begins with a dash would be an option to the archiver; as ./NAME it is
  // the same file and never one. (Not every archiver takes "--" before its archive name.)
  const std::string archive = archiveName.starts_with('-') ? "./" + archiveName : archiveName;
  return command + " " + QuoteForShell(archive) + " " + QuoteForShell(fileName) +
         std::string(kOutputDiscard);
}

std::string_view WithoutDiscard(std::string_view line) {
  if (line.ends_with(kOutputDiscard)) line.remove_suffix(kOutputDiscard.size());
  return line;
}

CommandToRun BuildCommand(const std::string& command, const std::string& archiveName,
                          const std::string& fileName) {
  CommandToRun run;
  run.line = BuildCommandLine(command, archiveName, fileName);
  run.arguments = PlainCommandWords(command);
  if (!run.arguments.empty()) {
    run.arguments.push_back(archiveName.starts_with('-') ? "./" + archiveName : archiveName);
    run.arguments.push_back(fileName);
  }
  return run;
}

}  // namespace hawklet
