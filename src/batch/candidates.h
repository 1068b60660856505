// The names a batch is given (PATHs, a walk of directories, names read from standard input)
// and what each one is: an archive of a type to process, or a verdict without processing.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/archive_type.h"
#include "base/file_descriptor.h"
#include "batch/name_list.h"
#include "batch/verdict.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::TypeDetector;

// The directories a walk (or a watch) began from, each resolved once as the operator gave it
// and held open: every name found below one is reached from it again, and no link below it is
// followed.
struct AreaRoot {
  std::string given;  // as named, without trailing slashes: the start of every name found
  std::string real;   // where it led when it was opened
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
};

struct Area {
  std::vector<AreaRoot> roots;
  // Opens a directory as a root, following on the way only links of root's or the batch's
  // user's; false with errno set when it cannot be, or with why set for a link it would not
  // follow.
  bool AddRoot(const std::string& path, std::string* why = nullptr);
  bool Holds(const std::string& realPath) const;
  // The root a walked name was found under, and the name's part below it; nullptr when none.
  const AreaRoot* RootOf(const std::string& path, std::string& below) const;
};

// The batch's own directories, by identity: a walk and a watch pass over them whatever their
// names.
struct OwnDirectories {
  std::vector<std::pair<dev_t, ino_t>> known;
  // Asked of a folder that may be a run's made since known was read (the batch's user's, mode
  // 0700, as a run makes its folder): a batch started beside this one makes its folder after
  // this one read the records.
  std::function<bool(const struct stat&)> madeSince;
  bool Holds(const struct stat& info) const;
};

// Adds a PATH named on the command line: a directory is walked when recursive is set (its
// files found there, not named), anything else is added as named. Directories that cannot be
// read are appended to unreadable.
// A walk goes down through descriptors (no link followed, no ".."), passing over own.
void AddPath(const std::string& path, bool recursive, NameList& names, Area& area,
             std::vector<std::string>& unreadable, const OwnDirectories& own = {});

// Adds the names read from fd, one a line or NUL-separated; empty names are passed over.
void ReadNames(int fd, bool nulSeparated, NameList& names);

// Whether a name is beside a file: looked up by the name, with its extension in either letter
// case (SET.A01 beside SET.ARJ, set.a01 beside set.arj), so a directory of a hundred thousand
// uploads is never read whole for it.
class DirectoryNames {
 public:
  bool Holds(int directory, std::string_view name) const;
};

// The type of the multi-volume set a file is a part of, by its name and the names beside it
// (besideHas answers in any letter case): .A01 ... and the .ARJ they follow; .Z01 ... and the
// .ZIP they end with; .7z.001 ...; .part1.rar ..., .r00 ... and the .rar they follow. nullopt
// for a file of no set. Each part is passed over: no archiver can rewrite one on its own.
std::optional<ArchiveType> VolumeSetType(std::string_view name,
                                         const std::function<bool(std::string_view)>& besideHas);

struct Classification {
  ArchiveType type = ArchiveType::kNone;
  std::optional<Verdict> verdict;  // set when the file is not to be handed to an archiver
  std::string realPath;            // the file itself, where its folder was when it was opened
  struct stat info {};
  // The file's folder, held open from here to the end of its put-back, and its name there;
  // the file itself, opened for reading, once it is a type to hand over.
  UniqueFd folder;
  std::string name;
  UniqueFd file;
};

// What the file at path is: a type to hand to its archiver, or the verdict it gets instead.
// A file that holds no archive and whose name claims none is passed over, named or walked;
// a link met in a walk or a watch, a volume of a set and a zip-based document are too. A link
// named on the command line is followed to a target beneath its own folder only.
Classification Classify(const std::string& path, bool named, const Area& area,
                        TypeDetector& detector, DirectoryNames& beside);

// The directory a name is in: "." for a name without one.
std::string DirectoryOf(const std::string& path);

}  // namespace hawklet::batch
