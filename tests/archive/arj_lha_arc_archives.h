// What the tests of the member readers and the delete lines share: archives made by the real
// arj, lha and arc in a scratch directory, and their members read back.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "archive/members.h"
#include "setup/command_line.h"
#include "support.h"

namespace hawklet::archive::testing {

// The exit status of a shell line.
inline int Sh(const std::string& line) {
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::uint32_t Crc32Of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The members as the reader of the type sees them.
inline Members ReadFromHeaders(ArchiveType type, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Members members;
  if (type == ArchiveType::kArj) members = ReadArjMembers(fd);
  if (type == ArchiveType::kLha) members = ReadLhaMembers(fd);
  if (type == ArchiveType::kArc) members = ReadArcMembers(fd);
  if (fd >= 0) close(fd);
  return members;
}

// A member in a form that compares and prints whole.
using MemberKey = std::tuple<std::string, std::uint64_t, std::uint32_t, bool>;

inline std::vector<MemberKey> Keys(const std::vector<Member>& members) {
  std::vector<MemberKey> keys;
  for (const Member& m : members) keys.emplace_back(m.path, m.size, m.crc, m.directory);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// What a member made of these bytes shows, by the CRC the format keeps.
inline MemberKey KeyOf(const std::string& path, const std::string& bytes, CrcKind kind) {
  const std::uint32_t crc = kind == CrcKind::kCrc32 ? Crc32Of(bytes) : Crc16(bytes);
  return {path, bytes.size(), crc, false};
}

// Adds each file to the archive on its own, from a folder that holds only it, so that an
// archiver that expands wildcards in the names it adds (arj, arc) takes no neighbour along.
// add is the command up to the archive name, "--" included where the archiver needs it.
inline void AddOneByOne(const std::string& add, const std::string& archive,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& before = "") {
  const std::string whole = std::filesystem::absolute(archive).string();
  for (const auto& [path, bytes] : files) {
    std::filesystem::remove_all("stage");
    const std::filesystem::path file = std::filesystem::path("stage") / path;
    std::filesystem::create_directories(file.parent_path());
    hawklet::testing::WriteFile(file.string(), bytes);
    Sh("cd stage && " + add + " " + QuoteForShell(whole) + " " + before + QuoteForShell(path) +
       " >/dev/null 2>&1 </dev/null");
  }
  std::filesystem::remove_all("stage");
}

}  // namespace hawklet::archive::testing
