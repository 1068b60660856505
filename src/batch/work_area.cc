#include "batch/work_area.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "base/directory_stream.h"
#include "batch/batch_error.h"
#include "setup/file_names.h"
#include "setup/setup_file.h"
#include "setup/setup_values.h"

namespace hawklet::batch {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLockName = "lock";

// Asks the file system to place the folders made in this one apart on the disk, as unrelated
// trees (ext4's "T" attribute): each worker's files then take their inodes from a part of the
// disk of their own. From one part for all, each new file on an ext4 without a journal looks
// past every inode freed there in the last minutes, and a batch frees three an archive, so the
// cost grows with every batch run there before. Only a hint: where the file system has no such
// attribute, or will not set it, nothing changes.
void SpreadFoldersIn(int directory) {
  int flags = 0;
  if (ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_TOPDIR_FL) != 0) return;
  flags |= FS_TOPDIR_FL;
  ioctl(directory, FS_IOC_SETFLAGS, &flags);
}

// A regular file at the name itself: a symbolic link, even to a file, is not one.
bool IsFileNotLink(const std::string& path) {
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
  DirectoryStream dir(folder);
  while (const dirent* entry = dir.Next()) {
    if (!keep(entry->d_name)) names.emplace_back(entry->d_name);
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
// made (inNewFolder), where there is no old one, under its own name at once. Its permissions
// are mode, whatever the umask.
void WriteFile(const std::string& path, const std::string& text, bool inNewFolder = false,
               mode_t mode = 0600) {
  const std::string written = inNewFolder ? path : path + ".new";
  UniqueFd fd(open(written.c_str(),
                   O_WRONLY | O_CREAT | (inNewFolder ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!fd.valid() || (mode != 0600 && fchmod(fd.get(), mode) != 0) || !WriteAll(fd.get(), text) ||
      fd.Close() != 0 || (!inNewFolder && rename(written.c_str(), path.c_str()) != 0)) {
    throw SystemFailure("cannot write " + path);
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
  if (!IsFileNotLink(folder + "/" + setup.masterAdFile) ||
      !IsFileNotLink(folder + "/" + kConfigFileName)) {
    return false;
  }
  return std::all_of(setup.adEntries.begin(), setup.adEntries.end(), [&](const std::string& entry) {
    return entry.empty() || access((folder + "/" + entry).c_str(), F_OK) != 0;
  });
}

// The file holds exactly bytes.
bool Holds(const std::string& path, const std::string& bytes) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != bytes.size()) {
    return false;
  }
  std::string text(bytes.size() + 1, '\0');
  return ReadAll(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(bytes.size()) &&
         std::memcmp(text.data(), bytes.data(), bytes.size()) == 0;
}

// A folder an earlier batch left: its own, ready, its copies the setup as this run read it (the
// operator may have changed it since), no name to delete, its image the one this run shows.
bool IsStillReady(const std::string& folder, const TypeSetup& setup, const SetupCopy& masterAd,
                  const std::string& image) {
  if (!IsPrivateFolder(folder)) return false;
  // hawklet's lock, where a run left one, and the lists are opened by name: plain files.
  const std::string lock = folder + "/" + kLockFileName;
  struct stat info;
  if (!IsReady(folder, setup) || (lstat(lock.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) ||
      !IsFileNotLink(folder + "/" + kAdListFileName) ||
      ReadList(folder + "/" + kDeleteListFileName) != Lines({}, kListLength) ||
      !Holds(folder + "/" + kConfigFileName, setup.config) ||
      !Holds(folder + "/" + setup.masterAdFile, masterAd.bytes)) {
    return false;
  }
  std::error_code error;
  const fs::path shown = fs::read_symlink(folder + "/" + kScreenImageFileName, error);
  if (image.empty()) return static_cast<bool>(error);
  if (error) return false;
  const fs::path wanted = fs::absolute(image, error);
  return !error && shown == wanted;
}

// The names of a worker's folder that are the setup's: what stays there for the next batch.
std::vector<std::string> SetupNames(const TypeSetup& setup) {
  return {kConfigFileName, setup.masterAdFile, kScreenImageFileName, kDeleteListFileName,
          kAdListFileName, kLockFileName,      kToArchiveName};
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
    std::string work;
    Reach reach = OpenWorkDirectory(named, run, work);
    if (reach == Reach::kReached && !TakeLeftRun(work, run)) {
      reach = MakeRunFolder(work, named, run);
    }
    if (reach == Reach::kReached) break;
    if (reach == Reach::kNotOurs && named == shared) {
      named = shared + "-" + std::to_string(geteuid());
      continue;
    }
    if (reach == Reach::kNotOurs) {
      throw SystemFailure(named + " is not a directory of this user", EPERM);
    }
    if (attempt >= kWorkDirectoryAttempts) {
      throw SystemFailure("cannot make a folder in " + named, ENOENT);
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

WorkArea::Reach WorkArea::MakeRunFolder(const std::string& work, const std::string& named,
                                        Run& run) {
  std::string pattern = work + "/new-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    if (errno == ENOENT) return Reach::kGone;
    if (errno == EPERM) return Reach::kNotOurs;
    throw SystemFailure("cannot make a folder in " + named);
  }
  const std::string lock = pattern + "/" + kLockName;
  run.lock.Reset(
      open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockInUse));
  if (!run.lock.valid() || flock(run.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    throw SystemFailure("cannot lock " + lock);
  }
  // Made under a new-* name and renamed to run-* with its lock held, so another batch looking
  // for a folder left free never takes it.
  run.folder =
      pattern.substr(0, pattern.rfind('/') + 1) + "run-" + pattern.substr(pattern.size() - 6);
  if (rename(pattern.c_str(), run.folder.c_str()) != 0) {
    throw SystemFailure("cannot name " + pattern);
  }
  return Reach::kReached;
}

WorkArea::Reach WorkArea::OpenWorkDirectory(const std::string& named, Run& run, std::string& work) {
  if (mkdir(named.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SystemFailure("cannot make " + named);
  }
  run.directory.Reset(open(named.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run.directory.valid() && errno == ENOENT) return Reach::kGone;
  struct stat info;
  if (!run.directory.valid() || fstat(run.directory.get(), &info) != 0 ||
      info.st_uid != geteuid()) {
    return Reach::kNotOurs;
  }
  if ((info.st_mode & 077) != 0) fchmod(run.directory.get(), 0700);
  run.named = named;
  SpreadFoldersIn(run.directory.get());
  // From here on the work directory is reached through the descriptor held open, never by its
  // name: whoever may rename entries beside it cannot swap another folder in for it, for the
  // batch or for what it runs there.
  work = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(run.directory.get());
  struct stat through;
  if (stat(work.c_str(), &through) != 0 || through.st_ino != info.st_ino) work = named;
  return Reach::kReached;
}

bool WorkArea::TakeLeftRun(const std::string& work, Run& run) {
  DirectoryStream dir(work);
  if (!dir.valid()) return false;
  // Each removed with its lock held, if it has one, so no batch takes it meanwhile.
  std::vector<std::pair<std::string, UniqueFd>> gone;
  const time_t now = time(nullptr);
  while (const dirent* entry = dir.Next()) {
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
  dir = DirectoryStream();  // read to its end: closed before the removals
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

std::string WorkArea::WorkerFolder(const std::string& runFolder, int worker, const TypeSetup& setup,
                                   const SetupCopy& masterAd) {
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
      (first ? IsStillReady(folder, setup, masterAd, image) : IsReady(folder, setup))) {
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
    if (!image.empty()) {
      fs::create_symlink(fs::absolute(image), folder + "/" + kScreenImageFileName);
    }
  } catch (const fs::filesystem_error& error) {
    throw BatchError(std::string("cannot copy the setup folder: ") + error.what());
  }
  // The commands, and the folder's own ad or the one the setup root shares, as the run read
  // them: the files may have changed since, and the check looks for the ad the run read.
  // Their old copies are gone.
  WriteFile(folder + "/" + kConfigFileName, setup.config, true);
  WriteFile(folder + "/" + setup.masterAdFile, masterAd.bytes, true, masterAd.mode);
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

namespace hawklet::batch {
namespace {

// A name no one can guess ahead: ".hawklet-" and twelve random letters and digits.
std::string FreshName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    throw SystemFailure("no random name for a private folder");
  }
  std::string name = ".hawklet-";
  for (unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

std::string ThroughDescriptor(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// Everything in a folder held open goes, and then the folder by its name in place, if it is
// still the one made.
void RemoveFolder(int place, const std::string& name, int folder, dev_t device, ino_t inode) {
  std::error_code reading, removing;
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  // A folder that cannot be read further ends the loop; an entry that cannot be removed does
  // not.
  for (fs::directory_iterator entry(self, reading); !reading && entry != fs::directory_iterator();
       entry.increment(reading)) {
    fs::remove_all(entry->path(), removing);
  }
  struct stat info;
  if (fstatat(place, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device &&
      info.st_ino == inode) {
    unlinkat(place, name.c_str(), AT_REMOVEDIR);
  }
}

// One line of a run's record: "DEVICE INODE NAME<TAB>PLACE".
struct RecordLine {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  std::string place;
};

std::vector<RecordLine> ReadRecord(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) break;
  }
  std::vector<RecordLine> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = text.substr(from, end - from);
    const char* at = line.c_str();
    char* after = nullptr;
    errno = 0;
    const unsigned long long device = std::strtoull(at, &after, 10);
    const char* next = after;
    const unsigned long long inode = std::strtoull(next, &after, 10);
    const std::size_t used = static_cast<std::size_t>(after - at) + 1;
    const std::size_t tab = line.find('\t', std::min(used, line.size()));
    if (errno != 0 || after == next || tab == std::string::npos) continue;
    lines.push_back({static_cast<dev_t>(device), static_cast<ino_t>(inode),
                     line.substr(used, tab - used), line.substr(tab + 1)});
  }
  return lines;
}

// The folder open at fd is this user's own, and no one else's to enter.
bool IsPrivateFolderAt(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// The record folder, to read the records in it: invalid when there is none, or it is not
// this user's own.
UniqueFd OpenRecordFolder(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || !IsPrivateFolderAt(fd.get())) return UniqueFd();
  return fd;
}

// The record folder, made when missing, to keep what in ("the run's record"). Throws
// BatchError.
UniqueFd MakeRecordFolder(const std::string& folder, const std::string& what) {
  const std::string failure = "cannot keep " + what + " in " + folder;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw SystemFailure(failure);
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throw SystemFailure(failure);
  if (!IsPrivateFolderAt(fd.get())) throw SystemFailure(failure, EPERM);
  return fd;
}

constexpr int kMostRuns = 64;

off_t LockOffset(dev_t device, ino_t inode) {
  const std::uint64_t key = (static_cast<std::uint64_t>(device) * 0x9E3779B97F4A7C15ULL) ^
                            static_cast<std::uint64_t>(inode);
  return static_cast<off_t>(key & 0x3FFFFFFFFFFFFFFFULL);
}

// A killed run's folder, reached from its place as recorded, and removed only when it is still
// the folder that run made.
void RemoveKilledRunsFolder(const RecordLine& line) {
  const UniqueFd place(open(line.place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!place.valid() || line.name.find('/') != std::string::npos) return;
  const UniqueFd folder(
      openat(place.get(), line.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (folder.valid() && fstat(folder.get(), &info) == 0 && info.st_dev == line.device &&
      info.st_ino == line.inode && info.st_uid == geteuid()) {
    RemoveFolder(place.get(), line.name, folder.get(), line.device, line.inode);
  }
}

}  // namespace

AreaFolders::AreaFolders(std::string recordFolder) : recordFolder_(std::move(recordFolder)) {}

AreaFolders::~AreaFolders() { Close(); }

void AreaFolders::Close() {
  const std::lock_guard<std::mutex> hold(mutex_);
  for (auto& [path, worker] : workers_) {
    RemoveFolder(worker.place.get(), worker.name, worker.fd.get(), worker.device, worker.inode);
  }
  workers_.clear();
  for (auto& [place, run] : runs_) {
    RemoveFolder(run.place.get(), run.name, run.fd.get(), run.device, run.inode);
  }
  runs_.clear();
  // Emptied, not removed: the next run takes the file as it is (a removal waits for a disk
  // mounted with discard).
  if (record_.valid() && ftruncate(record_.get(), 0) == 0) record_.Reset();
  record_.Reset();
}

void AreaFolders::Record(const Folder& folder, const std::string& placePath) {
  if (recordFolder_.empty()) return;
  if (!record_.valid()) {
    const UniqueFd records = MakeRecordFolder(recordFolder_, "the run's record");
    // The first record no living run holds: one a killed run left has its folders removed.
    int error = 0;
    for (int n = 1; !record_.valid() && n <= kMostRuns; ++n) {
      const std::string name = "run-" + std::to_string(n);
      UniqueFd record(
          openat(records.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!record.valid()) {
        error = errno;
        break;
      }
      if (flock(record.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        continue;
      }
      for (const RecordLine& line : ReadRecord(record.get())) RemoveKilledRunsFolder(line);
      if (ftruncate(record.get(), 0) != 0) {
        error = errno;
        break;
      }
      record_ = std::move(record);
    }
    if (!record_.valid()) {
      throw SystemFailure("cannot keep the run's record in " + recordFolder_, error);
    }
  }
  const std::string line = std::to_string(folder.device) + " " + std::to_string(folder.inode) +
                           " " + folder.name + "\t" + placePath + "\n";
  struct stat info;
  if (fstat(record_.get(), &info) != 0 || lseek(record_.get(), info.st_size, SEEK_SET) < 0 ||
      !WriteAll(record_.get(), line)) {
    throw SystemFailure("cannot write the run's record");
  }
}

std::string AreaFolders::RunFolder(int place, const std::string& placePath) {
  struct stat at;
  if (fstat(place, &at) != 0) throw SystemFailure("cannot look at " + placePath);
  const std::lock_guard<std::mutex> hold(mutex_);
  if (const auto known = runs_.find({at.st_dev, at.st_ino}); known != runs_.end()) {
    return known->second.path;
  }
  Folder folder;
  folder.place.Reset(fcntl(place, F_DUPFD_CLOEXEC, 0));
  for (int attempt = 0;; ++attempt) {
    folder.name = FreshName();
    if (mkdirat(place, folder.name.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt >= 100)
      throw SystemFailure("cannot make a folder in " + placePath);
  }
  folder.fd.Reset(
      openat(place, folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  // Gone or swapped in the moment since it was made: left alone, and a run fails here.
  if (!folder.fd.valid() || fstat(folder.fd.get(), &info) != 0) {
    throw SystemFailure("cannot open the folder made in " + placePath);
  }
  if (info.st_uid != geteuid()) {
    throw SystemFailure("cannot open the folder made in " + placePath, EPERM);
  }
  folder.device = info.st_dev;
  folder.inode = info.st_ino;
  fchmod(folder.fd.get(), 0700);  // whatever the umask took
  folder.path = ThroughDescriptor(folder.fd.get());
  try {
    Record(folder, placePath);
  } catch (const BatchError&) {
    // Unrecorded, it would be left in the area, and each archive there would leave another.
    RemoveFolder(place, folder.name, folder.fd.get(), folder.device, folder.inode);
    throw;
  }
  const std::string path = folder.path;
  runs_.emplace(std::make_pair(at.st_dev, at.st_ino), std::move(folder));
  return path;
}

std::string AreaFolders::WorkerFolder(const std::string& runFolder, int worker) {
  if (worker == 0) return runFolder;
  const std::lock_guard<std::mutex> hold(mutex_);
  const Folder* run = nullptr;
  for (const auto& [place, each] : runs_) {
    if (each.path == runFolder) run = &each;
  }
  if (run == nullptr) throw BatchError("no run folder " + runFolder);
  const std::string name = std::to_string(worker);
  const std::string path = runFolder + "/" + name;
  if (const auto known = workers_.find(path); known != workers_.end()) return known->second.path;
  Folder folder;
  folder.place.Reset(fcntl(run->fd.get(), F_DUPFD_CLOEXEC, 0));
  folder.name = name;
  if (mkdirat(run->fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    throw SystemFailure("cannot make a folder in " + runFolder);
  }
  folder.fd.Reset(
      openat(run->fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (!folder.fd.valid() || fstat(folder.fd.get(), &info) != 0) {
    throw SystemFailure("cannot open " + path);
  }
  folder.device = info.st_dev;
  folder.inode = info.st_ino;
  folder.path = ThroughDescriptor(folder.fd.get());
  const std::string through = folder.path;
  workers_.emplace(path, std::move(folder));
  return through;
}

int AreaFolders::Descriptor(const std::string& folder) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [place, run] : runs_) {
    if (run.path == folder) return run.fd.get();
  }
  for (const auto& [path, worker] : workers_) {
    if (worker.path == folder) return worker.fd.get();
  }
  return -1;
}

bool AreaFolders::Holds(const struct stat& info) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return std::any_of(runs_.begin(), runs_.end(), [&](const auto& run) {
    return run.second.device == info.st_dev && run.second.inode == info.st_ino;
  });
}

// One byte of the locks file an archive, by its device and inode: an open file description's
// lock, so the batch's own children, which hold copies of its descriptors for a moment, hold
// none of it.
bool AreaFolders::LockArchive(dev_t device, ino_t inode) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (!locks_.valid()) {
    const UniqueFd records = MakeRecordFolder(recordFolder_, "the batch's locks");
    locks_.Reset(openat(records.get(), "locks", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!locks_.valid()) throw SystemFailure("cannot keep the batch's locks in " + recordFolder_);
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = LockOffset(device, inode);
  lock.l_len = 1;
  return fcntl(locks_.get(), F_OFD_SETLK, &lock) == 0;
}

void AreaFolders::Unlock(dev_t device, ino_t inode) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (!locks_.valid()) return;
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = LockOffset(device, inode);
  lock.l_len = 1;
  fcntl(locks_.get(), F_OFD_SETLK, &lock);
}

OwnDirectories AreaFolders::OthersAndTidy(const std::string& recordFolder, bool tidy) {
  OwnDirectories others;
  const UniqueFd records = OpenRecordFolder(recordFolder);
  if (!records.valid()) return others;
  // The stream closes the descriptor it reads, and records is used on below: it reads a copy.
  DirectoryStream dir(UniqueFd(fcntl(records.get(), F_DUPFD_CLOEXEC, 0)));
  while (const dirent* entry = dir.Next()) {
    const std::string name = entry->d_name;
    if (!name.starts_with("run-")) continue;
    const UniqueFd record(openat(records.get(), name.c_str(),
                                 (tidy ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!record.valid()) continue;
    const bool alive = flock(record.get(), (tidy ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0;
    for (const RecordLine& line : ReadRecord(record.get())) {
      if (alive || !tidy) {
        others.known.emplace_back(line.device, line.inode);
        continue;
      }
      RemoveKilledRunsFolder(line);
    }
    if (!alive && tidy && ftruncate(record.get(), 0) != 0) continue;
  }
  return others;
}

}  // namespace hawklet::batch
