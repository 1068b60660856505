// Where the setup root and the installed files are, what the root holds and what is wrong
// around it, and --init.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/candidates.h"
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

// A setup whose command lines would not fit even for a one-character archive name fits none:
// that is the setup's fault. A name too long for its type's commands is refused on its own.
void CheckLengths(const std::map<std::string, TypeSetup>& setups,
                  std::vector<SetupProblem>& problems);

// What in a type's setup changes a result: an archive recorded under another setup is looked
// at again.
std::uint64_t SetupDigest(const TypeSetup& setup, const ContentFacts& ad);

// What is wrong around the setup folders themselves: where the root lies, the hawklet program,
// the screen image of each type.
void CheckSurroundings(const std::string& root, const Area& area, const std::string& hawklet,
                       const InstalledFiles& installed,
                       const std::map<std::string, TypeSetup>& setups,
                       std::vector<SetupProblem>& problems);

// Each type's master ad file, read once however many folders take it: nullopt where it cannot
// be read.
std::map<std::string, std::optional<ContentFacts>> MasterAds(
    const std::map<std::string, TypeSetup>& setups);

// Each type's setup with its master ad's facts and the setup's digest. Throws BatchError when a
// master ad file cannot be read.
std::map<std::string, TypeFacts> ReadTypeFacts(const std::map<std::string, TypeSetup>& setups);

}  // namespace hawklet::batch
