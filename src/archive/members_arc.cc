// The members of an arc archive, from the header in front of each member.
#include "archive/header_bytes.h"
#include "archive/members.h"

namespace hawklet::archive {
namespace {

// Method 1 is the old header, without the original size (it equals the packed one).
constexpr int kOldStored = 1;
// Methods past this one are other programs' extensions this reader does not know.
constexpr int kLastMethod = 11;
constexpr std::size_t kNameField = 13;

}  // namespace

Members ReadArcMembers(int fd, const ListingBounds& bounds) {
  Members result;
  result.crcKind = CrcKind::kCrc16;
  const HeaderBytes file(fd);
  std::string bytes;
  std::uint64_t at = 0;
  // Each member: a marker 26, its method (0 ends the archive), a 13-byte name, the packed
  // size, date, time and CRC-16, and after method 1 the original size; then the packed data.
  for (;;) {
    if (!file.Read(at, 2, bytes) || bytes[0] != '\x1A') {
      return Unreadable(result, "an arc header is missing or cut short");
    }
    const int method = static_cast<unsigned char>(bytes[1]);
    if (method == 0) break;
    if (method > kLastMethod) return Unreadable(result, "an arc member of an unknown method");
    const std::size_t header = method == kOldStored ? 25 : 29;
    if (!file.Read(at, header, bytes)) return Unreadable(result, "an arc header is cut short");
    const std::string name = bytes.substr(2, kNameField);
    const auto nameEnd = name.find('\0');
    if (nameEnd == std::string::npos || nameEnd == 0) {
      return Unreadable(result, "an arc header is damaged");
    }
    const std::uint32_t packed = Little(bytes, 15, 4);
    Member member;
    member.path = name.substr(0, nameEnd);
    member.crc = Little(bytes, 23, 2);
    member.size = method == kOldStored ? packed : Little(bytes, 25, 4);
    at += header;
    if (packed > file.size() - at) return Unreadable(result, "an arc member is cut short");
    at += packed;
    if (!AddMember(result, std::move(member), bounds)) {
      return TooManyMembers(std::move(result), bounds);
    }
  }
  result.readable = true;
  return result;
}

}  // namespace hawklet::archive
