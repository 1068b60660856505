#include "batch/type_setup.h"

#include <sys/stat.h>

#include "archive/archive_type.h"
#include "base/errors.h"
#include "batch/setup_reads.h"
#include "setup/command_line.h"
#include "setup/file_names.h"
#include "setup/setup_file.h"
#include "setup/setup_values.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::TypeNamed;

namespace {

// The bytes hawklet refuses in a name, and the slash: an entry that named another directory
// would carry the master ad file out of the worker's private folder.
bool IsRefusedHere(unsigned char c) { return IsRefusedInName(c) || c == '/'; }

// A regular file at the name, or a symbolic link that ends at one.
bool IsFileFollowingLinks(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

class FileCheck {
 public:
  // A shared file is named as the root holds it ("HAWKLET.DEL"), a folder's own under its
  // folder ("zip/HAWKLET.DEL").
  FileCheck(const std::string& type, const std::string& path, bool shared, const char* name,
            std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes,
            SetupReads& reads)
      : name_(name),
        label_(shared ? std::string(name) : type + "/" + name),
        path_(path),
        problems_(problems),
        notes_(notes),
        reads_(reads) {}

  const char* name() const { return name_; }
  const std::string& path() const { return path_; }
  SetupReads& reads() const { return reads_; }

  // Reads the file, once: the line check and the field reader both go over these bytes.
  void Read() {
    content_ = reads_.Bytes(path_);
    // Without commas or quotes each line is one field, so a field's number is its line's.
    plainLines_ = content_.find_first_of(",\"") == std::string::npos;
  }
  SetupFileReader Reader() const { return SetupFileReader(content_, path_); }
  const std::string& content() const { return content_; }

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
  const char* name_;
  std::string label_;
  std::string path_;
  std::string content_;
  bool plainLines_ = true;
  std::vector<SetupProblem>& problems_;
  std::vector<SetupProblem>& notes_;
  SetupReads& reads_;

  std::string Where(int field) const {
    if (field <= 0) return label_;
    return label_ + (plainLines_ ? " line " : " field ") + std::to_string(field);
  }
};

bool Exists(FileCheck& file, bool mayBeShared) {
  struct stat info;
  if (file.reads().Stat(file.path(), info) != 0) {
    file.Add(0, std::string("missing (") + file.name() + " is needed in every setup folder" +
                    (mayBeShared ? ", or once in the setup root for all" : "") + ")");
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    file.Add(0, "not a regular file");
    return false;
  }
  return true;
}

std::string NameProblem(const std::string& name) {
  for (unsigned char c : name) {
    if (IsRefusedHere(c)) {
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

void ReadConfiguration(FileCheck& file, TypeSetup& setup, const std::string& sharedRoot) {
  SetupFileReader reader = file.Reader();
  setup.config = file.content();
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
  if (const std::string problem = NameProblem(setup.masterAdFile); !problem.empty()) {
    file.Add(3, "the master ad file name " + problem);
    return;
  }
  setup.masterAdPath = SharedOrOwn(setup.folder, sharedRoot, setup.masterAdFile);
  const bool shared =
      !setup.masterAdPath.empty() && !setup.masterAdPath.starts_with(setup.folder + "/");
  struct stat master;
  if (setup.masterAdPath.empty() || file.reads().Stat(setup.masterAdPath, master) != 0) {
    file.Add(3, "the master ad file " + setup.masterAdFile + " is missing from " +
                    (shared ? sharedRoot : setup.folder) +
                    (setup.masterAdPath.empty() ? " and from the setup root" : ""));
  } else if (!S_ISREG(master.st_mode)) {
    file.Add(3, "the master ad file " + setup.masterAdFile + " in " +
                    (shared ? sharedRoot : setup.folder) + " is not a plain file");
  }
}

void ReadAdEntries(FileCheck& file, TypeSetup& setup) {
  SetupFileReader reader = file.Reader();
  try {
    int n = 1;
    do {
      const std::string entry = reader.ReadField();
      if (!entry.empty()) {
        const std::string problem = NameProblem(entry);
        if (!problem.empty()) {
          file.Add(n, "the ad entry " + entry + " " + problem);
        } else if (entry == setup.masterAdFile || entry.starts_with(kSetupFilePrefix)) {
          file.Add(n, "the ad entry " + entry + " names a file of the setup itself");
        } else if (IsFileFollowingLinks(setup.folder + "/" + entry)) {
          file.Add(n, "a file named " + entry + " is in the folder: the rename would fail (58)");
        } else if (const std::string note = EdgeBlankNote(entry); !note.empty()) {
          file.Note(n, "the ad entry \"" + entry + "\" " + note);
        }
        setup.adEntries.push_back(entry);
      }
      ++n;
    } while (n <= kListLength && !reader.AtEnd());
  } catch (const Error&) {
    file.Add(0, "is empty: it names no ad entry");
    return;
  }
  if (setup.adEntries.empty()) file.Add(0, "names no ad entry (every line is empty)");
}

void ReadDeleteNames(FileCheck& file, TypeSetup& setup) {
  SetupFileReader reader = file.Reader();
  try {
    for (int n = 1; n <= kListLength; ++n) {
      const std::string name = reader.ReadField();
      if (name.empty()) return;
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

std::string SharedOrOwn(const std::string& folder, const std::string& sharedRoot,
                        const std::string& name) {
  // Any entry of the name is the folder's own, so a broken link there is named as broken
  // rather than passed over for the root's file.
  struct stat info;
  const std::string own = folder + "/" + name;
  if (lstat(own.c_str(), &info) == 0 || sharedRoot.empty()) return own;
  const std::string shared = sharedRoot + "/" + name;
  return lstat(shared.c_str(), &info) == 0 ? shared : "";
}

TypeSetup LoadTypeSetup(const std::string& type, const std::string& folder,
                        std::vector<SetupProblem>& problems, const std::string& sharedRoot,
                        SetupReads& reads) {
  TypeSetup setup;
  setup.type = type;
  setup.folder = folder;
  setup.hasImage = IsFileFollowingLinks(folder + "/" + kScreenImageFileName);
  const auto found = [&](const char* name) {
    const std::string path = SharedOrOwn(folder, sharedRoot, name);
    return path.empty() ? folder + "/" + name : path;
  };
  setup.entriesPath = found(kAdListFileName);
  setup.deletesPath = found(kDeleteListFileName);
  const auto shared = [&](const std::string& path) { return !path.starts_with(folder + "/"); };
  FileCheck config(type, folder + "/" + kConfigFileName, false, kConfigFileName, problems,
                   setup.notes, reads);
  FileCheck entries(type, setup.entriesPath, shared(setup.entriesPath), kAdListFileName, problems,
                    setup.notes, reads);
  FileCheck deletes(type, setup.deletesPath, shared(setup.deletesPath), kDeleteListFileName,
                    problems, setup.notes, reads);
  const bool mayBeShared = !sharedRoot.empty();
  const auto readable = [&](FileCheck& file, bool sharable) {
    if (!Exists(file, sharable && mayBeShared)) return false;
    file.Read();
    return file.LineEndsRight();
  };
  try {
    if (readable(config, false)) ReadConfiguration(config, setup, sharedRoot);
    if (readable(entries, true)) ReadAdEntries(entries, setup);
    if (readable(deletes, true)) ReadDeleteNames(deletes, setup);
  } catch (const Error& error) {
    problems.push_back({type, std::string(ErrorText(error.number())) + " while " + error.doing()});
  }
  if (const ArchiveType kind = TypeNamed(type); kind != ArchiveType::kNone) {
    setup.board = LoadBoardSetup(kind, sharedRoot, folder, problems, setup.notes, reads);
  }
  return setup;
}

void CheckCommandLengths(const TypeSetup& setup, const std::string& longestArchiveName,
                         std::vector<SetupProblem>& problems) {
  const auto check = [&](const char* file, int line, const std::string& command,
                         const std::string& name) {
    const std::size_t length = PlainCommandLength(command, longestArchiveName, name);
    if (length <= kLongestCommandLine) return;
    problems.push_back({setup.type + "/" + file + " line " + std::to_string(line),
                        "the command line for " + name + " would be " + std::to_string(length) +
                            " characters for the archive name " + longestArchiveName + " (" +
                            std::to_string(kLongestCommandLine) + " at most)"});
  };
  for (std::size_t i = 0; i < setup.deleteNames.size(); ++i) {
    check(kDeleteListFileName, static_cast<int>(i) + 1, setup.deleteCommand, setup.deleteNames[i]);
  }
  for (const std::string& entry : setup.adEntries) {
    check(kConfigFileName, 1, setup.addCommand, entry);
  }
}

}  // namespace hawklet::batch
