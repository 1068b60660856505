#include "batch/candidates.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace hawklet::batch {
namespace {

// nftw takes a plain function: the walk in progress is reached through these.
NameList* walkNames = nullptr;
std::vector<std::string>* walkUnreadable = nullptr;

int VisitWalked(const char* path, const struct stat*, int kind, struct FTW*) {
  if (kind == FTW_DNR) {
    walkUnreadable->push_back(path);
  } else if (kind != FTW_D && kind != FTW_DP) {
    walkNames->Add(path, false);
  }
  return 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool Under(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// What a file that holds no archive gets: passed over in a walk, unless its name claims an
// archive; a failure when the user named it.
Verdict NoArchive(const std::string& path, bool named, const std::string& why) {
  const ArchiveType claimed = TypeFromName(BaseName(path));
  if (!named && claimed == ArchiveType::kNone) return {VerdictKind::kPassedOver, 0, why};
  if (claimed != ArchiveType::kNone) {
    return {VerdictKind::kNotArchive, 0,
            "named like a " + std::string(TypeName(claimed)) + " archive, but " + why};
  }
  return {VerdictKind::kNotArchive, 0, why};
}

}  // namespace

bool Area::Holds(const std::string& realPath) const {
  for (const std::string& root : roots) {
    if (Under(realPath, root)) return true;
  }
  return false;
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
  // FTW_PHYS: links are reported, never followed, so a walk cannot leave the area or loop.
  nftw(path.c_str(), VisitWalked, 32, FTW_PHYS);
  walkNames = nullptr;
  walkUnreadable = nullptr;
}

void ReadNames(int fd, bool nulSeparated, NameList& names) {
  FILE* in = fdopen(dup(fd), "r");
  if (in == nullptr) return;
  char* line = nullptr;
  std::size_t capacity = 0;
  const int end = nulSeparated ? '\0' : '\n';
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
                        TypeDetector& detector) {
  Classification result;
  struct stat own;
  if (lstat(path.c_str(), &own) != 0) {
    result.verdict = Verdict{VerdictKind::kNotArchive, 0, "missing"};
    return result;
  }
  const auto real = RealPath(path);
  if (!real) {
    result.verdict = Verdict{VerdictKind::kNotArchive, 0, "a link to nothing"};
    return result;
  }
  result.realPath = *real;
  if (S_ISLNK(own.st_mode)) {
    const auto linkDirectory = RealPath(DirectoryOf(path));
    if (!area.Holds(*real) && !(linkDirectory && Under(*real, *linkDirectory))) {
      result.verdict = Verdict{VerdictKind::kNotArchive, 0, "a link out of the area, to " + *real};
      return result;
    }
  }
  if (stat(real->c_str(), &result.info) != 0) {
    result.verdict = Verdict{VerdictKind::kNotArchive, 0, "missing"};
    return result;
  }
  if (S_ISDIR(result.info.st_mode)) {
    result.verdict = named ? Verdict{VerdictKind::kNotArchive, 0, "a directory (walk it with -r)"}
                           : Verdict{VerdictKind::kPassedOver, 0, "a link to a directory"};
    return result;
  }
  if (!S_ISREG(result.info.st_mode)) {
    result.verdict = NoArchive(path, named, "not a regular file (a device, FIFO or socket)");
    return result;
  }
  if (result.info.st_size == 0) {
    result.verdict = NoArchive(path, named, "an empty file");
    return result;
  }
  const int fd = open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    result.verdict = Verdict{VerdictKind::kNotArchive, 0, "cannot be read"};
    return result;
  }
  result.type = detector.Detect(fd, BaseName(path));
  close(fd);
  if (result.type == ArchiveType::kNone) {
    result.verdict = NoArchive(path, named, "holds no archive");
  }
  return result;
}

}  // namespace hawklet::batch
