/*
 * Reads the three files of one setup folder into a TypeSetup and gathers what is wrong with them,
 * so one pass can report several problems instead of stopping at the first. For each file a
 * FileCheck holds the raw bytes and words the messages, while SetupFileReader supplies the values;
 * a file's values are read once it exists and its line ends are right. The configuration is read
 * first, because the ad entries are compared with the master ad file it names. CheckCommandLengths
 * and PlannedCommands then work on the filled setup without reading the files again.
 */
#include "batch/type_setup.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "base/errors.h"
#include "process/command_line.h"
#include "setup/setup_file.h"

namespace hawklet::batch {
namespace {

constexpr int kMostDeleteNames = 5;
// Counts the lines read, empty ones included, so an empty line uses up one of the five.
constexpr int kMostAdEntries = 5;

// The bytes a rename refuses in a name, and the slash: an entry that named another directory
// would carry the master ad file out of the worker's private folder.
bool IsRefusedInName(unsigned char c) {
  // The byte comes in unsigned: as a signed char, 128 and above would be negative and pass for
  // control characters.
  return c < 32 ||
         std::string_view("*?\"+,:;<=>[]|/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Follows links, so a link to a regular file counts; a path that cannot be looked up is taken as
// no file.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// One setup file under check: its raw content for the line ends, and the place names for its
// messages. It holds references to the caller's two lists, which must outlive it.
class FileCheck {
 public:
  FileCheck(const std::string& type, const std::string& folder, const char* name,
            std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes)
      : label_(type + "/" + name), path_(folder + "/" + name), problems_(problems), notes_(notes) {
    std::ifstream in(path_, std::ios::binary);
    // A file that cannot be opened leaves the content empty, which LineEndsRight passes; Exists is
    // what reports it, so it has to be asked first.
    content_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Without commas or quotes each line is one field, so a field's number is its line's.
    plainLines_ = content_.find_first_of(",\"") == std::string::npos;
  }

  const std::string& path() const { return path_; }

  // A line feed without its carriage return does not end a field: the reader drops it and
  // joins the two lines into one value, the commonest mistake made with an ordinary editor.
  bool LineEndsRight() {
    int line = 1;
    for (std::size_t i = 0; i < content_.size(); ++i) {
      if (content_[i] == 26) break;  // Ctrl-Z ends the file
      if (content_[i] == '\n') {
        if (i == 0 || content_[i - 1] != '\r') {
          Add(line,
              "ends in a line feed alone; lines must end in CR LF (the reader would join "
              "it with the next line)");
          return false;
        }
        ++line;
      }
    }
    return true;
  }

  void Add(int field, const std::string& message) { problems_.push_back({Where(field), message}); }
  void Note(int field, const std::string& message) { notes_.push_back({Where(field), message}); }

 private:
  std::string label_;
  std::string path_;
  std::string content_;
  bool plainLines_ = true;
  std::vector<SetupProblem>& problems_;
  std::vector<SetupProblem>& notes_;

  std::string Where(int field) const {
    if (field <= 0) return label_;
    return label_ + (plainLines_ ? " line " : " field ") + std::to_string(field);
  }
};

bool Exists(FileCheck& file, const char* name) {
  struct stat info;
  if (stat(file.path().c_str(), &info) != 0) {
    file.Add(0, std::string("missing (") + name + " is needed in every setup folder)");
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    file.Add(0, "not a regular file");
    return false;
  }
  return true;
}

// Gives the first refused byte as the tail of a sentence the caller begins with the name, or an
// empty string when the name may be used.
std::string NameProblem(const std::string& name) {
  for (unsigned char c : name) {
    if (IsRefusedInName(c)) {
      if (c == '/') return "names another directory ('/' is refused here)";
      if (c < 32) return "holds a control character";
      return std::string("holds '") + static_cast<char>(c) + "', which a file name may not hold";
    }
  }
  return "";
}

// A blank or tab at either end of an entry survives only in quotes, and is seldom meant: the
// archivers then look for a name nobody can see.
std::string EdgeBlankNote(const std::string& name) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  if (name.empty()) return "";
  if (isBlank(name.front())) return "begins with a blank or tab";
  if (isBlank(name.back())) return "ends with a blank or tab";
  return "";
}

// The archivers match the names they are given as patterns: "*" deletes more than one name.
std::string WildcardNote(const std::string& name) {
  const std::size_t at = name.find_first_of("*?[");
  if (at == std::string::npos) return "";
  return std::string("holds '") + name[at] +
         "', which the archivers take as a wildcard: it may match more names than this one";
}

void ReadConfiguration(FileCheck& file, TypeSetup& setup) {
  SetupFileReader reader(file.path());
  // The three values are known by their order alone. When a read throws, those already read stay
  // in the setup, but none of the checks below is made.
  try {
    setup.addCommand = reader.ReadField();
    setup.deleteCommand = reader.ReadField();
    setup.masterAdFile = reader.ReadField();
  } catch (const Error& error) {
    file.Add(0, "holds fewer than three values (add command, delete command, master ad file)");
    return;
  }
  if (setup.addCommand.empty()) file.Add(1, "the add command is empty");
  if (setup.deleteCommand.empty()) file.Add(2, "the delete command is empty");
  if (setup.masterAdFile.empty()) {
    file.Add(3, "the master ad file name is empty");
    return;
  }
  // Checked before the name is joined to the folder, so a name with a slash is never looked up
  // outside it.
  if (const std::string problem = NameProblem(setup.masterAdFile); !problem.empty()) {
    file.Add(3, "the master ad file name " + problem);
    return;
  }
  struct stat master;
  if (stat((setup.folder + "/" + setup.masterAdFile).c_str(), &master) != 0) {
    file.Add(3, "the master ad file " + setup.masterAdFile + " is missing from " + setup.folder);
  } else if (!S_ISREG(master.st_mode)) {
    file.Add(3, "the master ad file " + setup.masterAdFile + " in " + setup.folder +
                    " is not a plain file");
  }
}

void ReadAdEntries(FileCheck& file, TypeSetup& setup) {
  SetupFileReader reader(file.path());
  try {
    int n = 1;
    // The first read comes before AtEnd is asked, so even a file with nothing in it gets one read,
    // whose error is reported below.
    do {
      const std::string entry = reader.ReadField();
      if (!entry.empty()) {
        const std::string problem = NameProblem(entry);
        if (!problem.empty()) {
          file.Add(n, "the ad entry " + entry + " " + problem);
        } else if (entry == setup.masterAdFile || entry.starts_with("HAWKLET.")) {
          file.Add(n, "the ad entry " + entry + " names a file of the setup itself");
        } else if (IsRegularFile(setup.folder + "/" + entry)) {
          file.Add(n, "a file named " + entry + " is in the folder: the rename would fail (58)");
        } else if (const std::string note = EdgeBlankNote(entry); !note.empty()) {
          file.Note(n, "the ad entry \"" + entry + "\" " + note);
        }
        // Kept even when a problem was added, so the message below about naming no entry is for
        // files whose lines were all empty.
        setup.adEntries.push_back(entry);
      }
      // Counts empty lines too, so the number in a message is the line's own: in "A", "", "B" the
      // entry B is reported at 3, though it is second in adEntries.
      ++n;
    } while (n <= kMostAdEntries && !reader.AtEnd());
  } catch (const Error&) {
    file.Add(0, "is empty: it names no ad entry");
    return;
  }
  if (setup.adEntries.empty()) file.Add(0, "names no ad entry (every line is empty)");
}

void ReadDeleteNames(FileCheck& file, TypeSetup& setup) {
  SetupFileReader reader(file.path());
  try {
    for (int n = 1; n <= kMostDeleteNames; ++n) {
      const std::string name = reader.ReadField();
      // An empty line ends the list, while five names need none after them: "A", "B", "" gives two
      // names, but "A", "B" and the end of the file is a problem.
      if (name.empty()) return;
      // One name can get both notes, as " *" does, and is still taken into the list.
      for (const std::string& note : {EdgeBlankNote(name), WildcardNote(name)}) {
        if (!note.empty()) file.Note(n, "the delete name \"" + name + "\" " + note);
      }
      setup.deleteNames.push_back(name);
    }
  } catch (const Error&) {
    file.Add(0, "runs out before an empty line or a fifth name (hawklet would end with 62)");
  }
}

}  // namespace

TypeSetup LoadTypeSetup(const std::string& type, const std::string& folder,
                        std::vector<SetupProblem>& problems) {
  TypeSetup setup;
  setup.type = type;
  setup.folder = folder;
  setup.hasImage = IsRegularFile(folder + "/HAWKLET.001");
  // The checks write into setup.notes by reference, so setup is declared before them and outlives
  // them.
  FileCheck config(type, folder, "HAWKLET.CFG", problems, setup.notes);
  FileCheck entries(type, folder, "HAWKLET.LST", problems, setup.notes);
  FileCheck deletes(type, folder, "HAWKLET.DEL", problems, setup.notes);
  try {
    // Exists stands first so that a missing file gives one message. This file must be read before
    // the ad entries, which need masterAdFile.
    if (Exists(config, "HAWKLET.CFG") && config.LineEndsRight()) ReadConfiguration(config, setup);
    if (Exists(entries, "HAWKLET.LST") && entries.LineEndsRight()) ReadAdEntries(entries, setup);
    if (Exists(deletes, "HAWKLET.DEL") && deletes.LineEndsRight()) {
      ReadDeleteNames(deletes, setup);
    }
  } catch (const Error& error) {
    // Reached by an Error the readers let through, such as one from constructing a
    // SetupFileReader, which stands outside their try blocks. The files after it are then not
    // read.
    problems.push_back({type, std::string(ErrorText(error.number())) + " while " + error.doing()});
  }
  return setup;
}

std::string LinkedArchiveName(const std::string& fileName) { return "a/" + fileName; }

void CheckCommandLengths(const TypeSetup& setup, const std::string& longestArchiveName,
                         std::vector<SetupProblem>& problems) {
  const auto check = [&](const char* file, int line, const std::string& command,
                         const std::string& name) {
    // A 10-character command, a 100-character archive name and an 8-character name give 10 + 1 +
    // 100 + 1 + 8 + 4 = 124, which still fits when the limit is 124; one more is a problem.
    const std::size_t length = command.size() + 1 + longestArchiveName.size() + 1 + name.size() + 4;
    if (length <= kLongestCommandLine) return;
    problems.push_back({setup.type + "/" + file + " line " + std::to_string(line),
                        "the command line for " + name + " would be " + std::to_string(length) +
                            " characters for the archive name " + longestArchiveName + " (" +
                            std::to_string(kLongestCommandLine) + " at most)"});
  };
  for (std::size_t i = 0; i < setup.deleteNames.size(); ++i) {
    check("HAWKLET.DEL", static_cast<int>(i) + 1, setup.deleteCommand, setup.deleteNames[i]);
  }
  for (const std::string& entry : setup.adEntries) {
    check("HAWKLET.CFG", 1, setup.addCommand, entry);
  }
}

std::vector<std::string> PlannedCommands(const TypeSetup& setup, const std::string& archiveName) {
  std::vector<std::string> lines;
  try {
    for (const std::string& name : setup.deleteNames) {
      lines.push_back(BuildCommandLine(setup.deleteCommand, archiveName, name));
    }
    if (!setup.adEntries.empty()) {
      lines.push_back(BuildCommandLine(setup.addCommand, archiveName, setup.adEntries.front()));
    }
  } catch (const Error& error) {
    // The lines built before the error stay, and the error follows them in brackets as the last
    // line.
    lines.push_back(std::string("(") + ErrorText(error.number()) + ": " + error.doing() + ")");
  }
  return lines;
}

}  // namespace hawklet::batch
