// The members of an lha archive, from its headers of level 0, 1, 2 or 3.
#include <algorithm>

#include "batch/header_bytes.h"
#include "batch/members.h"

namespace hawklet::batch {
namespace {

constexpr int kHeaderCrc = 0x00;
constexpr int kFileName = 0x01;
constexpr int kDirectoryName = 0x02;

struct Header {
  std::string name;       // from the base header (levels 0 and 1)
  std::string fileName;   // from extended headers
  std::string directory;  // from extended headers, 0xFF between folders
  bool hasName = false;
  bool hasDirectory = false;
  std::size_t crcAt = std::string::npos;  // where the header's own CRC-16 sits, if it has one
  std::uint16_t headerCrc = 0;
};

// Takes what one extended header says: its type, its data, and where that data sits.
void TakeExtended(int type, const std::string& data, std::size_t dataAt, Header& header) {
  if (type == kHeaderCrc && data.size() == 2) {
    header.crcAt = dataAt;
    header.headerCrc = static_cast<std::uint16_t>(Little(data, 0, 2));
  } else if (type == kFileName) {
    header.fileName = data;
    header.hasName = true;
  } else if (type == kDirectoryName) {
    header.directory = data;
    header.hasDirectory = true;
  }
}

// Walks the extended headers in bytes from at: each a type, its data and the size of the next
// (width 2, or 4 at level 3), until a size of 0. Returns the offset past them, or npos when
// they run past the end.
std::size_t ReadExtended(const std::string& bytes, std::size_t at, std::uint32_t next, int width,
                         Header& header) {
  const auto fixed = static_cast<std::size_t>(width) + 1;
  while (next != 0) {
    if (next < fixed || next > bytes.size() - at) return std::string::npos;
    TakeExtended(static_cast<unsigned char>(bytes[at]), bytes.substr(at + 1, next - fixed), at + 1,
                 header);
    const std::size_t following = at + next;
    next = Little(bytes, following - static_cast<std::size_t>(width), width);
    at = following;
  }
  return at;
}

bool HeaderCrcMatches(std::string bytes, const Header& header) {
  if (header.crcAt == std::string::npos) return true;
  bytes[header.crcAt] = '\0';
  bytes[header.crcAt + 1] = '\0';
  return Crc16(bytes) == header.headerCrc;
}

// The member's path with '/' between folders: lha keeps 0xFF in a directory name, and '\'
// in the names of levels 0 and 1.
std::string PathOf(const Header& header, int level) {
  std::string path;
  if (header.hasDirectory) {
    path = header.directory;
    std::replace(path.begin(), path.end(), '\xFF', '/');
    if (!path.empty() && !path.ends_with('/')) path += '/';
  }
  std::string name = header.hasName ? header.fileName : header.name;
  if (!header.hasName && level < 2) std::replace(name.begin(), name.end(), '\\', '/');
  std::replace(name.begin(), name.end(), '\xFF', '/');
  return path + name;
}

}  // namespace

Members ReadLhaMembers(int fd) {
  Members result;
  result.crcKind = CrcKind::kCrc16;
  const HeaderBytes file(fd);
  std::string bytes;
  std::uint64_t at = 0;
  // Headers one after another, each followed by its packed data; a single 0 byte ends the
  // archive. The level (byte 20) says how the header is laid out.
  for (;;) {
    if (!file.Read(at, 1, bytes)) return Unreadable(result, "the lha archive has no end marker");
    if (bytes[0] == '\0') break;
    if (!file.Read(at, 22, bytes) || bytes[2] != '-' || bytes[6] != '-') {
      return Unreadable(result, "an lha header is damaged or cut short");
    }
    const int level = static_cast<unsigned char>(bytes[20]);
    const std::string method = bytes.substr(2, 5);
    std::uint64_t packed = Little(bytes, 7, 4);
    Member member;
    member.size = Little(bytes, 11, 4);
    member.directory = method == "-lhd-";
    Header header;
    std::uint64_t dataAt = 0;
    if (level == 0 || level == 1) {
      // A one-byte size from the method on, and a one-byte sum of those bytes.
      const std::size_t size = static_cast<unsigned char>(bytes[0]);
      if (!file.Read(at, size + 2, bytes) || size < 22) {
        return Unreadable(result, "an lha header is damaged or cut short");
      }
      unsigned sum = 0;
      for (std::size_t i = 2; i < size + 2; ++i) sum += static_cast<unsigned char>(bytes[i]);
      const std::size_t nameLength = static_cast<unsigned char>(bytes[21]);
      const std::size_t crcAt = 22 + nameLength;
      if ((sum & 0xFF) != static_cast<unsigned char>(bytes[1]) || crcAt + 2 > size + 2 ||
          (level == 1 && crcAt + 5 > size + 2)) {
        return Unreadable(result, "an lha header fails its checksum");
      }
      header.name = bytes.substr(22, nameLength);
      member.crc = Little(bytes, crcAt, 2);
      dataAt = at + size + 2;
      if (level == 1) {
        // The extended headers follow the base header and are counted in the packed size.
        std::uint64_t extendedAt = dataAt;
        std::uint32_t next = Little(bytes, size, 2);
        std::string extended;
        while (next != 0) {
          if (next < 3 || next > packed - std::min<std::uint64_t>(packed, extendedAt - dataAt) ||
              !file.Read(extendedAt, next, extended)) {
            return Unreadable(result, "an lha extended header is damaged or cut short");
          }
          TakeExtended(static_cast<unsigned char>(extended[0]), extended.substr(1, next - 3), 0,
                       header);
          extendedAt += next;
          next = Little(extended, next - 2, 2);
        }
        packed -= extendedAt - dataAt;
        dataAt = extendedAt;
      }
    } else if (level == 2 || level == 3) {
      // Level 2 counts its whole header in two bytes, level 3 in four; both hold a CRC-16 of
      // the header in an extended header.
      const int width = level == 2 ? 2 : 4;
      const std::size_t base = level == 2 ? 26 : 32;
      if (!file.Read(at, base, bytes)) return Unreadable(result, "an lha header is cut short");
      const std::uint32_t size = level == 2 ? Little(bytes, 0, 2) : Little(bytes, 24, 4);
      if (size < base || size > 1 << 20 || !file.Read(at, size, bytes)) {
        return Unreadable(result, "an lha header is damaged or cut short");
      }
      member.crc = Little(bytes, 21, 2);
      const std::size_t end =
          ReadExtended(bytes, base, Little(bytes, base - width, width), width, header);
      if (end == std::string::npos || end > size) {
        return Unreadable(result, "an lha extended header is damaged");
      }
      if (!HeaderCrcMatches(bytes, header))
        return Unreadable(result, "an lha header fails its CRC");
      dataAt = at + size;
    } else {
      return Unreadable(result, "an lha header of an unknown level");
    }
    if (dataAt > file.size() || packed > file.size() - dataAt) {
      return Unreadable(result, "an lha member is cut short");
    }
    member.path = PathOf(header, level);
    if (member.directory) {
      while (member.path.ends_with('/')) member.path.pop_back();
    }
    result.members.push_back(std::move(member));
    at = dataAt + packed;
  }
  result.readable = true;
  return result;
}

}  // namespace hawklet::batch
