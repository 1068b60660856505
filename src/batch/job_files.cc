#include "batch/job_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "batch/batch_error.h"

namespace hawklet::batch {

using archive::ArchiveType;

namespace {

constexpr const char* kChangedDuringRun = "it changed during the run; left as it is";

Verdict NotPutInPlace(int error) {
  return Left(VerdictKind::kArchiverFailed,
              std::string("cannot put the result in place: ") + std::strerror(error));
}

// The place for the private folder: the area root that holds the archive on its file system,
// else the archive's own folder.
const AreaRoot* RootHolding(const std::string& realPath, dev_t device, const Area& area) {
  for (const AreaRoot& root : area.roots) {
    if (root.device == device && (root.real == "/" || (realPath.size() > root.real.size() &&
                                                       realPath.starts_with(root.real) &&
                                                       realPath[root.real.size()] == '/'))) {
      return &root;
    }
  }
  return nullptr;
}

// How a step on a file went: done, or the errno of the call that failed, taken where it
// failed.
struct FileResult {
  int error = 0;
  bool Done() const { return error == 0; }
};

FileResult Failed() { return {errno}; }

// How the kernel's copy went: unsupported when it cannot copy between these two files and
// nothing was copied yet.
struct KernelCopy {
  bool unsupported = false;
  FileResult step;
};

KernelCopy CopyInKernel(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t n = copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0 || errno == EINTR) continue;
    if ((errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
        offset == 0) {
      return {.unsupported = true, .step = {}};
    }
    return {.unsupported = false, .step = Failed()};
  }
}

// The copy by plain reads and writes, where the kernel's cannot be had.
FileResult CopyByReading(int from, int to) {
  char buffer[1 << 16];
  off_t offset = 0;
  for (ssize_t got; (got = pread(from, buffer, sizeof buffer, offset)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    if (!WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return Failed();
    offset += got;
  }
  return {};
}

FileResult Closed(UniqueFd& file) { return file.Close() == 0 ? FileResult{} : Failed(); }

// A copy of the archive, cloned where the file system can, else copied in the kernel.
FileResult CopyInto(int from, int folder, const std::string& name) {
  UniqueFd to(
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.valid()) return Failed();
  if (ioctl(to.get(), FICLONE, from) == 0) return Closed(to);
  const KernelCopy copied = CopyInKernel(from, to.get());
  if (copied.unsupported) {
    if (const FileResult read = CopyByReading(from, to.get()); !read.Done()) return read;
  } else if (!copied.step.Done()) {
    unlinkat(folder, name.c_str(), 0);
    return copied.step;
  }
  return Closed(to);
}

// Gives the file at from the name to, which holds only the private link to the original: the
// link goes first, as a rename over a file makes ext4 write the renamed file's data out at once.
FileResult TakeName(const std::string& from, const std::string& to) {
  if (unlink(to.c_str()) != 0 || rename(from.c_str(), to.c_str()) != 0) return Failed();
  return {};
}

}  // namespace

// The lock is the batch's own, by the archive's device and inode, where only the batch's user
// may take one: a lock anyone else holds on the upload itself stops nothing.
// A moment's wait first: a program this batch is just starting holds a copy of every
// descriptor until its exec closes them, the lock of a job that just ended among them.
bool AreaJobFiles::Lock(const struct stat& archive) {
  for (int tries = 0; tries < 20; ++tries) {
    if (folders_.LockArchive(archive.st_dev, archive.st_ino)) return true;
    usleep(10000);
  }
  return false;
}

void AreaJobFiles::Unlock(const struct stat& archive) {
  folders_.Unlock(archive.st_dev, archive.st_ino);
}

// The private link: the archiver sees only a plain name in a folder of the batch's own. Where
// the kernel will not link another user's file (protected hard links), a copy serves.
std::optional<Verdict> AreaJobFiles::LinkForWork(const Classification& file, int original,
                                                 const struct stat& taken, const std::string& name,
                                                 WorkPlace& place) {
  try {
    const AreaRoot* root = RootHolding(file.realPath, taken.st_dev, area_);
    for (const bool own : {root == nullptr, true}) {
      place.run = own ? folders_.RunFolder(file.folder.get(), DirectoryOf(file.realPath))
                      : folders_.RunFolder(root->fd.get(), root->real);
      place.folder = folders_.WorkerFolder(place.run, worker_);
      place.fd = folders_.Descriptor(place.folder);
      const std::string self = "/proc/self/fd/" + std::to_string(original);
      const char* target = name.c_str();
      const auto link = [&] {
        return linkat(AT_FDCWD, self.c_str(), place.fd, target, AT_SYMLINK_FOLLOW) == 0
                   ? FileResult{}
                   : Failed();
      };
      // A job's link goes with it: one is left only where its removal failed.
      FileResult linked = link();
      if (linked.error == EEXIST) linked = unlinkat(place.fd, target, 0) == 0 ? link() : Failed();
      if (linked.error == EPERM) linked = CopyInto(original, place.fd, name);
      if (linked.Done()) break;
      if (linked.error != EXDEV || own) {
        return Left(VerdictKind::kReadOnly,
                    std::string("cannot link it for the work: ") + std::strerror(linked.error));
      }
    }
  } catch (const BatchError& error) {
    return Left(VerdictKind::kRefusedSetup, error.what());
  }
  place.name = name;
  place.path = place.folder + "/" + name;
  link_ = place.path;
  type_ = file.type;
  return std::nullopt;
}

std::optional<Verdict> AreaJobFiles::CopyForWork(const WorkPlace& place, int original) {
  const std::string copy = place.folder + "/" + kNewName;
  unlinkat(place.fd, kNewName, 0);
  FileResult copied = CopyInto(original, place.fd, kNewName);
  if (copied.Done()) copied = TakeName(copy, place.path);
  if (!copied.Done()) {
    unlinkat(place.fd, kNewName, 0);
    return Left(VerdictKind::kArchiverFailed,
                std::string("cannot copy it for the work: ") + std::strerror(copied.error));
  }
  return std::nullopt;
}

bool AreaJobFiles::TakeDeleteResult(const WorkPlace& place) {
  const std::string made = place.folder + "/" + kNewName;
  struct stat info;
  return lstat(made.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         TakeName(made, place.path).Done();
}

UniqueFd AreaJobFiles::Open(const WorkPlace& place) {
  return UniqueFd(
      openat(place.fd, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Through the result's own descriptor.
bool AreaJobFiles::TakeOver(int result, const struct stat& original, bool touch) {
  bool owner = true;
  struct stat now;
  if (fstat(result, &now) == 0 &&
      (now.st_uid != original.st_uid || now.st_gid != original.st_gid)) {
    owner = fchown(result, original.st_uid, original.st_gid) == 0;
    if (!owner)
      owner = fchown(result, static_cast<uid_t>(-1), original.st_gid) == 0 &&
              now.st_uid == original.st_uid;
  }
  fchmod(result, original.st_mode & 07777);
  if (!touch) {
    const timespec times[2] = {original.st_atim, original.st_mtim};
    futimens(result, times);
  }
  return owner;
}

// Every step is relative to the archive's folder as it was opened, wherever that folder is
// renamed to.
std::optional<Verdict> AreaJobFiles::PutInPlace(const WorkPlace& place, const Classification& file,
                                                const struct stat& taken) {
  const char* made = place.name.c_str();
  const int folder = file.folder.get();
  const char* archive = file.name.c_str();
  if (renameat2(place.fd, made, folder, archive, RENAME_EXCHANGE) == 0) {
    struct stat swapped;
    if (fstatat(place.fd, made, &swapped, AT_SYMLINK_NOFOLLOW) != 0 ||
        swapped.st_ino != taken.st_ino || swapped.st_dev != taken.st_dev) {
      // Someone put another file under the name in that instant: it goes back, into the same
      // folder.
      renameat2(place.fd, made, folder, archive, RENAME_EXCHANGE);
      return Left(VerdictKind::kBusy, kChangedDuringRun);
    }
    return std::nullopt;
  }
  if (errno != EINVAL && errno != ENOSYS) return NotPutInPlace(errno);
  // A file system without the exchange: the check before it has to do.
  if (renameat(place.fd, made, folder, archive) != 0) return NotPutInPlace(errno);
  return std::nullopt;
}

void AreaJobFiles::Remove() {
  if (link_.empty()) return;
  unlink(link_.c_str());
  // lha leaves the archive it replaced beside it; a zip delete may leave its new file.
  if (type_ == ArchiveType::kLha) unlink((link_.substr(0, link_.rfind('.')) + ".bak").c_str());
  if (type_ == ArchiveType::kZip)
    unlink((link_.substr(0, link_.rfind('/') + 1) + kNewName).c_str());
  link_.clear();
}

bool AreaJobFiles::Record(const std::string& realPath, const struct stat& info,
                          const StateRecord& record) {
  return state_.Record(realPath, info, record);
}

std::optional<Verdict> LookOnlyJobFiles::LinkForWork(const Classification&, int original,
                                                     const struct stat&, const std::string& name,
                                                     WorkPlace& place) {
  place.name = name;
  place.path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(original);
  place.readFd = original;
  return std::nullopt;
}

UniqueFd LookOnlyJobFiles::Open(const WorkPlace& place) {
  return UniqueFd(fcntl(place.readFd, F_DUPFD_CLOEXEC, 0));
}

std::optional<Verdict> LookOnlyJobFiles::PutInPlace(const WorkPlace&, const Classification&,
                                                    const struct stat&) {
  return Left(VerdictKind::kArchiverFailed, "a dry run puts nothing in place");
}

}  // namespace hawklet::batch
