#include "batch/work_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "setup/file_names.h"
#include "setup/setup_file.h"
#include "setup/setup_values.h"

namespace hawklet::batch {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLockName = "lock";

std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

bool IsPlainFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder whose lock no batch holds was left by a killed one: what is in it is removed (a
// private link to an archive only, never the archive itself, which keeps its public name). A
// folder is named run-* only once its lock is held; a new-* one that stayed was left by a
// batch killed while it made it.
void RemoveLeftRuns(const std::string& work) {
  DIR* dir = opendir(work.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> left;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string folder = work + "/" + name;
    if (name.starts_with("new-")) {
      struct stat info;
      if (lstat(folder.c_str(), &info) == 0 && now - info.st_mtime > 600) left.push_back(folder);
      continue;
    }
    if (!name.starts_with("run-")) continue;
    const std::string lock = folder + "/" + kLockName;
    UniqueFd fd(open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid() || flock(fd.get(), LOCK_EX | LOCK_NB) == 0) left.push_back(folder);
  }
  closedir(dir);
  for (const std::string& folder : left) {
    std::error_code error;
    fs::remove_all(folder, error);
  }
}

// Writes the file whole under a new name and renames it over the old one; in a folder just
// made (inNewFolder), where there is no old one, under its own name at once.
void WriteFile(const std::string& path, const std::string& text, bool inNewFolder = false) {
  const std::string written = inNewFolder ? path : path + ".new";
  UniqueFd fd(open(written.c_str(),
                   O_WRONLY | O_CREAT | (inNewFolder ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!fd.valid() || !WriteAll(fd.get(), text) || fd.Close() != 0 ||
      (!inNewFolder && rename(written.c_str(), path.c_str()) != 0)) {
    throw Failure("cannot write " + path);
  }
}

std::string Lines(const std::vector<std::string>& values, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += (i < values.size() ? WrittenForm(values[i]) : std::string()) + "\r\n";
  }
  return text;
}

std::string ReadSmallFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  std::string text;
  char buffer[4096];
  for (ssize_t n; fd.valid() && (n = read(fd.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The setup as it was put there, and no ad left under an entry by a run cut short.
bool IsReady(const std::string& folder, const TypeSetup& setup) {
  if (!IsPlainFile(folder + "/" + setup.masterAdFile) ||
      !IsPlainFile(folder + "/" + kConfigFileName)) {
    return false;
  }
  return std::all_of(setup.adEntries.begin(), setup.adEntries.end(), [&](const std::string& entry) {
    return entry.empty() || access((folder + "/" + entry).c_str(), F_OK) != 0;
  });
}

// The run folder's refresh: only the setup's own files and the ad under its entries, as the
// other workers' archivers keep their temporary files there too, and the run's lock stays.
void RemoveSetupFiles(const std::string& folder, const TypeSetup& setup) {
  std::vector<std::string> names = {kConfigFileName,     setup.masterAdFile, kScreenImageFileName,
                                    kDeleteListFileName, kAdListFileName,    kLockFileName};
  names.insert(names.end(), setup.adEntries.begin(), setup.adEntries.end());
  std::error_code error;
  for (const std::string& name : names) {
    if (!name.empty()) fs::remove(folder + "/" + name, error);
  }
}

}  // namespace

WorkArea::WorkArea(std::string image) : image_(std::move(image)) {}

WorkArea::~WorkArea() { Close(); }

void WorkArea::Close() {
  const std::lock_guard<std::mutex> hold(mutex_);
  for (auto& [place, run] : runs_) {
    // Each descriptor is let go before its file is removed: the last close of a file with no
    // name left waits for the disk (ext4 takes it off its orphan list), a removal does not. A
    // batch that finds the folder unlocked meanwhile removes it too, which is as well.
    run.lock.Reset();
    std::error_code error;
    fs::remove_all(run.folder, error);
    // The work directory goes too once no batch has a folder in it, if it is still ours.
    struct stat held, named;
    const bool ours = fstat(run.directory.get(), &held) == 0 &&
                      lstat(run.named.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                      held.st_ino == named.st_ino;
    run.directory.Reset();
    if (ours) rmdir(run.named.c_str());
  }
  runs_.clear();
}

std::string WorkArea::RunFolder(const std::string& place) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (const auto known = runs_.find(place); known != runs_.end()) return known->second.folder;
  const std::string named = (place == "/" ? "" : place) + "/" + kWorkDirectoryName;
  // Another batch ending removes the work directory once it is empty: between its making here
  // and the run folder's, it may go. Then it is made again.
  for (int attempt = 1;; ++attempt) {
    Run run;
    std::string pattern = MakeRunFolder(named, run);
    if (pattern.empty()) {
      if (errno == ENOENT && attempt < kWorkDirectoryAttempts) continue;
      throw Failure("cannot make a folder in " + named);
    }
    const std::string lock = pattern + "/" + kLockName;
    run.lock.Reset(open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!run.lock.valid() || flock(run.lock.get(), LOCK_EX | LOCK_NB) != 0) {
      throw Failure("cannot lock " + lock);
    }
    run.folder =
        pattern.substr(0, pattern.rfind('/') + 1) + "run-" + pattern.substr(pattern.size() - 6);
    if (rename(pattern.c_str(), run.folder.c_str()) != 0) throw Failure("cannot name " + pattern);
    const std::string folder = run.folder;
    runs_.emplace(place, std::move(run));
    return folder;
  }
}

std::string WorkArea::MakeRunFolder(const std::string& named, Run& run) {
  if (mkdir(named.c_str(), 0700) != 0 && errno != EEXIST) throw Failure("cannot make " + named);
  run.directory.Reset(open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run.directory.valid() && errno == ENOENT) return std::string();
  struct stat info;
  if (!run.directory.valid() || fstat(run.directory.get(), &info) != 0 ||
      info.st_uid != geteuid()) {
    errno = EPERM;
    throw Failure(named + " is not a directory of this user");
  }
  if ((info.st_mode & 077) != 0) fchmod(run.directory.get(), 0700);
  run.named = named;
  // From here on the work directory is reached through the descriptor held open, never by its
  // name: whoever may rename entries beside it cannot swap another folder in for it, for the
  // batch or for what it runs there.
  std::string work =
      "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(run.directory.get());
  struct stat through;
  if (stat(work.c_str(), &through) != 0 || through.st_ino != info.st_ino) work = named;
  RemoveLeftRuns(work);
  // Made under a new-* name and renamed to run-* with its lock held, so another batch
  // cleaning up never takes it for a killed one's.
  std::string pattern = work + "/new-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

WorkArea::Claim WorkArea::ClaimRunFolder(const std::string& runFolder, const std::string& own,
                                         const TypeSetup& setup) {
  // A setup whose ad may take a name of the run's own (its lock, another worker's folder)
  // works in a folder of its own.
  const auto ours = [](const std::string& name) {
    const std::size_t digits = name.find_first_not_of("0123456789");
    return name == kLockName || (digits > 0 && digits != std::string::npos && name[digits] == '-');
  };
  if (ours(setup.masterAdFile) ||
      std::any_of(setup.adEntries.begin(), setup.adEntries.end(), ours)) {
    return Claim::kElsewhere;
  }
  const std::lock_guard<std::mutex> hold(mutex_);
  for (auto& [place, run] : runs_) {
    if (run.folder != runFolder) continue;
    if (run.home.empty()) {
      run.home = own;
      return Claim::kClaimed;
    }
    return run.home == own ? Claim::kHome : Claim::kElsewhere;
  }
  return Claim::kElsewhere;
}

std::string WorkArea::WorkerFolder(const std::string& runFolder, int worker,
                                   const TypeSetup& setup) {
  const std::string own = std::to_string(worker) + "-" + setup.type;
  const Claim claim = ClaimRunFolder(runFolder, own, setup);
  const bool home = claim != Claim::kElsewhere;
  const std::string folder = home ? runFolder : runFolder + "/" + own;
  // A folder just made holds nothing of a setup: it is neither looked at nor cleared.
  if (claim != Claim::kClaimed && IsReady(folder, setup)) return folder;
  try {
    if (claim == Claim::kHome) {
      RemoveSetupFiles(folder, setup);
    } else if (claim == Claim::kElsewhere) {
      std::error_code error;
      fs::remove_all(folder, error);
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    for (const std::string& name : {std::string(kConfigFileName), setup.masterAdFile}) {
      fs::copy_file(setup.folder + "/" + name, folder + "/" + name);
    }
    const std::string image = setup.hasImage ? setup.folder + "/" + kScreenImageFileName : image_;
    if (!image.empty()) {
      fs::create_symlink(fs::absolute(image), folder + "/" + kScreenImageFileName);
    }
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error(std::string("cannot copy the setup folder: ") + error.what());
  }
  const bool made = claim != Claim::kHome;
  WriteFile(folder + "/" + kDeleteListFileName, Lines({}, kListLength), made);
  WriteFile(folder + "/" + kAdListFileName, Lines(setup.adEntries, kListLength), made);
  return folder;
}

void WriteEntries(const std::string& workerFolder, const std::vector<std::string>& entries) {
  const std::string path = workerFolder + "/" + kAdListFileName;
  const std::string text = Lines(entries, kListLength);
  if (ReadSmallFile(path) != text) WriteFile(path, text);
}

}  // namespace hawklet::batch
