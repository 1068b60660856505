#include "batch/work_area.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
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

// Asks the file system to place the folders made in this one apart on the disk, as unrelated
// trees (ext4's "T" attribute): each worker's files then take their inodes from a part of the
// disk of their own. From one part for all, each new file on an ext4 without a journal looks
// past every inode freed there in the last minutes, and a batch frees three an archive: at -j 15
// on such a disk that was up to half the batch's processor time. Only a hint: where the file
// system has no such attribute, or will not set it, nothing changes.
void SpreadFoldersIn(int directory) {
  int flags = 0;
  if (ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_TOPDIR_FL) != 0) return;
  flags |= FS_TOPDIR_FL;
  ioctl(directory, FS_IOC_SETFLAGS, &flags);
}

bool IsPlainFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder of this user's that no one else may enter, not a link to one elsewhere.
bool IsPrivateFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

// A run folder's lock says how the folder was left: 0400 by a batch that ended, with nothing in
// it but setup copies for the next batch; 0600 while a batch works in it, so one found 0600 and
// free was left by a killed batch (private links to archives, archivers' temporary files).
constexpr mode_t kLockInUse = 0600;
constexpr mode_t kLockLeftClean = 0400;

// Removes every entry of folder that keep does not name.
void RemoveAllBut(const std::string& folder, const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && !keep(name)) names.push_back(name);
    }
    closedir(dir);
  }
  std::error_code error;
  for (const std::string& name : names) fs::remove_all(folder + "/" + name, error);
}

// The name of a worker's own folder in a run folder: "1-zip".
bool IsWorkerFolderName(const std::string& name) {
  const std::size_t digits = name.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string::npos && name[digits] == '-';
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

// A list the batch wrote, as it is now: what is no plain file, or longer than any list it
// writes, reads as nothing, so that it is written again rather than read whole.
std::string ReadList(const std::string& path) {
  constexpr std::size_t kLongest = static_cast<std::size_t>(kListLength) * (4096 + 2);
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kLongest) {
    return std::string();
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; text.size() <= kLongest && (n = read(fd.get(), buffer, sizeof buffer)) > 0;) {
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

bool SameContent(const std::string& copy, const std::string& original) {
  UniqueFd mine(open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  UniqueFd theirs(open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat a, b;
  if (!mine.valid() || !theirs.valid() || fstat(mine.get(), &a) != 0 ||
      fstat(theirs.get(), &b) != 0 || !S_ISREG(a.st_mode) || a.st_size != b.st_size) {
    return false;
  }
  char left[16384], right[sizeof left];
  for (;;) {
    const ssize_t n = read(mine.get(), left, sizeof left);
    if (n < 0 || read(theirs.get(), right, static_cast<std::size_t>(n)) != n) return false;
    if (n == 0) return true;
    if (std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) return false;
  }
}

// A folder an earlier batch left: its own, ready, its copies still the setup's as it is now
// (the operator may have changed it since), no name to delete, its image the one this run
// shows.
bool IsStillReady(const std::string& folder, const TypeSetup& setup, const std::string& image) {
  if (!IsPrivateFolder(folder)) return false;
  // hawklet's lock, where a run left one, and the lists are opened by name: plain files.
  const std::string lock = folder + "/" + kLockFileName;
  struct stat info;
  if (!IsReady(folder, setup) || (lstat(lock.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) ||
      !IsPlainFile(folder + "/" + kAdListFileName) ||
      ReadList(folder + "/" + kDeleteListFileName) != Lines({}, kListLength) ||
      !SameContent(folder + "/" + kConfigFileName, setup.folder + "/" + kConfigFileName) ||
      !SameContent(folder + "/" + setup.masterAdFile, setup.MasterAdPath())) {
    return false;
  }
  std::error_code error;
  const fs::path shown = fs::read_symlink(folder + "/" + kScreenImageFileName, error);
  return image.empty() ? static_cast<bool>(error) : !error && shown == fs::absolute(image);
}

// The names of a worker's folder that are the setup's: what stays there for the next batch.
std::vector<std::string> SetupNames(const TypeSetup& setup) {
  return {kConfigFileName,     setup.masterAdFile, kScreenImageFileName,
          kDeleteListFileName, kAdListFileName,    kLockFileName};
}

// The run folder's refresh: only the setup's own files and the ad under its entries, as the
// other workers' archivers keep their temporary files there too, and the run's lock stays.
void RemoveSetupFiles(const std::string& folder, const TypeSetup& setup) {
  std::vector<std::string> names = SetupNames(setup);
  names.insert(names.end(), setup.adEntries.begin(), setup.adEntries.end());
  std::error_code error;
  // Whatever took a name, a folder too (a link goes as a link).
  for (const std::string& name : names) {
    if (!name.empty()) fs::remove_all(folder + "/" + name, error);
  }
}

}  // namespace

WorkArea::WorkArea(std::string image) : image_(std::move(image)) {}

WorkArea::~WorkArea() { Close(); }

void WorkArea::Close() {
  const std::lock_guard<std::mutex> hold(mutex_);
  for (auto& placed : runs_) {
    Run& run = placed.second;
    // The folder stays for the next batch, holding only the setup copies the workers had, so
    // it neither makes nor removes them again: on a disk mounted with discard every file or
    // folder removed waits for the disk. The work directory stays with it.
    const auto setupIn = [&](const std::string& folder) {
      const auto names = kept_.find(folder);
      return [names, end = kept_.end()](const std::string& name) {
        return names != end &&
               std::find(names->second.begin(), names->second.end(), name) != names->second.end();
      };
    };
    const auto inRunFolder = setupIn(run.folder);
    RemoveAllBut(run.folder, [&](const std::string& name) {
      if (name == kLockName || inRunFolder(name)) return true;
      if (!IsWorkerFolderName(name)) return false;
      // A worker's folder of this run keeps its setup; another is as an earlier batch left it.
      const std::string folder = run.folder + "/" + name;
      struct stat info;
      if (kept_.contains(folder) && lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        RemoveAllBut(folder, setupIn(folder));
      }
      return true;
    });
    fchmod(run.lock.get(), kLockLeftClean);
    run.lock.Reset();
    run.directory.Reset();
  }
  runs_.clear();
  kept_.clear();
}

std::string WorkArea::RunFolder(const std::string& place) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (const auto known = runs_.find(place); known != runs_.end()) return known->second.folder;
  const std::string shared = (place == "/" ? "" : place) + "/" + kWorkDirectoryName;
  // The work directory stays between batches: where another user's is there (a service's
  // beside an operator's batch), this user works in one of its own beside it.
  std::string named = shared;
  // It may also go between its making here and the run folder's (its owner cleaning up the
  // area): then it is made again.
  Run run;
  for (int attempt = 1;; ++attempt) {
    run = Run();
    const std::string work = OpenWorkDirectory(named, run);
    if (!work.empty() && (TakeLeftRun(work, run) || MakeRunFolder(work, run))) break;
    if (errno == EPERM && named == shared) {
      named = shared + "-" + std::to_string(geteuid());
      continue;
    }
    if (errno == EPERM) throw Failure(named + " is not a directory of this user");
    if (errno != ENOENT || attempt >= kWorkDirectoryAttempts) {
      throw Failure("cannot make a folder in " + named);
    }
  }
  const std::string folder = run.folder;
  // Its worker folders too, one made here or one an earlier batch left.
  if (const UniqueFd opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      opened.valid()) {
    SpreadFoldersIn(opened.get());
  }
  runs_.emplace(place, std::move(run));
  return folder;
}

bool WorkArea::MakeRunFolder(const std::string& work, Run& run) {
  std::string pattern = work + "/new-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  const std::string lock = pattern + "/" + kLockName;
  run.lock.Reset(
      open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockInUse));
  if (!run.lock.valid() || flock(run.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    throw Failure("cannot lock " + lock);
  }
  // Made under a new-* name and renamed to run-* with its lock held, so another batch looking
  // for a folder left free never takes it.
  run.folder =
      pattern.substr(0, pattern.rfind('/') + 1) + "run-" + pattern.substr(pattern.size() - 6);
  if (rename(pattern.c_str(), run.folder.c_str()) != 0) throw Failure("cannot name " + pattern);
  return true;
}

std::string WorkArea::OpenWorkDirectory(const std::string& named, Run& run) {
  if (mkdir(named.c_str(), 0700) != 0 && errno != EEXIST) throw Failure("cannot make " + named);
  run.directory.Reset(open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run.directory.valid() && errno == ENOENT) return std::string();
  struct stat info;
  if (!run.directory.valid() || fstat(run.directory.get(), &info) != 0 ||
      info.st_uid != geteuid()) {
    errno = EPERM;
    return std::string();
  }
  if ((info.st_mode & 077) != 0) fchmod(run.directory.get(), 0700);
  run.named = named;
  SpreadFoldersIn(run.directory.get());
  // From here on the work directory is reached through the descriptor held open, never by its
  // name: whoever may rename entries beside it cannot swap another folder in for it, for the
  // batch or for what it runs there.
  std::string work =
      "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(run.directory.get());
  struct stat through;
  if (stat(work.c_str(), &through) != 0 || through.st_ino != info.st_ino) work = named;
  return work;
}

bool WorkArea::TakeLeftRun(const std::string& work, Run& run) {
  DIR* dir = opendir(work.c_str());
  if (dir == nullptr) return false;
  // Each removed with its lock held, if it has one, so no batch takes it meanwhile.
  std::vector<std::pair<std::string, UniqueFd>> gone;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string folder = work + "/" + name;
    if (name.starts_with("new-")) {
      // Left by a batch killed while it made it.
      struct stat info;
      if (lstat(folder.c_str(), &info) == 0 && now - info.st_mtime > 600) {
        gone.emplace_back(folder, UniqueFd());
      }
      continue;
    }
    if (!name.starts_with("run-")) continue;
    const std::string lock = folder + "/" + kLockName;
    UniqueFd fd(open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.valid() && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another batch's
    // Taken only as a batch that ended left it: a folder of this user's that no one else may
    // enter, its lock a file of this user's with no other name, 0400. A folder a killed batch
    // left (its archivers may still be at work in it) goes, and so does anything else.
    struct stat lockInfo;
    const bool clean = fd.valid() && IsPrivateFolder(folder) && fstat(fd.get(), &lockInfo) == 0 &&
                       S_ISREG(lockInfo.st_mode) && lockInfo.st_uid == geteuid() &&
                       lockInfo.st_nlink == 1 && (lockInfo.st_mode & 0777) == kLockLeftClean;
    if (!clean) {
      gone.emplace_back(folder, std::move(fd));
      continue;
    }
    // One free folder is enough; another serves a batch beside this one.
    if (run.lock.valid() || fchmod(fd.get(), kLockInUse) != 0) continue;
    run.lock = std::move(fd);
    run.folder = folder;
    run.left = true;
  }
  closedir(dir);
  std::error_code error;
  for (const auto& [folder, lock] : gone) fs::remove_all(folder, error);
  return run.lock.valid();
}

WorkArea::Claim WorkArea::ClaimRunFolder(const std::string& runFolder, const std::string& own,
                                         const TypeSetup& setup) {
  // A setup whose ad may take a name of the run's own (its lock, another worker's folder)
  // works in a folder of its own.
  const auto ours = [](const std::string& name) {
    return name == kLockName || IsWorkerFolderName(name);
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
      // A folder left by an earlier batch holds its setup: looked at like any other.
      return run.left ? Claim::kHome : Claim::kClaimed;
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
  const std::string image = setup.hasImage ? setup.folder + "/" + kScreenImageFileName : image_;
  // Each folder is compared with the setup once a run, the first time it is asked for; later
  // only what a run cut short may have left is looked at. A folder just made holds nothing of
  // a setup: it is neither looked at nor cleared.
  bool first = false;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto [kept, added] = kept_.try_emplace(folder);
    if (added) kept->second = SetupNames(setup);
    first = added;
  }
  if (claim != Claim::kClaimed &&
      (first ? IsStillReady(folder, setup, image) : IsReady(folder, setup))) {
    return folder;
  }
  try {
    if (claim == Claim::kHome) {
      RemoveSetupFiles(folder, setup);
    } else if (claim == Claim::kElsewhere) {
      std::error_code error;
      fs::remove_all(folder, error);
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_all);
    }
    fs::copy_file(setup.folder + "/" + kConfigFileName, folder + "/" + kConfigFileName);
    // The folder's own ad, or the one the setup root shares.
    fs::copy_file(setup.MasterAdPath(), folder + "/" + setup.masterAdFile);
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
  if (ReadList(path) != text) WriteFile(path, text);
}

}  // namespace hawklet::batch
