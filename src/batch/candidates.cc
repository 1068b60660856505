#include "batch/candidates.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/beneath.h"
#include "base/directory_stream.h"
#include "base/file_descriptor.h"
#include "base/last_part.h"

namespace hawklet::batch {

using archive::ArchiveOfType;
using archive::ArchiveType;
using archive::IsZipDocumentName;
using archive::TypeDetector;
using archive::TypeFromName;

namespace {

// One folder of a walk: its stream, and its name as the walk gives it.
struct WalkedFolder {
  DirectoryStream stream;
  std::string path;
};

// A folder below one the walk reads, as opening it went: its stream, or none, and then whether
// that is news to tell.
struct Subfolder {
  DirectoryStream stream;
  bool unreadable = false;
};

// Opens the folder from the one above it by its name, never through a link. None for one of
// the batch's own, and none, told as no news, for one replaced by a link or a file, or gone,
// since it was read: the walk keeps below what it began.
Subfolder OpenSubfolder(const DirectoryStream& at, const char* name, const OwnDirectories& own) {
  UniqueFd fd(openat(at.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (fd.valid() && fstat(fd.get(), &info) == 0 && own.Holds(info)) return {};
  Subfolder opened{DirectoryStream(std::move(fd))};
  opened.unreadable =
      !opened.stream.valid() && errno != ELOOP && errno != ENOTDIR && errno != ENOENT;
  return opened;
}

bool IsFolderEntry(const DirectoryStream& at, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info;
  return fstatat(at.fd(), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Down from a root: each folder opened from the one above it by its name, never through a
// link; a folder that cannot be opened or read is told, and the walk goes on beside it. One
// stream a level is open at a time, read as it goes: a folder of 100,000 uploads is never held
// whole.
void WalkFrom(int root, const std::string& rootPath, NameList& names,
              std::vector<std::string>& unreadable, const OwnDirectories& own) {
  DirectoryStream first(UniqueFd(openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!first.valid()) {
    unreadable.push_back(rootPath);
    return;
  }
  std::vector<WalkedFolder> stack;
  stack.push_back({std::move(first), rootPath});
  while (!stack.empty()) {
    WalkedFolder& at = stack.back();
    const dirent* entry = at.stream.Next();
    if (entry == nullptr) {
      stack.pop_back();
      continue;
    }
    std::string path = at.path + "/";
    path += entry->d_name;
    if (!IsFolderEntry(at.stream, *entry)) {
      names.Add(path, false);
      continue;
    }
    Subfolder below = OpenSubfolder(at.stream, entry->d_name, own);
    if (!below.stream.valid()) {
      if (below.unreadable) unreadable.push_back(path);
      continue;
    }
    stack.push_back({std::move(below.stream), std::move(path)});
  }
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Where a folder held open is now, for the names the batch reports and records.
std::string PathOf(int folder) {
  std::string path(PATH_MAX, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  const ssize_t n = readlink(self.c_str(), path.data(), path.size());
  if (n <= 0) return std::string();
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

bool Under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// What a file that holds no archive gets: passed over, however it was given (a list from
// find holds FILES.BBS and pictures too), unless its name claims an archive.
Verdict NoArchive(const std::string& path, const std::string& why) {
  const ArchiveType claimed = TypeFromName(LastPart(path));
  if (claimed == ArchiveType::kNone) return {VerdictKind::kPassedOver, 0, why};
  return {VerdictKind::kNotArchive, 0, "named like " + ArchiveOfType(claimed) + ", but " + why};
}

// Why a name cannot be looked at, in an operator's words.
Verdict Unreachable(int error, bool link) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return {VerdictKind::kNotArchive, 0, link ? "a link to nothing" : "missing"};
    case EACCES:
      return {VerdictKind::kNoAccess, 0, "permission denied"};
    case ENAMETOOLONG:
      return {VerdictKind::kNoAccess, 0,
              "its path is longer than the system takes (" + std::to_string(PATH_MAX) +
                  " bytes, or " + std::to_string(NAME_MAX) + " a name)"};
    case ELOOP:
      return {VerdictKind::kNotArchive, 0, "a link in a loop"};
    default:
      return {VerdictKind::kNotArchive, 0, std::strerror(error)};
  }
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// An archive the batch itself cannot replace is left with a word on why. The result is renamed
// into the archive's folder, so the folder must be writable; the archive itself need not be
// (where the kernel then will not link it for the work, the batch works on a copy).
std::optional<Verdict> NotWritable(int folder, const struct stat& info) {
  // No write bit at all is the operator's sign to leave it; the batch says so itself.
  if ((info.st_mode & 0222) == 0) return std::nullopt;
  if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return Verdict{VerdictKind::kReadOnly, 0, "its file system is read-only"};
    if (errno == EACCES) {
      return Verdict{VerdictKind::kNoAccess, 0,
                     "permission denied: the batch may not write its directory"};
    }
  }
  return std::nullopt;
}

}  // namespace

bool DirectoryNames::Holds(int directory, std::string_view name) const {
  const std::size_t dot = name.rfind('.');
  std::string lower(name), upper(name);
  for (std::size_t i = dot == std::string_view::npos ? name.size() : dot; i < name.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  for (const std::string* variant : {&lower, &upper}) {
    struct stat info;
    if (fstatat(directory, variant->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  }
  return false;
}

std::optional<ArchiveType> VolumeSetType(std::string_view name,
                                         const std::function<bool(std::string_view)>& besideHas) {
  const std::string lower = Lower(name);
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string_view extension = std::string_view(lower).substr(dot + 1);
  const std::string stem(name.substr(0, dot));
  // The numbered volumes: .A01 (arj), .Z01 (a split zip), .R00 (rar), and .001 of a 7z, zip
  // or rar split in pieces (GAME.7z.001).
  if (extension.size() == 3 && AllDigits(extension.substr(1))) {
    if (extension[0] == 'a') return ArchiveType::kArj;
    if (extension[0] == 'z') return ArchiveType::kZip;
    if (extension[0] == 'r') return ArchiveType::kRar;
  }
  if (extension.size() == 3 && AllDigits(extension)) {
    const ArchiveType pieces = TypeFromName(stem);
    if (pieces != ArchiveType::kNone) return pieces;
  }
  // The volume the numbered ones go with: the first of arj and rar, the last of a split zip.
  if (extension == "arj" && besideHas(stem + ".a01")) return ArchiveType::kArj;
  if (extension == "zip" && besideHas(stem + ".z01")) return ArchiveType::kZip;
  if (extension == "rar") {
    const std::size_t part = lower.rfind(".part", dot);
    if (part != std::string::npos && part + 5 < dot &&
        AllDigits(std::string_view(lower).substr(part + 5, dot - part - 5))) {
      return ArchiveType::kRar;
    }
    if (besideHas(stem + ".r00")) return ArchiveType::kRar;
  }
  return std::nullopt;
}

bool Area::AddRoot(const std::string& path, std::string* why) {
  AreaRoot root;
  root.given = WithoutTrailingSlashes(path);
  std::string untrusted;
  const std::optional<std::string> resolved = TrustedPath(path, untrusted);
  if (!resolved) {
    if (why != nullptr) *why = untrusted;
    return false;
  }
  root.fd = OpenWithoutLinks(*resolved, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  struct stat info;
  if (!root.fd.valid() || fstat(root.fd.get(), &info) != 0) return false;
  root.device = info.st_dev;
  root.inode = info.st_ino;
  root.real = PathOf(root.fd.get());
  if (root.real.empty()) root.real = RealPath(path).value_or(root.given);
  roots.push_back(std::move(root));
  return true;
}

bool Area::Holds(const std::string& realPath) const {
  for (const AreaRoot& root : roots) {
    if (Under(realPath, root.real)) return true;
  }
  return false;
}

const AreaRoot* Area::RootOf(const std::string& path, std::string& below) const {
  const AreaRoot* best = nullptr;
  for (const AreaRoot& root : roots) {
    const bool under =
        root.given == "/" ? path.size() > 1 && path.front() == '/' : Under(path, root.given);
    if (under && (best == nullptr || root.given.size() > best->given.size())) best = &root;
  }
  if (best != nullptr) below = path.substr(best->given == "/" ? 1 : best->given.size() + 1);
  return best;
}

bool OwnDirectories::Holds(const struct stat& info) const {
  if (std::any_of(known.begin(), known.end(), [&](const auto& own) {
        return own.first == info.st_dev && own.second == info.st_ino;
      })) {
    return true;
  }
  const bool likeARun =
      S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 07777) == 0700;
  return likeARun && madeSince && madeSince(info);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void AddPath(const std::string& path, bool recursive, NameList& names, Area& area,
             std::vector<std::string>& unreadable, const OwnDirectories& own) {
  struct stat info;
  if (!recursive || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    names.Add(path, true);
    return;
  }
  std::string why;
  if (!area.AddRoot(path, &why)) {
    unreadable.push_back(why.empty() ? path : path + ": " + why);
    return;
  }
  const AreaRoot& root = area.roots.back();
  WalkFrom(root.fd.get(), root.given, names, unreadable, own);
}

void ReadNames(int fd, bool nulSeparated, NameList& names) {
  // A copy, so that closing the stream leaves the caller's descriptor open.
  UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  FILE* in = copy.valid() ? fdopen(copy.get(), "r") : nullptr;
  if (in == nullptr) return;
  copy.Release();  // the stream's to close now
  char* line = nullptr;
  std::size_t capacity = 0;
  const unsigned char end = nulSeparated ? '\0' : '\n';
  for (ssize_t n; (n = getdelim(&line, &capacity, end, in)) >= 0;) {
    std::string_view name(line, static_cast<std::size_t>(n));
    if (!name.empty() && name.back() == static_cast<char>(end)) name.remove_suffix(1);
    if (!name.empty()) names.Add(name, true);
  }
  std::free(line);
  std::fclose(in);
}

namespace {

// The folder a name is in, reached from the root it was found under, or as given for a name
// the operator gave, following only links of root's or the batch's user's (why says which link
// it would not follow); its name there in name.
UniqueFd OpenFolderOf(const std::string& path, bool named, const Area& area, std::string& name,
                      std::string& why) {
  std::string below;
  const AreaRoot* root = named ? nullptr : area.RootOf(path, below);
  name = LastPart(path);
  if (root != nullptr) {
    const std::size_t slash = below.rfind('/');
    return OpenBeneath(root->fd.get(), slash == std::string::npos ? "" : below.substr(0, slash),
                       O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  }
  const std::optional<std::string> folder = TrustedPath(DirectoryOf(path), why);
  if (!folder) return UniqueFd();
  return OpenWithoutLinks(*folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
}

// A link the operator named, followed to a target beneath its own folder: that target's
// folder into folder and its name into name. The verdict when it leads elsewhere.
std::optional<Verdict> FollowNamedLink(UniqueFd& folder, std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlinkat(folder.get(), name.c_str(), target.data(), target.size());
  if (n <= 0) return Unreachable(errno, true);
  target.resize(static_cast<std::size_t>(n));
  if (!StaysBeneath(target)) {
    return Verdict{VerdictKind::kNotArchive, 0, "a link out of its folder, to " + target};
  }
  const std::size_t slash = target.rfind('/');
  UniqueFd beneath =
      OpenBeneath(folder.get(), slash == std::string::npos ? "" : target.substr(0, slash),
                  O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!beneath.valid()) {
    if (errno == ELOOP) return Verdict{VerdictKind::kNotArchive, 0, "a link through another link"};
    return Unreachable(errno, true);
  }
  folder = std::move(beneath);
  name = LastPart(target);
  return std::nullopt;
}

}  // namespace

Classification Classify(const std::string& path, bool named, const Area& area,
                        TypeDetector& detector, DirectoryNames& beside) {
  Classification result;
  std::string why;
  result.folder = OpenFolderOf(path, named, area, result.name, why);
  if (!result.folder.valid()) {
    result.verdict = why.empty() ? Unreachable(errno == ELOOP ? ENOENT : errno, false)
                                 : Verdict{VerdictKind::kNotArchive, 0, why};
    return result;
  }
  struct stat own;
  if (fstatat(result.folder.get(), result.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
    result.verdict = Unreachable(errno, false);
    return result;
  }
  if (S_ISLNK(own.st_mode)) {
    // A walk meets the target itself, under its own name; the operator's link is followed,
    // but only as far as its own folder reaches.
    if (!named) {
      result.verdict = Verdict{VerdictKind::kPassedOver, 0,
                               "a link: its target is processed under its own name"};
      return result;
    }
    if (auto verdict = FollowNamedLink(result.folder, result.name)) {
      result.verdict = verdict;
      return result;
    }
  }
  const std::string folderPath = PathOf(result.folder.get());
  result.realPath = (folderPath == "/" ? "" : folderPath) + "/" + result.name;
  if (fstatat(result.folder.get(), result.name.c_str(), &result.info, AT_SYMLINK_NOFOLLOW) != 0) {
    result.verdict = Unreachable(errno, S_ISLNK(own.st_mode));
    return result;
  }
  if (S_ISLNK(result.info.st_mode)) {
    result.verdict = Verdict{VerdictKind::kNotArchive, 0, "a link to a link"};
    return result;
  }
  if (S_ISDIR(result.info.st_mode)) {
    result.verdict = named && !S_ISLNK(own.st_mode)
                         ? Verdict{VerdictKind::kNotArchive, 0, "a directory (walk it with -r)"}
                         : Verdict{VerdictKind::kPassedOver, 0, "a link to a directory"};
    return result;
  }
  if (!S_ISREG(result.info.st_mode)) {
    result.verdict = NoArchive(path, "not a regular file (a device, FIFO or socket)");
    return result;
  }
  const std::string name = LastPart(path);
  const int folder = result.folder.get();
  const auto volumes =
      VolumeSetType(name, [&](std::string_view sibling) { return beside.Holds(folder, sibling); });
  if (volumes) {
    result.type = *volumes;
    result.verdict = Verdict{VerdictKind::kPassedOver, 0, "a part of a multi-volume set"};
    return result;
  }
  if (IsZipDocumentName(name)) {
    result.verdict =
        Verdict{VerdictKind::kPassedOver, 0, "a zip-based document or program, by its name"};
    return result;
  }
  if (result.info.st_size == 0) {
    result.verdict = NoArchive(path, "an empty file");
    return result;
  }
  result.file.Reset(openat(folder, result.name.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!result.file.valid()) {
    const int error = errno;
    result.verdict = error == EACCES && TypeFromName(name) == ArchiveType::kNone
                         ? Verdict{VerdictKind::kPassedOver, 0,
                                   "permission denied, and its name claims no archive"}
                         : Unreachable(error, false);
    return result;
  }
  result.type = detector.Detect(result.file.get(), name);
  if (result.type == ArchiveType::kNone) {
    result.verdict = NoArchive(path, "holds no archive");
    return result;
  }
  result.verdict = NotWritable(folder, result.info);
  return result;
}

}  // namespace hawklet::batch
