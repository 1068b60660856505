// The one delete command line that removes exactly the given members: each path handed to the
// type's archiver so that it takes it literally, never as a wildcard or a list file.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_type.h"

namespace hawklet::archive {

struct RefusedPath {
  std::string path;
  std::string why;  // "arj cannot take a ? in a name literally"
};

struct DeleteCommands {
  // Shell lines, each "COMMAND [SWITCHES] ARCHIVE PATH... >/dev/null", run in the archive's
  // folder; more than one only when one would pass what sh -c takes (128 KiB).
  std::vector<std::string> lines;
  std::vector<RefusedPath> refused;  // paths left out, each with the reason
  // The same calls as argument lists, for a delete command of plain words, which is started
  // without a shell (as hawklet starts one); empty for a command the shell must read.
  std::vector<std::vector<std::string>> arguments;
};

// deleteCommand as configured (HAWKLET.CFG's second field), archiveName a plain private name
// such as "a.zip", paths exact member paths from the listing.
DeleteCommands BuildDeleteCommands(ArchiveType type, const std::string& deleteCommand,
                                   const std::string& archiveName,
                                   const std::vector<std::string>& paths);

}  // namespace hawklet::archive
