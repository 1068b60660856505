#include "batch/candidates.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/file_descriptor.h"
#include "batch/work_area.h"

namespace hawklet::batch {
namespace {

// nftw takes a plain function: the walk in progress is reached through these.
NameList* walkNames = nullptr;
std::vector<std::string>* walkUnreadable = nullptr;

int VisitWalked(const char* path, const struct stat*, int kind, struct FTW* at) {
  // The batch's own work directory holds private copies, never uploads.
  if (at->level > 0 && IsBatchWorkName(path + at->base)) {
    return kind == FTW_D ? FTW_SKIP_SUBTREE : FTW_CONTINUE;
  }
  if (kind == FTW_DNR) {
    walkUnreadable->push_back(path);
  } else if (kind != FTW_D && kind != FTW_DP) {
    walkNames->Add(path, false);
  }
  return FTW_CONTINUE;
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
  const ArchiveType claimed = TypeFromName(BaseName(path));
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

// An archive the batch itself cannot replace is left with a word on why; archivers and the
// rename of a result alike need the file and its directory writable.
std::optional<Verdict> NotWritable(const std::string& realPath, const struct stat& info) {
  // No write bit at all is the operator's sign to leave it; the batch says so itself.
  if ((info.st_mode & 0222) == 0) return std::nullopt;
  if (faccessat(AT_FDCWD, realPath.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return Verdict{VerdictKind::kReadOnly, 0, "its file system is read-only"};
    if (errno == EACCES) {
      return Verdict{VerdictKind::kNoAccess, 0, "permission denied: the batch may not write it"};
    }
  } else if (faccessat(AT_FDCWD, DirectoryOf(realPath).c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
             errno == EACCES) {
    return Verdict{VerdictKind::kNoAccess, 0,
                   "permission denied: the batch may not write its directory"};
  }
  return std::nullopt;
}

}  // namespace

bool DirectoryNames::Holds(const std::string& directory, std::string_view name) const {
  const std::size_t dot = name.rfind('.');
  std::string lower(name), upper(name);
  for (std::size_t i = dot == std::string_view::npos ? name.size() : dot; i < name.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  for (const std::string* variant : {&lower, &upper}) {
    struct stat info;
    if (lstat((directory + "/" + *variant).c_str(), &info) == 0) return true;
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

bool Area::Holds(const std::string& realPath) const {
  for (const std::string& root : roots) {
    if (Under(realPath, root)) return true;
  }
  return false;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void AddPath(const std::string& path, bool recursive, NameList& names, Area& area,
             std::vector<std::string>& unreadable) {
  struct stat info;
  if (!recursive || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    names.Add(path, true);
    return;
  }
  if (const auto real = RealPath(path)) area.roots.push_back(*real);
  walkNames = &names;
  walkUnreadable = &unreadable;
  // FTW_PHYS: links are reported, never followed, so a walk cannot leave the area or loop. nftw
  // reads a directory as it goes, where fts holds all of a directory's entries at once: eleven
  // megabytes more for 100,000 uploads in one folder.
  nftw(path.c_str(), VisitWalked, 32, FTW_PHYS | FTW_ACTIONRETVAL);
  walkNames = nullptr;
  walkUnreadable = nullptr;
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

std::string LeadsTo(const std::string& path) {
  std::string target = path;
  struct stat own;
  if (lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    std::string link(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0) return "";
    link.resize(static_cast<std::size_t>(n));
    target = link.front() == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  const auto directory = RealPath(DirectoryOf(target));
  if (!directory) return "";
  return (*directory == "/" ? "" : *directory) + "/" + BaseName(target);
}

Classification Classify(const std::string& path, bool named, const Area& area,
                        TypeDetector& detector, DirectoryNames& beside) {
  Classification result;
  struct stat own;
  if (lstat(path.c_str(), &own) != 0) {
    result.verdict = Unreachable(errno, false);
    return result;
  }
  const auto real = RealPath(path);
  if (!real) {
    result.verdict = Unreachable(errno, S_ISLNK(own.st_mode));
    return result;
  }
  result.realPath = *real;
  if (S_ISLNK(own.st_mode)) {
    // A link may lead anywhere inside the area, its roots themselves included.
    const auto linkDirectory = RealPath(DirectoryOf(path));
    bool inside = area.Holds(*real) ||
                  (linkDirectory && (*real == *linkDirectory || Under(*real, *linkDirectory)));
    for (const std::string& root : area.roots) inside = inside || *real == root;
    if (!inside) {
      result.verdict = Verdict{VerdictKind::kNotArchive, 0, "a link out of the area, to " + *real};
      return result;
    }
  }
  if (stat(real->c_str(), &result.info) != 0) {
    result.verdict = Unreachable(errno, false);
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
  const std::string name = BaseName(path);
  const std::string directory = DirectoryOf(*real);
  const auto volumes = VolumeSetType(
      name, [&](std::string_view sibling) { return beside.Holds(directory, sibling); });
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
  const UniqueFd fd(open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    const int error = errno;
    result.verdict = error == EACCES && TypeFromName(name) == ArchiveType::kNone
                         ? Verdict{VerdictKind::kPassedOver, 0,
                                   "permission denied, and its name claims no archive"}
                         : Unreachable(error, false);
    return result;
  }
  result.type = detector.Detect(fd.get(), name);
  if (result.type == ArchiveType::kNone) {
    result.verdict = NoArchive(path, "holds no archive");
    return result;
  }
  result.verdict = NotWritable(*real, result.info);
  return result;
}

}  // namespace hawklet::batch
