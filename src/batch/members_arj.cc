// The members of an arj archive, from its main header and one local header a member.
#include <zlib.h>

#include <algorithm>

#include "batch/header_bytes.h"
#include "batch/members.h"

namespace hawklet::batch {
namespace {

// Longest basic header arj writes; anything longer is damage.
constexpr std::uint32_t kLongestHeader = 2600;
// The fixed part of a first header, up to and with the host data.
constexpr std::size_t kFirstHeaderFixed = 30;

constexpr unsigned kGarbled = 0x01;
constexpr unsigned kVolume = 0x04;   // the archive (or the member) goes on in a next volume
constexpr unsigned kExtFile = 0x08;  // the member began in an earlier volume
constexpr int kDirectory = 3;
constexpr int kVolumeLabel = 4;
constexpr int kChapterLabel = 5;

bool CrcMatches(const std::string& bytes, std::size_t length) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(length)));
  return crc == Little(bytes, length, 4);
}

// Hosts whose names use '\' between folders.
bool BackslashHost(int host) { return host == 0 || host == 5 || host == 10 || host == 11; }

}  // namespace

Members ReadArjMembers(int fd) {
  Members result;
  result.crcKind = CrcKind::kCrc32;
  const HeaderBytes file(fd);
  std::string bytes;
  std::uint64_t at = 0;
  // The main header, then a local header for each member followed by its packed data; a
  // header of size 0 ends the archive. Each header carries its CRC-32, and so does each of
  // its extended headers.
  for (bool main = true;; main = false) {
    if (!file.Read(at, 4, bytes) || bytes[0] != '\x60' || bytes[1] != '\xEA') {
      return Unreadable(result, "an arj header is missing or cut short");
    }
    const std::uint32_t size = Little(bytes, 2, 2);
    if (size == 0 && !main) break;
    if (size < kFirstHeaderFixed || size > kLongestHeader || !file.Read(at + 4, size + 4, bytes)) {
      return Unreadable(result, "an arj header is damaged or cut short");
    }
    if (!CrcMatches(bytes, size)) return Unreadable(result, "an arj header fails its CRC");
    const std::size_t first = static_cast<unsigned char>(bytes[0]);
    const auto nameEnd = bytes.find('\0', first);
    if (first < kFirstHeaderFixed || first >= size || nameEnd >= size ||
        bytes.find('\0', nameEnd + 1) >= size) {
      return Unreadable(result, "an arj header is damaged");
    }
    const int host = static_cast<unsigned char>(bytes[3]);
    const unsigned flags = static_cast<unsigned char>(bytes[4]);
    const int fileType = static_cast<unsigned char>(bytes[6]);
    const std::uint32_t compressed = Little(bytes, 12, 4);
    Member member;
    member.path = bytes.substr(first, nameEnd - first);
    member.size = Little(bytes, 16, 4);
    member.crc = Little(bytes, 20, 4);
    member.directory = fileType == kDirectory;
    at += 4 + size + 4;
    for (;;) {
      if (!file.Read(at, 2, bytes)) return Unreadable(result, "an arj header is cut short");
      const std::uint32_t extended = Little(bytes, 0, 2);
      at += 2;
      if (extended == 0) break;
      if (!file.Read(at, extended + 4, bytes) || !CrcMatches(bytes, extended)) {
        return Unreadable(result, "an arj extended header is damaged or cut short");
      }
      at += extended + 4;
    }
    if (main) {
      if (flags & kVolume) return Unreadable(result, "a part of a multi-volume set");
      continue;
    }
    if (flags & (kVolume | kExtFile)) return Unreadable(result, "a part of a multi-volume set");
    if (compressed > file.size() - std::min(at, file.size())) {
      return Unreadable(result, "an arj member is cut short");
    }
    at += compressed;
    if (fileType == kVolumeLabel || fileType == kChapterLabel) continue;
    if (flags & kGarbled) result.encrypted = true;
    if (BackslashHost(host)) std::replace(member.path.begin(), member.path.end(), '\\', '/');
    if (member.directory) {
      while (member.path.ends_with('/')) member.path.pop_back();
    }
    result.members.push_back(std::move(member));
  }
  result.readable = true;
  return result;
}

}  // namespace hawklet::batch
