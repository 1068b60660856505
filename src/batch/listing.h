// An archive's member names, read with libarchive, to check what the archiver did.
#pragma once

#include <string>
#include <vector>

#include "batch/archive_type.h"

namespace hawklet::batch {

struct Listing {
  bool readable = false;  // every header read to the end without an error
  bool encrypted = false;
  std::vector<std::string> names;
  std::string problem;  // libarchive's words when it was not readable
};

// The archive read as its type: through libarchive (zip, 7z, lha, rar, cab, tar), or for arj
// and arc, which libarchive does not read, from their own headers.
Listing ListArchive(ArchiveType type, const std::string& path);
Listing ListArjArchive(const std::string& path);
Listing ListArcArchive(const std::string& path);

// How many members are named one of the names (in any case: some archivers store upper case).
int CountNamed(const Listing& listing, const std::vector<std::string>& names);
// The first member a pattern of names matches (shell wildcards, as archivers take them), or
// "" when none does.
std::string FirstMatching(const Listing& listing, const std::vector<std::string>& patterns);

}  // namespace hawklet::batch
