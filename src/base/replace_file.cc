#include "base/replace_file.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/directory_stream.h"
#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/signals.h"

namespace hawklet {
namespace {

// The new file beside NAME is .NAME.PID.new: whose it is, so a later run can tell a leftover.
constexpr std::string_view kNewSuffix = ".new";

struct PathParts {
  std::string directory;  // with its trailing slash; empty for the current directory
  std::string base;
};

PathParts Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string NewFileName(const PathParts& parts, pid_t pid) {
  return parts.directory + "." + parts.base + "." + std::to_string(pid) + std::string(kNewSuffix);
}

// The file a name leads to: through symbolic links, the last one's target, relative to the
// link's own directory. A name that is not a link, or not there yet, is itself.
std::string FollowLinks(const std::string& name, const std::string& doing) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR) return path;
      RaiseFileError(errno, FileStep::kCreate, path, doing);
    }
    if (static_cast<std::size_t>(n) == sizeof target) {
      RaiseFileError(ENAMETOOLONG, FileStep::kCreate, path, doing);
    }
    const std::string link(target, static_cast<std::size_t>(n));
    path = link.starts_with('/') ? link : Split(path).directory + link;
  }
  RaiseFileError(ELOOP, FileStep::kCreate, name, doing);
}

// The pid in a leftover's name, or 0 when the name is not one of ours for this base.
pid_t LeftoverPid(std::string_view entry, const std::string& base) {
  const std::string prefix = "." + base + ".";
  if (!entry.starts_with(prefix) || !entry.ends_with(kNewSuffix)) return 0;
  entry.remove_prefix(prefix.size());
  entry.remove_suffix(kNewSuffix.size());
  if (entry.empty() || entry.size() > 9) return 0;
  pid_t pid = 0;
  for (char c : entry) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

void RemoveLeftoversOf(const std::string& target) {
  const PathParts parts = Split(target);
  DirectoryStream directory(parts.directory.empty() ? std::string(".") : parts.directory);
  while (const dirent* entry = directory.Next()) {
    const pid_t pid = LeftoverPid(entry->d_name, parts.base);
    if (pid <= 0) continue;
    // A write still going on in another run is left alone; ours has not begun.
    if (pid != getpid() && (kill(pid, 0) == 0 || errno != ESRCH)) continue;
    struct stat info;
    if (fstatat(directory.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      unlinkat(directory.fd(), entry->d_name, 0);
    }
  }
}

}  // namespace

void RemoveLeftoverWrites(const std::string& name) {
  try {
    RemoveLeftoversOf(FollowLinks(name, "looking for leftovers of " + name));
  } catch (const Error&) {
  }
}

void ReplaceFileWhole(const std::string& name, std::string_view content) {
  ReplaceFileWith(name, [&](int fd) { return WriteAll(fd, content); });
}

void ReplaceFileWith(const std::string& name, const std::function<bool(int fd)>& write) {
  const std::string doing = "writing " + name;
  const std::string target = FollowLinks(name, doing);
  RemoveLeftoversOf(target);

  // The new file keeps what the old one had, or gets the usual permissions of a new file.
  mode_t mode;
  bool keepOwner = false;
  struct stat old;
  if (stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) throw Error(kPathFileAccessError, doing + ": not a plain file");
    // Replacing a file is for one that could be opened for writing; the open (without
    // truncating) tells, as it would have: a file the user may not write is refused.
    const UniqueFd probe(open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!probe.valid()) RaiseFileError(errno, FileStep::kCreate, target, doing);
    mode = old.st_mode & 07777;
    keepOwner = true;
  } else if (errno != ENOENT) {
    RaiseFileError(errno, FileStep::kCreate, target, doing);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  const std::string temporary = NewFileName(Split(target), getpid());
  UniqueFd file(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) RaiseFileError(errno, FileStep::kCreate, target, doing);
  const int fd = file.get();
  auto fail = [&](int errnum, FileStep step) {
    file.Reset();
    unlink(temporary.c_str());
    RaiseFileError(errnum, step, target, doing);
  };
  // The owner first: changing it clears the set-id bits the mode then puts back. A file that
  // cannot keep its owner is refused rather than given away.
  if (keepOwner && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    fail(EPERM, FileStep::kCreate);
  }
  if (fchmod(fd, mode) != 0) fail(errno, FileStep::kCreate);
  if (!write(fd)) fail(errno, FileStep::kDataMoving);
  if (fsync(fd) != 0) fail(errno, FileStep::kDataMoving);
  if (file.Close() != 0) {
    const int errnum = errno;
    unlink(temporary.c_str());
    RaiseFileError(errnum, FileStep::kDataMoving, target, doing);
  }
  // Interrupted before the rename: nothing is written. After it the write is done, whatever
  // comes.
  if (PendingSignal() != 0) {
    unlink(temporary.c_str());
    ThrowIfInterrupted();
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int errnum = errno;
    unlink(temporary.c_str());
    RaiseFileError(errnum, FileStep::kCreate, target, doing);
  }
  // The rename itself on the disk too, so a power cut after it keeps the new file.
  const std::string directory = Split(target).directory;
  const UniqueFd directoryFd(
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directoryFd.valid()) fsync(directoryFd.get());
}

}  // namespace hawklet
