// Where the setup root and the installed files are, what the root holds, and --init.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "batch/type_setup.h"

namespace hawklet::batch {

// The root: the option, else $HAWKLET_SETUP, else ${XDG_CONFIG_HOME:-~/.config}/hawklet when
// it exists, else /etc/hawklet.
std::string FindSetupRoot(const std::string& option);

// The folders of the root named after an archive type, loaded and checked. Problems with the
// root itself (missing, no type folder) are appended as well.
std::map<std::string, TypeSetup> LoadSetupRoot(const std::string& root,
                                               std::vector<SetupProblem>& problems);

// The installed files, found beside this program: bin/../share/hawklet in an installed tree,
// share/hawklet in the build tree.
struct InstalledFiles {
  std::string hawklet;      // the hawklet program
  std::string image;        // HAWKLET.001; "" when none was found
  std::string examplesDir;  // the example setup folders; "" when none was found
};
InstalledFiles FindInstalledFiles();

// Writes a starting root into dir from the example folders: a folder with its HAWKLET.CFG for
// each archiver found on PATH, each with HAWKLET.001 a link to the installed image (none when
// image is ""), and HAWKLET.LST and HAWKLET.DEL once in the root, shared by them all; an
// existing folder or file is left as it is. Returns the lines to tell the user.
std::vector<std::string> InitSetupRoot(const std::string& dir, const std::string& examplesDir,
                                       const std::string& image);

}  // namespace hawklet::batch
