#include "base/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace hawklet {
namespace {

// Set once the kernel is found to have no openat2: no further call is tried.
std::atomic<bool> noOpenat2{false};

int Openat2(int directory, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

int OpenatResumed(int directory, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = openat(directory, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A folder on the way that is a link is ELOOP, as openat2 says it.
int WhyNotAFolder(int directory, const std::string& name) {
  const int error = errno;
  struct stat info;
  if (error == ENOTDIR && fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    return ELOOP;
  }
  return error;
}

// The path's parts, empty ones (doubled slashes) left out.
std::vector<std::string> Parts(std::string_view relative) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= relative.size()) {
    std::size_t slash = relative.find('/', from);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > from) parts.emplace_back(relative.substr(from, slash - from));
    from = slash + 1;
  }
  if (parts.empty()) parts.emplace_back(".");
  return parts;
}

int ByComponents(int directory, std::string_view relative, int flags, mode_t mode) {
  const std::vector<std::string> parts = Parts(relative);
  UniqueFd held;
  int at = directory;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int fd =
        OpenatResumed(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      errno = WhyNotAFolder(at, parts[i]);
      return -1;
    }
    held.Reset(fd);
    at = fd;
  }
  const int fd = OpenatResumed(at, parts.back().c_str(), flags, mode);
  if (fd < 0) errno = WhyNotAFolder(at, parts.back());
  return fd;
}

}  // namespace

bool StaysBeneath(std::string_view relative) {
  if (!relative.empty() && relative.front() == '/') return false;
  for (std::size_t from = 0; from <= relative.size();) {
    std::size_t slash = relative.find('/', from);
    if (slash == std::string_view::npos) slash = relative.size();
    if (relative.substr(from, slash - from) == "..") return false;
    from = slash + 1;
  }
  return true;
}

UniqueFd OpenBeneath(int directory, std::string_view relative, int flags, mode_t mode,
                     Resolve resolve) {
  if (!StaysBeneath(relative)) {
    errno = EXDEV;
    return UniqueFd();
  }
  flags |= O_CLOEXEC | O_NOFOLLOW;
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  if (resolve == Resolve::kAny && !noOpenat2.load(std::memory_order_relaxed)) {
    const int fd = Openat2(directory, path, flags, mode);
    if (fd < 0 && errno == ENOTDIR) {
      // A folder asked for that is a link is ELOOP, as every other link on the way is.
      const UniqueFd named(Openat2(directory, path, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
      struct stat info;
      errno = named.valid() && fstat(named.get(), &info) == 0 && S_ISLNK(info.st_mode) ? ELOOP
                                                                                       : ENOTDIR;
      return UniqueFd();
    }
    if (fd >= 0 || errno != ENOSYS) return UniqueFd(fd);
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return UniqueFd(ByComponents(directory, path, flags, mode));
}

}  // namespace hawklet
