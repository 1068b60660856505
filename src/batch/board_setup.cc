/*
 * Gathers the board's archive comment, FILE_ID.DIZ lines and settings for one archive type into a
 * BoardSetup, and builds the shell lines that put them to use. LoadBoardSetup reads the two texts
 * first, then lays the type folder's settings over the root's, and checks the result last, when
 * each value is final. Faults are appended to the caller's problems and notes, and loading goes on
 * past them, so one load can report several. The default commands feed the initial settings text,
 * which is in the form ReadBoardSettings parses. BoardCommandLine stands apart and fills a
 * command's placeholders with quoted names.
 */
#include "batch/board_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/errors.h"
#include "batch/setup_reads.h"
#include "batch/type_setup.h"
#include "setup/command_line.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::TypeName;

namespace {

// Larger than any comment an archiver keeps or any description a board imports.
constexpr off_t kLongestBoardFile = off_t{64} * 1024;

// Strips spaces and tabs only, so a carriage return has to be gone before the call. The result is
// a view into text and lives no longer than its bytes. For "\t a b " first is 2 and the last kept
// index 4, which gives length 3, "a b".
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The bytes of folder/name, nullopt when it is not there; a file there that cannot be read is a
// problem.
std::optional<std::string> ReadBoardFile(const std::string& folder, const char* name,
                                         const std::string& label,
                                         std::vector<SetupProblem>& problems, SetupReads& reads) {
  const std::string path = folder + "/" + name;
  struct stat facts {};
  if (const int error = reads.Stat(path, facts); error != 0) {
    // Each board file is optional, so ENOENT passes in silence; another error means that a file
    // may be there and go unused, which has to be told.
    if (error != ENOENT) problems.push_back({label, "cannot be reached"});
    return std::nullopt;
  }
  if (!S_ISREG(facts.st_mode)) {
    problems.push_back({label, "not a regular file"});
    return std::nullopt;
  }
  // The size is checked before the bytes are read, so an oversized file is never loaded here.
  // Exactly 65536 bytes still pass.
  if (facts.st_size > kLongestBoardFile) {
    problems.push_back({label, "is over 64 KiB, more than any archive takes"});
    return std::nullopt;
  }
  try {
    return reads.Bytes(path);
  } catch (const Error& error) {
    problems.push_back({label, std::string(ErrorText(error.number())) + " while " + error.doing()});
    return std::nullopt;
  }
}

// A text file of the type folder, else the root's: the type folder's own wins whole.
void TakeText(const std::string& root, const std::string& typeFolder, const std::string& typeName,
              const char* name, std::vector<std::string>& lines, std::string& from,
              std::vector<SetupProblem>& problems, SetupReads& reads) {
  const std::string ownLabel = typeName + "/" + name;
  // An empty file still counts as found, so an empty text in the type folder keeps the root's from
  // being used. One that is absent or could not be read falls through to the root's, in the second
  // case with its problem already recorded.
  if (std::optional<std::string> own = ReadBoardFile(typeFolder, name, ownLabel, problems, reads)) {
    lines = BoardTextLines(*own);
    from = ownLabel;
  } else if (std::optional<std::string> shared;
             !root.empty() && (shared = ReadBoardFile(root, name, name, problems, reads))) {
    lines = BoardTextLines(*shared);
    // The bare name, without the "type/" prefix, is how CheckBoardSetup later tells a shared text
    // from the type's own.
    from = name;
  }
}

// One setting into setup, or why it cannot be taken.
std::string TakeSetting(std::string_view name, const std::string& value, BoardSetup& setup) {
  // Names and values are matched exactly, case included. An empty return means the setting was
  // taken; a refused value leaves the earlier one in setup.
  if (name == "uploader comment") {
    if (value == "replace") {
      setup.uploaderComment = UploaderComment::kReplace;
    } else if (value == "above") {
      setup.uploaderComment = UploaderComment::kAbove;
    } else if (value == "leave") {
      setup.uploaderComment = UploaderComment::kLeave;
    } else {
      return "uploader comment is \"" + value + "\"; it takes replace, above or leave";
    }
    return "";
  }
  if (name == "add diz") {
    if (value != "yes" && value != "no") return "add diz is \"" + value + "\"; it takes yes or no";
    setup.addDiz = value == "yes";
    return "";
  }
  if (name == "comment command" || name == "extract command") {
    (name == "comment command" ? setup.commentCommand : setup.extractCommand) = value;
    // The command is stored before this check, so one without {archive} gets this problem and not
    // also the one about a missing command. An empty value is accepted, which lets a type folder
    // clear a command set in the root.
    if (!value.empty() && value.find("{archive}") == std::string::npos) {
      return std::string(name) + " has no {archive} for the archive's name";
    }
    return "";
  }
  std::string message = "\"";
  message.append(name).append("\" is no setting of ").append(kBoardSettingsFile);
  return message;
}

}  // namespace

void ReadBoardSettings(std::string_view bytes, const std::string& where, BoardSetup& setup,
                       std::vector<SetupProblem>& problems) {
  // A UTF-8 byte order mark would otherwise become part of the first line, and its name would
  // match no setting.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // The count goes up in the loop header, so blank lines, remarks and refused lines are counted
  // too and the number matches what an editor shows.
  for (std::size_t number = 1; !bytes.empty(); ++number) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without a newline takes all that is left, which ends the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = Trimmed(line);
    if (line.empty() || line.starts_with(';') || line.starts_with('#')) continue;
    const std::string at = where + " line " + std::to_string(number);
    // The first equals sign splits the line, so a command may hold more of them: "extract command
    // = x --a=b {archive}" gives the value "x --a=b {archive}".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back({at, "is no setting (name = value)"});
      continue;
    }
    if (std::string problem = TakeSetting(Trimmed(line.substr(0, equals)),
                                          std::string(Trimmed(line.substr(equals + 1))), setup);
        !problem.empty()) {
      problems.push_back({at, std::move(problem)});
    }
  }
}

// Expects settings from both folders to be merged already, since a text from the root may rely on
// a command from the type folder.
void CheckBoardSetup(ArchiveType type, const std::string& typeName, const BoardSetup& setup,
                     std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes) {
  const CommentKind kind = CommentKindOf(type);
  const std::string settings = typeName + "/" + kBoardSettingsFile;
  if (setup.SetsComment() && kind != CommentKind::kNone) {
    // The comment is checked in the form StoredComment gives it for this kind of archive, not as
    // the lines were read.
    if (std::string problem = CommentProblem(kind, StoredComment(kind, setup.commentLines));
        !problem.empty()) {
      problems.push_back({setup.commentFrom, "for " + typeName + ": the comment " + problem});
    }
    if (setup.commentCommand.empty()) {
      problems.push_back({settings, std::string("has no comment command, and ") +
                                        setup.commentFrom + " asks for a comment"});
    }
  } else if (kind == CommentKind::kNone &&
             (setup.commentFrom.starts_with(typeName + "/") || !setup.commentCommand.empty())) {
    // A comment shared from the root is passed over quietly for a type that takes none; the note
    // comes only when the type has its own text or a comment command is set.
    notes.push_back({settings, typeName + " takes no archive comment: none is set"});
  }
  if (setup.SetsDiz()) {
    if (const std::string note = DizConventionNote(DizBlock(setup.dizLines)); !note.empty()) {
      notes.push_back({setup.dizFrom, note + " (still added; upload processors may cut it)"});
    }
    if (setup.extractCommand.empty()) {
      problems.push_back({settings, std::string("has no extract command, and ") + setup.dizFrom +
                                        " asks for FILE_ID.DIZ lines"});
    }
  }
}

BoardSetup LoadBoardSetup(ArchiveType type, const std::string& root, const std::string& typeFolder,
                          std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes,
                          SetupReads& reads) {
  BoardSetup setup;
  const std::string typeName = TypeName(type);
  TakeText(root, typeFolder, typeName, kBoardCommentFile, setup.commentLines, setup.commentFrom,
           problems, reads);
  TakeText(root, typeFolder, typeName, kBoardDizFile, setup.dizLines, setup.dizFrom, problems,
           reads);
  // With an empty root the joined path would be "/HAWKLET.BRD", a file at the top of the file
  // system.
  if (!root.empty()) {
    if (std::optional<std::string> shared =
            ReadBoardFile(root, kBoardSettingsFile, kBoardSettingsFile, problems, reads)) {
      ReadBoardSettings(*shared, kBoardSettingsFile, setup, problems);
    }
  }
  const std::string ownLabel = typeName + "/" + kBoardSettingsFile;
  if (std::optional<std::string> own =
          ReadBoardFile(typeFolder, kBoardSettingsFile, ownLabel, problems, reads)) {
    // Reading into the same setup replaces only the settings this file names; the others keep the
    // root's values or the defaults.
    ReadBoardSettings(*own, ownLabel, setup, problems);
  }
  CheckBoardSetup(type, typeName, setup, problems, notes);
  return setup;
}

std::string DefaultCommentCommand(ArchiveType type) {
  // zip -z reads the comment from its standard input; arj c -z takes it from a file, and -y
  // answers its question.
  if (type == ArchiveType::kZip) return "zip -q -z {archive}";
  if (type == ArchiveType::kArj) return "arj c {archive} -y -z{comment}";
  // InitialTypeSettings takes the empty string to mean that the type stores no archive comment.
  return "";
}

std::string DefaultExtractCommand(ArchiveType type) {
  switch (type) {
    case ArchiveType::kZip:
      return "unzip -p {archive} {member}";
    case ArchiveType::k7z:
      return "7zz e -so {archive} {member}";
    // arj p and lha p print their own lines around the member, and arc p a form feed after
    // it: arj writes the member alone to the file -jw names, lha's three heading lines and
    // arc's last byte are cut off.
    case ArchiveType::kArj:
      // The shell applies redirections from left to right: descriptor 3 gets the real output
      // first, then arj's own messages go to /dev/null. In the other order the member would be
      // lost with them.
      return "arj e {archive} {member} -y -jw/dev/fd/3 3>&1 >/dev/null";
    case ArchiveType::kLha:
      // tail -n +4 starts output at the fourth line.
      return "lha pq {archive} {member} | tail -n +4";
    case ArchiveType::kArc:
      return "arc p {archive} {member} | head -c -1";
    default:
      return "";
  }
}

std::string InitialTypeSettings(ArchiveType type) {
  std::string text =
      "; How the board's comment and FILE_ID.DIZ lines go into this type's archives.\r\n"
      "; {archive} is the archive's name, {member} FILE_ID.DIZ's name as the archive holds it.\r\n";
  const std::string comment = DefaultCommentCommand(type);
  if (comment.empty()) {
    text += "; This archiver takes no archive comment.\r\n";
  } else {
    text +=
        "; The comment command gets the comment on its standard input and as the file "
        "{comment}.\r\n"
        "comment command = " +
        comment + "\r\n";
  }
  text += "; The extract command writes {member} to its standard output.\r\n";
  // For a type without a default this writes an empty value, which TakeSetting accepts.
  text += "extract command = " + DefaultExtractCommand(type) + "\r\n";
  return text;
}

// The two values written here equal BoardSetup's defaults, so a root with this file and one
// without it behave alike; a change to one needs the other.
std::string InitialRootSettings() {
  return "; The board's own texts, for every type folder (a type folder's own file wins):\r\n"
         "; HAWKLET.CMT holds the archive comment (zip and arj only), HAWKLET.DIZ the lines\r\n"
         "; added to FILE_ID.DIZ. Without them nothing of the sort is done.\r\n"
         "; An uploader's own comment: replace, above (ours above theirs) or leave.\r\n"
         "uploader comment = above\r\n"
         "; Give an archive without FILE_ID.DIZ one holding the board's lines: yes or no.\r\n"
         "add diz = no\r\n";
}

// Goes over the command once and never looks again at a name it has put in, so an archive called
// "{member}.zip" keeps its name. Repeated placeholders are each filled, and other words in braces
// are copied as they stand.
std::string BoardCommandLine(std::string_view command, const std::string& archive,
                             const std::string& comment, const std::string& member) {
  const std::pair<std::string_view, const std::string*> names[] = {
      {"{archive}", &archive}, {"{comment}", &comment}, {"{member}", &member}};
  std::string line;
  while (!command.empty()) {
    bool put = false;
    for (const auto& [word, name] : names) {
      if (command.starts_with(word)) {
        line += QuoteForShell(*name);
        command.remove_prefix(word.size());
        put = true;
        break;
      }
    }
    if (!put) {
      line += command.front();
      command.remove_prefix(1);
    }
  }
  return line;
}

}  // namespace hawklet::batch
