/*
 * Opens a path below a folder without following a link, and rewrites a path that has links into
 * one that has none. OpenBeneath refuses a path by its text first, then asks openat2, and walks
 * folder by folder where the kernel lacks that call or the caller's resolve is not kAny. The one
 * state shared between calls is the flag that openat2 is absent. The opens report failure through
 * errno, while TrustedPath, which follows links itself, gives its reason in why.
 */
#include "base/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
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
    // Only an interrupted call is repeated; any other failure goes back with errno untouched for
    // the caller to sort out.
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
  // Saved first, since fstatat may overwrite errno. Opening a link with O_DIRECTORY and O_NOFOLLOW
  // gives ENOTDIR, the same as for a plain file, so only a look at the name itself tells them
  // apart.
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
  // "a//b" gives "a" from 0, nothing from 2, where the next slash is at once, and "b" from 3; from
  // is then 5, past the size of 4, and the loop ends.
  while (from <= relative.size()) {
    std::size_t slash = relative.find('/', from);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > from) parts.emplace_back(relative.substr(from, slash - from));
    from = slash + 1;
  }
  // Never empty, so parts.back() is valid in ByComponents, and "/" without its slash becomes a
  // part that TrustedPath skips.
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
    // held owns the folder that at merely borrows, so it is replaced only after the open that
    // started from the old one.
    held.Reset(fd);
    at = fd;
  }
  const int fd = OpenatResumed(at, parts.back().c_str(), flags, mode);
  if (fd < 0) errno = WhyNotAFolder(at, parts.back());
  return fd;
}

}  // namespace

// Judged by whole parts of the text: "a..b" passes, while "a/../b" is refused although it would
// end up beneath. An empty path passes.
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
    // The error openat2 itself gives under RESOLVE_BENEATH for a path that leaves the folder.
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
      // O_PATH with O_NOFOLLOW opens a final link itself, so fstat sees the link. If a plain file
      // stands earlier in the path, this second open fails too and ENOTDIR stays.
      struct stat info;
      errno = named.valid() && fstat(named.get(), &info) == 0 && S_ISLNK(info.st_mode) ? ELOOP
                                                                                       : ENOTDIR;
      return UniqueFd();
    }
    // Only ENOSYS leads to the walk; any other failure, such as ELOOP, is the final answer.
    if (fd >= 0 || errno != ENOSYS) return UniqueFd(fd);
    // Relaxed order is enough, as the flag guards no other data: a thread that sees it late makes
    // one more failing call.
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  return UniqueFd(ByComponents(directory, path, flags, mode));
}

namespace {

// The path from the root: a relative one is taken from the current directory.
std::optional<std::string> FromTheRoot(std::string_view path, std::string& why) {
  std::string start(path.empty() ? std::string_view(".") : path);
  if (start.front() == '/') return start;
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) {
    why = std::string("the current directory: ") + std::strerror(errno);
    return std::nullopt;
  }
  return std::string(here) + "/" + start;
}

// One link on the way followed: its target's parts go before what is left, and an absolute one
// starts again from the root. false, with why set, where it may not be followed.
bool FollowLink(const std::string& link, const struct stat& info, int& links, std::string& done,
                std::deque<std::string>& left, std::string& why) {
  // Only links owned by root or the effective user are followed. info must come from lstat, so
  // that the owner is the link's and not its target's.
  if (info.st_uid != 0 && info.st_uid != geteuid()) {
    why = "reached through " + link + ", a link another user owns";
    return false;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), target.data(), target.size());
  // links counts over the whole walk, so a cycle ends at the 41st link.
  if (++links > 40 || n <= 0) {
    why = "reached through " + link +
          (n <= 0 ? ", a link that cannot be read" : ", links that go round");
    return false;
  }
  target.resize(static_cast<std::size_t>(n));
  const bool absolute = target.front() == '/';
  if (absolute) done.clear();
  const std::vector<std::string> parts =
      Parts(absolute ? std::string_view(target).substr(1) : std::string_view(target));
  // With done "/srv", "x" left and a link to "v2/app", left becomes v2, app, x. The link's own
  // name was never added to done, so a relative target starts from its folder.
  left.insert(left.begin(), parts.begin(), parts.end());
  return true;
}

}  // namespace

std::optional<std::string> TrustedPath(std::string_view path, std::string& why) {
  const std::optional<std::string> start = FromTheRoot(path, why);
  if (!start) return std::nullopt;
  std::deque<std::string> left;
  for (std::string& part : Parts(std::string_view(*start).substr(1)))
    left.push_back(std::move(part));
  std::string done;  // a path of no link, "" for the root
  int links = 0;
  while (!left.empty()) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // "/a/b" becomes "/a", "/a" becomes "", and the root stays the root. Cutting the text is
      // right because done holds no link.
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    const std::string next = done + "/" + part;
    struct stat info;
    if (lstat(next.c_str(), &info) != 0) {
      // Whatever made lstat fail, the walk ends here and the remaining parts are appended as they
      // stand, so a path that does not exist yet still gives a result.
      done = next;
      for (const std::string& rest : left) done += "/" + rest;
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = next;
    } else if (!FollowLink(next, info, links, done, left, why)) {
      return std::nullopt;
    }
  }
  return done.empty() ? std::string("/") : done;
}

UniqueFd OpenWithoutLinks(const std::string& absolute, int flags, mode_t mode) {
  const UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return UniqueFd();
  // Leading slashes must go, since StaysBeneath refuses them; "/" alone leaves "", which opens the
  // root itself.
  const std::size_t first = absolute.find_first_not_of('/');
  return OpenBeneath(root.get(), first == std::string::npos ? "" : absolute.substr(first), flags,
                     mode);
}

}  // namespace hawklet
