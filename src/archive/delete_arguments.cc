#include "archive/delete_arguments.h"

#include <string_view>
#include <utility>

#include "setup/command_line.h"

namespace hawklet::archive {
namespace {

// What sh -c takes in one argument, with room left for the environment.
constexpr std::size_t kLongestLine = 128 * 1024 - 4096;
constexpr std::string_view kDiscard = " >/dev/null";

bool Has(const std::string& path, std::string_view bytes) {
  return path.find_first_of(bytes) != std::string::npos;
}

// Why the type's archiver cannot take the path literally, or "" when it can. Each archiver
// compares whole paths and letter case exactly once its own matching is turned off:
// zip by a backslash before each special byte, 7zz by -spd, arj by -p, lha always; arc keeps
// no folders.
std::string Refusal(ArchiveType type, const std::string& path) {
  if (path.empty()) return "an empty name";
  switch (type) {
    case ArchiveType::kZip:
    case ArchiveType::k7z:
      return "";
    case ArchiveType::kArj:
      if (Has(path, "*?")) return "arj cannot take a * or ? in a name literally";
      if (Has(path, "[")) return "arj cannot take a [ in a name literally";
      if (path.starts_with('!')) return "arj reads a name that begins with ! as a list file";
      return "";
    case ArchiveType::kLha:
      for (unsigned char c : path) {
        if (c >= 0x80) return "lha reads a name of bytes beyond ASCII as other characters";
      }
      return "";
    case ArchiveType::kArc:
      if (Has(path, "*?")) return "arc cannot take a * or ? in a name literally";
      if (Has(path, "/\\")) return "arc drops the folder of a name";
      if (path.starts_with('@')) return "arc reads a name that begins with @ as a list file";
      return "";
    default:
      return std::string("no literal delete is known for ") + TypeName(type) + " archives";
  }
}

// The path as the archiver must see it: zip's own matching is undone by a backslash before
// each of its special bytes (-nw would leave ? a wildcard).
std::string Literal(ArchiveType type, const std::string& path) {
  if (type != ArchiveType::kZip) return path;
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '*' || c == '?' || c == '[') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The line up to the first path. A path that begins with "-" stays a path: 7zz and arj take
// "--" before the archive name, zip only after it; lha and arc read no options there.
std::string Head(ArchiveType type, const std::string& deleteCommand,
                 const std::string& archiveName) {
  const std::string archive =
      QuoteForShell(archiveName.starts_with('-') ? "./" + archiveName : archiveName);
  switch (type) {
    case ArchiveType::kZip:
      return deleteCommand + " " + archive + " --";
    case ArchiveType::k7z:
      return deleteCommand + " -spd -- " + archive;
    case ArchiveType::kArj:
      return deleteCommand + " -p -- " + archive;
    default:
      return deleteCommand + " " + archive;
  }
}

// The words up to the first path, for a command started without a shell.
std::vector<std::string> HeadWords(ArchiveType type, std::vector<std::string> words,
                                   const std::string& archiveName) {
  const std::string archive = archiveName.starts_with('-') ? "./" + archiveName : archiveName;
  switch (type) {
    case ArchiveType::kZip:
      words.insert(words.end(), {archive, "--"});
      break;
    case ArchiveType::k7z:
      words.insert(words.end(), {"-spd", "--", archive});
      break;
    case ArchiveType::kArj:
      words.insert(words.end(), {"-p", "--", archive});
      break;
    default:
      words.push_back(archive);
  }
  return words;
}

}  // namespace

DeleteCommands BuildDeleteCommands(ArchiveType type, const std::string& deleteCommand,
                                   const std::string& archiveName,
                                   const std::vector<std::string>& paths) {
  DeleteCommands commands;
  const std::string head = Head(type, deleteCommand, archiveName);
  const std::vector<std::string> plain = hawklet::PlainCommandWords(deleteCommand);
  const std::vector<std::string> headWords =
      plain.empty() ? std::vector<std::string>{} : HeadWords(type, plain, archiveName);
  std::vector<std::string> words;
  std::string line;
  for (const std::string& path : paths) {
    if (std::string why = Refusal(type, path); !why.empty()) {
      commands.refused.push_back({path, std::move(why)});
      continue;
    }
    const std::string word = std::string(" ").append(QuoteForShell(Literal(type, path)));
    if (head.size() + word.size() + kDiscard.size() > kLongestLine) {
      commands.refused.push_back({path, "too long for one command line"});
      continue;
    }
    if (!line.empty() && line.size() + word.size() + kDiscard.size() > kLongestLine) {
      commands.lines.push_back(line + std::string(kDiscard));
      if (!plain.empty()) commands.arguments.push_back(std::exchange(words, {}));
      line.clear();
    }
    if (line.empty()) {
      line = head;
      words = headWords;
    }
    line += word;
    words.push_back(Literal(type, path));
  }
  if (!line.empty()) {
    commands.lines.push_back(line + std::string(kDiscard));
    if (!plain.empty()) commands.arguments.push_back(std::move(words));
  }
  return commands;
}

}  // namespace hawklet::archive
