// The members of an lha archive, from its headers of level 0, 1, 2 or 3.
#include <algorithm>

#include "archive/header_bytes.h"
#include "archive/members.h"

namespace hawklet::archive {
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

// One member's header as read: its member, what its extended headers say, and where its
// packed data sits.
struct MemberHeader {
  int level = 0;
  Member member;
  Header header;
  std::uint64_t packed = 0;
  std::uint64_t dataAt = 0;
};

// One walk over an archive's headers. Each step gives nullptr, or what is wrong with the
// archive.
class LhaReader {
 public:
  LhaReader(int fd, const ListingBounds& bounds) : file_(fd), bounds_(bounds) {
    result_.crcKind = CrcKind::kCrc16;
  }

  Members Read() {
    // Headers one after another, each followed by its packed data; a single 0 byte ends the
    // archive.
    for (;;) {
      if (!file_.Read(at_, 1, bytes_)) {
        return Unreadable(result_, "the lha archive has no end marker");
      }
      if (bytes_[0] == '\0') break;
      if (const char* problem = TakeMember()) return Unreadable(result_, problem);
      if (result_.pastBound) return TooManyMembers(std::move(result_), bounds_);
    }
    result_.readable = true;
    return result_;
  }

 private:
  // The header at at_ and its member; at_ then points past the member's packed data.
  const char* TakeMember() {
    if (!file_.Read(at_, 22, bytes_) || bytes_[2] != '-' || bytes_[6] != '-') {
      return "an lha header is damaged or cut short";
    }
    // The level (byte 20) says how the header is laid out.
    MemberHeader read;
    read.level = static_cast<unsigned char>(bytes_[20]);
    const std::string method = bytes_.substr(2, 5);
    read.packed = Little(bytes_, 7, 4);
    read.member.size = Little(bytes_, 11, 4);
    read.member.directory = method == "-lhd-";
    const char* problem = "an lha header of an unknown level";
    if (read.level == 0 || read.level == 1) {
      problem = ReadOldLevels(read);
    } else if (read.level == 2 || read.level == 3) {
      problem = ReadNewLevels(read);
    }
    if (problem != nullptr) return problem;
    if (read.dataAt > file_.size() || read.packed > file_.size() - read.dataAt) {
      return "an lha member is cut short";
    }
    Member& member = read.member;
    member.path = PathOf(read.header, read.level);
    if (member.directory) {
      while (member.path.ends_with('/')) member.path.pop_back();
    }
    AddMember(result_, std::move(member), bounds_);
    at_ = read.dataAt + read.packed;
    return nullptr;
  }

  // Levels 0 and 1.
  const char* ReadOldLevels(MemberHeader& read) {
    // A one-byte size from the method on, and a one-byte sum of those bytes.
    const std::size_t size = static_cast<unsigned char>(bytes_[0]);
    if (!file_.Read(at_, size + 2, bytes_) || size < 22) {
      return "an lha header is damaged or cut short";
    }
    unsigned sum = 0;
    for (std::size_t i = 2; i < size + 2; ++i) sum += static_cast<unsigned char>(bytes_[i]);
    const std::size_t nameLength = static_cast<unsigned char>(bytes_[21]);
    const std::size_t crcAt = 22 + nameLength;
    if ((sum & 0xFF) != static_cast<unsigned char>(bytes_[1]) || crcAt + 2 > size + 2 ||
        (read.level == 1 && crcAt + 5 > size + 2)) {
      return "an lha header fails its checksum";
    }
    read.header.name = bytes_.substr(22, nameLength);
    read.member.crc = Little(bytes_, crcAt, 2);
    read.dataAt = at_ + size + 2;
    if (read.level == 1) return ReadLevel1Extended(read, Little(bytes_, size, 2));
    return nullptr;
  }

  // The extended headers of level 1, the first of size next: they follow the base header and
  // are counted in the packed size.
  const char* ReadLevel1Extended(MemberHeader& read, std::uint32_t next) {
    std::uint64_t extendedAt = read.dataAt;
    std::string extended;
    while (next != 0) {
      if (next < 3 ||
          next > read.packed - std::min<std::uint64_t>(read.packed, extendedAt - read.dataAt) ||
          !file_.Read(extendedAt, next, extended)) {
        return "an lha extended header is damaged or cut short";
      }
      TakeExtended(static_cast<unsigned char>(extended[0]), extended.substr(1, next - 3), 0,
                   read.header);
      extendedAt += next;
      next = Little(extended, next - 2, 2);
    }
    read.packed -= extendedAt - read.dataAt;
    read.dataAt = extendedAt;
    return nullptr;
  }

  // Levels 2 and 3.
  const char* ReadNewLevels(MemberHeader& read) {
    // Level 2 counts its whole header in two bytes, level 3 in four; both hold a CRC-16 of
    // the header in an extended header.
    const int width = read.level == 2 ? 2 : 4;
    const std::size_t base = read.level == 2 ? 26 : 32;
    if (!file_.Read(at_, base, bytes_)) return "an lha header is cut short";
    const std::uint32_t size = read.level == 2 ? Little(bytes_, 0, 2) : Little(bytes_, 24, 4);
    if (size < base || size > 1 << 20 || !file_.Read(at_, size, bytes_)) {
      return "an lha header is damaged or cut short";
    }
    read.member.crc = Little(bytes_, 21, 2);
    const std::size_t end =
        ReadExtended(bytes_, base, Little(bytes_, base - width, width), width, read.header);
    if (end == std::string::npos || end > size) return "an lha extended header is damaged";
    if (!HeaderCrcMatches(bytes_, read.header)) return "an lha header fails its CRC";
    read.dataAt = at_ + size;
    return nullptr;
  }

  const HeaderBytes file_;
  const ListingBounds& bounds_;
  std::string bytes_;
  std::uint64_t at_ = 0;
  Members result_;
};

}  // namespace

Members ReadLhaMembers(int fd, const ListingBounds& bounds) { return LhaReader(fd, bounds).Read(); }

}  // namespace hawklet::archive
