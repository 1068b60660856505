/*
 * Finds the setup root and the installed files, writes a starting root, loads the type folders and
 * checks what surrounds them. LoadSetupRoot makes a TypeSetup of each folder named after an
 * archive type and collects problems instead of stopping at the first. ReadTypeFacts then reads
 * the master ads of those setups and throws when one cannot be read. Its results point into the
 * map of setups, which must outlive them unchanged. InitSetupRoot leaves the folders and lists it
 * finds as they are, so a later run adds only what is absent.
 */
#include "batch/setup_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "archive/archive_type.h"
#include "archive/digest.h"
#include "archive/members.h"
#include "base/program_path.h"
#include "batch/archive_job.h"
#include "batch/batch_error.h"
#include "batch/board_setup.h"
#include "setup/file_names.h"
#include "setup/setup_file.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Digest64;
using archive::FileFacts;
using archive::TypeNamed;
namespace fs = std::filesystem;
namespace {

// Links and dots are resolved in the part of the path that exists and the rest is kept, so a path
// that is not there yet still gets a comparable form. When resolving fails, the path is used as
// given.
std::string RealOr(const std::string& path) {
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(path, error);
  return error ? path : real.string();
}

// stat follows links, so a link to a folder counts as a folder; a failed call counts as none.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsKnownType(const std::string& name) { return TypeNamed(name) != ArchiveType::kNone; }

std::string FirstWord(const std::string& command) {
  const std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  // A semicolon ends the word too: "zip;x" gives "zip". With no delimiter, find_first_of returns
  // npos, and npos - start is still more than what is left, so substr stops at the end of the
  // command.
  return command.substr(start, command.find_first_of(" \t;", start) - start);
}

void WriteReadable(const fs::path& to, const std::string& text) {
  // The unnamed stream is closed at the end of this statement, so the text is written before the
  // mode is set to 0644, whatever the umask was.
  std::ofstream(to, std::ios::binary) << text;
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
}

// The root's HAWKLET.BRD, unless one is there; what to tell the user.
std::string WriteRootBoardSettings(const std::string& dir) {
  const fs::path target = fs::path(dir) / kBoardSettingsFile;
  // symlink_status looks at the link itself: a link whose target is gone counts as there, and
  // nothing is written through it.
  if (fs::exists(fs::symlink_status(target))) {
    return std::string(kBoardSettingsFile) + ": already there, left as it is";
  }
  WriteReadable(target, InitialRootSettings());
  return std::string(kBoardSettingsFile) + ": written; for the board's comment write " +
         kBoardCommentFile + ", for its FILE_ID.DIZ lines " + kBoardDizFile;
}

}  // namespace

// The first source that gives a root wins: the option, HAWKLET_SETUP, the user's config folder,
// /etc/hawklet. The first two are returned without a look at the disk; LoadSetupRoot reports one
// that is no directory.
std::string FindSetupRoot(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("HAWKLET_SETUP"); env != nullptr && *env != '\0') return env;
  std::string config;
  // A relative XDG_CONFIG_HOME is passed over for HOME. An absolute one settles it: with /x set
  // and no /x/hawklet, the answer is /etc/hawklet, and HOME is not tried.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::string(home) + "/.config";
  }
  if (!config.empty() && IsDirectory(config + "/hawklet")) return config + "/hawklet";
  return "/etc/hawklet";
}

std::map<std::string, TypeSetup> LoadSetupRoot(const std::string& root,
                                               std::vector<SetupProblem>& problems) {
  std::map<std::string, TypeSetup> setups;
  if (!IsDirectory(root)) {
    problems.push_back({root, "no such setup root (hawklet-batch --init DIR writes one)"});
    return setups;
  }
  std::error_code error;
  SetupReads reads;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!IsKnownType(name) || !IsDirectory(entry.path().string())) continue;
    // The setup goes in even when loading it added problems, so a caller must look at problems
    // before using the map. The map sorts by type, whatever order the directory gave.
    setups.emplace(name, LoadTypeSetup(name, entry.path().string(), problems, root, reads));
  }
  if (error) problems.push_back({root, "cannot be read: " + error.message()});
  // Only for a root that could be read; otherwise the same root would be told as unreadable and as
  // empty.
  if (setups.empty() && !error) {
    problems.push_back({root, "holds no setup folder (zip/, 7z/, arj/, lha/, arc/, ...)"});
  }
  return setups;
}

InstalledFiles FindInstalledFiles() {
  InstalledFiles files;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const fs::path dir = self.parent_path();
  // For a program in /usr/bin these are /usr/bin/share/hawklet and then /usr/share/hawklet. Image
  // and examples are looked for separately, so each may come from a different one.
  for (const fs::path& share : {dir / "share/hawklet", dir.parent_path() / "share/hawklet"}) {
    if (files.image.empty() && fs::is_regular_file(share / kScreenImageFileName, error)) {
      files.image = (share / kScreenImageFileName).string();
    }
    if (files.examplesDir.empty() && fs::is_directory(share / "examples", error)) {
      files.examplesDir = (share / "examples").string();
    }
  }
  // The build tree keeps its image beside the programs.
  if (files.image.empty() && fs::is_regular_file(dir / kScreenImageFileName, error)) {
    files.image = (dir / kScreenImageFileName).string();
  }
  if (fs::is_regular_file(dir / "hawklet", error)) {
    files.hawklet = (dir / "hawklet").string();
  } else {
    // The bare name is the last resort, so hawklet is never empty; CheckSurroundings then reports
    // a program it cannot find.
    files.hawklet = FindOnPath("hawklet").value_or("hawklet");
  }
  return files;
}

std::vector<std::string> InitSetupRoot(const std::string& dir, const std::string& examplesDir,
                                       const std::string& image) {
  std::vector<std::string> said;
  // Tested before anything is created, so missing examples leave dir untouched.
  if (examplesDir.empty() || !IsDirectory(examplesDir)) {
    throw std::runtime_error(
        "the installed example setup folders are missing (share/hawklet/"
        "examples)");
  }
  fs::create_directories(dir);
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(examplesDir)) {
    if (entry.is_directory() && IsKnownType(entry.path().filename().string())) {
      folders.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting fixes the order of the messages and which example
  // supplies the shared lists.
  std::sort(folders.begin(), folders.end());
  const auto copyReadable = [](const fs::path& from, const fs::path& to) {
    // Without an overwrite option copy_file fails on an existing target, so a user's file is not
    // replaced.
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  };
  // The lists every type takes from the root: written once, from the first example.
  fs::path listsFrom;
  std::vector<std::string> masterAds;
  for (const fs::path& example : folders) {
    const std::string type = example.filename().string();
    const std::string configPath = (example / kConfigFileName).string();
    const std::string configBytes = ReadSetupFile(configPath);
    SetupFileReader config(configBytes, configPath);
    const std::string program = FirstWord(config.ReadField());
    // Read only to get past the second field: the third is the master ad's name.
    config.ReadField();
    const std::string masterAd = config.ReadField();
    if (!FindOnPath(program)) {
      said.push_back(type + "/: skipped, " + program + " is not on PATH");
      continue;
    }
    const fs::path target = fs::path(dir) / type;
    if (fs::exists(target)) {
      said.push_back(type + "/: already there, left as it is");
      continue;
    }
    fs::create_directory(target);
    copyReadable(example / kConfigFileName, target / kConfigFileName);
    WriteReadable(target / kBoardSettingsFile, InitialTypeSettings(TypeNamed(type)));
    // Set only once a folder has been written. When every type was skipped or already there it
    // stays empty, and neither the lists nor the root's board settings are written below.
    if (listsFrom.empty()) listsFrom = example;
    // A link, not a copy: a new installed banner reaches every folder, and hawklet run by
    // hand in the folder finds its screen image.
    if (!image.empty()) fs::create_symlink(fs::absolute(image), target / kScreenImageFileName);
    said.push_back(type + "/: written for " + program);
    // Examples naming the same ad file ask the user for it once.
    if (std::find(masterAds.begin(), masterAds.end(), masterAd) == masterAds.end()) {
      masterAds.push_back(masterAd);
    }
  }
  if (!listsFrom.empty()) {
    for (const char* name : {kAdListFileName, kDeleteListFileName}) {
      const fs::path target = fs::path(dir) / name;
      if (fs::exists(fs::symlink_status(target))) {
        said.push_back(std::string(name) + ": already there, left as it is");
        continue;
      }
      copyReadable(listsFrom / name, target);
      said.push_back(std::string(name) + ": written, taken by every type folder without its own");
    }
  }
  for (const std::string& masterAd : masterAds) {
    said.push_back(masterAd + ": put your ad file here; every type folder takes it (a folder's " +
                   "own " + masterAd + " wins)");
  }
  if (!listsFrom.empty()) said.push_back(WriteRootBoardSettings(dir));
  return said;
}

void CheckLengths(const std::map<std::string, TypeSetup>& setups,
                  std::vector<SetupProblem>& problems) {
  for (const auto& [type, setup] : setups) {
    CheckCommandLengths(setup, HawkletArchiveName(ArchiveType::kZip), problems);
  }
}

std::uint64_t SetupDigest(const TypeSetup& setup, const ContentFacts& ad) {
  std::string text = setup.addCommand + '\n' + setup.deleteCommand + '\n' + setup.masterAdFile +
                     '\n' + std::to_string(ad.size) + ' ' + std::to_string(ad.crc32) + '\n';
  for (const std::string& entry : setup.adEntries) text += entry + '\n';
  // The empty line parts the two lists. Without it, entries A, B with deletion C would give the
  // same text as entry A with deletions B, C, and so the same digest.
  text += '\n';
  for (const std::string& name : setup.deleteNames) text += name + '\n';
  return Digest64(text);
}

void CheckSurroundings(const std::string& root, const Area& area, const std::string& hawklet,
                       const InstalledFiles& installed,
                       const std::map<std::string, TypeSetup>& setups,
                       std::vector<SetupProblem>& problems) {
  // Resolved first, so a setup root reached through a link is judged by where it really lies.
  const std::string realRoot = RealOr(root);
  for (const AreaRoot& areaRoot : area.roots) {
    if (realRoot == areaRoot.real || area.Holds(realRoot)) {
      problems.push_back({root, "the setup root lies inside the file area " + areaRoot.real +
                                    "; keep it out of the public files"});
    }
  }
  if (!FindOnPath(hawklet)) problems.push_back({hawklet, "the hawklet program is not found"});
  for (const auto& [type, setup] : setups) {
    // An installed image serves the folders that have none, so only the lack of both is a problem.
    if (!setup.hasImage && installed.image.empty()) {
      problems.push_back({type + "/" + kScreenImageFileName,
                          std::string("missing, and no installed ") + kScreenImageFileName +
                              " was found (share/hawklet)"});
    }
  }
}

namespace {

// A master ad as read: its facts, and the bytes they are the facts of.
struct ReadAd {
  // Empty when the file could not be read; copy is set even then.
  std::optional<ContentFacts> facts;
  std::shared_ptr<const SetupCopy> copy;
};

std::map<std::string, ReadAd> ReadMasterAds(const std::map<std::string, TypeSetup>& setups) {
  std::map<std::string, ReadAd> read;
  std::map<std::string, ReadAd> ads;
  for (const auto& [type, setup] : setups) {
    auto [at, added] = read.try_emplace(setup.MasterAdPath());
    // Types that take the same file share one read, and through the shared pointer one copy of its
    // bytes, so they cannot end up with different versions of it.
    if (added) {
      auto copy = std::make_shared<SetupCopy>();
      at->second.facts = FileFacts(setup.MasterAdPath(), &copy->bytes, &copy->mode);
      at->second.copy = std::move(copy);
    }
    ads.emplace(type, at->second);
  }
  return ads;
}

}  // namespace

std::map<std::string, std::optional<ContentFacts>> MasterAds(
    const std::map<std::string, TypeSetup>& setups) {
  std::map<std::string, std::optional<ContentFacts>> ads;
  // An unreadable ad stays in the map as an empty optional, which leaves the decision to the
  // caller; the bytes are dropped.
  for (const auto& [type, ad] : ReadMasterAds(setups)) ads.emplace(type, ad.facts);
  return ads;
}

std::map<std::string, TypeFacts> ReadTypeFacts(const std::map<std::string, TypeSetup>& setups) {
  std::map<std::string, TypeFacts> types;
  for (const auto& [type, ad] : ReadMasterAds(setups)) {
    const TypeSetup& setup = setups.at(type);
    if (!ad.facts)
      throw BatchError(setup.MasterAdPath() + " cannot be read; no archive was touched");
    // The first field points at the caller's setup, not at a copy.
    types[type] = {&setup, *ad.facts, SetupDigest(setup, *ad.facts), ad.copy};
  }
  return types;
}
}  // namespace hawklet::batch
