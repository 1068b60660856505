/*
 * Splits a PATH value into views and tries its absolute entries in order until one holds a
 * runnable file. The views point into the caller's string, which must outlive them unchanged.
 */
#include "base/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace hawklet {

std::optional<std::string> FindOnPath(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  for (const std::string_view directory : PathEntries(path != nullptr ? path : "/usr/bin:/bin")) {
    if (!directory.starts_with('/')) continue;
    const std::string candidate = std::string(directory) + "/" + program;
    if (IsRunnableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

bool IsRunnableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<std::string_view> PathEntries(std::string_view path) {
  std::vector<std::string_view> entries;
  // The <= lets a trailing colon yield its empty entry: "a:" has size 2, so start goes 0, 2 and
  // gives "a" and "". An empty value gives one empty entry.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    entries.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

}  // namespace hawklet
