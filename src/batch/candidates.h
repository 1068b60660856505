// The names a batch is given (PATHs, a walk of directories, names read from standard input)
// and what each one is: an archive of a type to process, or a verdict without processing.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "batch/archive_type.h"
#include "batch/name_list.h"
#include "batch/verdict.h"

namespace hawklet::batch {

// The directories a walk began from, as real paths: a symbolic link is followed only to a
// target inside one of them, or inside the directory that holds the link.
struct Area {
  std::vector<std::string> roots;
  bool Holds(const std::string& realPath) const;
};

// Adds a PATH named on the command line: a directory is walked when recursive is set (its
// files found there, not named), anything else is added as named. Directories that cannot be
// read are appended to unreadable.
void AddPath(const std::string& path, bool recursive, NameList& names, Area& area,
             std::vector<std::string>& unreadable);

// Adds the names read from fd, one a line or NUL-separated; empty names are passed over.
void ReadNames(int fd, bool nulSeparated, NameList& names);

struct Classification {
  ArchiveType type = ArchiveType::kNone;
  std::optional<Verdict> verdict;  // set when the file is not to be handed to an archiver
  std::string realPath;            // the file itself, links resolved
  struct stat info {};
};

Classification Classify(const std::string& path, bool named, const Area& area,
                        TypeDetector& detector);

// Where a name leads, one link followed, without needing the file itself to be there (an
// archiver that replaces an archive leaves it missing for a moment): "" when unknown.
std::string LeadsTo(const std::string& path);

// The name's last part.
std::string BaseName(const std::string& path);

}  // namespace hawklet::batch
