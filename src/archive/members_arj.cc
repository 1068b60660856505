// The members of an arj archive, from its main header and one local header a member.
#include <algorithm>

#include "archive/header_bytes.h"
#include "archive/members.h"

namespace hawklet::archive {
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
  return Crc32Of(std::string_view(bytes).substr(0, length)) == Little(bytes, length, 4);
}

// Hosts whose names use '\' between folders.
bool BackslashHost(int host) { return host == 0 || host == 5 || host == 10 || host == 11; }

// What a basic header says of its member.
struct ArjHeader {
  std::uint32_t size = 0;  // 0 ends the archive
  int host = 0;
  unsigned flags = 0;
  int fileType = 0;
  std::uint32_t compressed = 0;
  Member member;
};

// One walk over an archive's headers. Each step gives nullptr, or what is wrong with the
// archive.
class ArjReader {
 public:
  ArjReader(int fd, const ListingBounds& bounds) : file_(fd), bounds_(bounds) {
    result_.crcKind = CrcKind::kCrc32;
  }

  Members Read() {
    // The main header, then a local header for each member followed by its packed data; a
    // header of size 0 ends the archive. Each header carries its CRC-32, and so does each of
    // its extended headers.
    for (bool main = true;; main = false) {
      ArjHeader header;
      if (const char* problem = ReadBasicHeader(main, header)) return Unreadable(result_, problem);
      if (header.size == 0 && !main) break;
      at_ += 4 + header.size + 4;
      if (const char* problem = SkipExtendedHeaders()) return Unreadable(result_, problem);
      if (main) {
        if (header.flags & kVolume) return Unreadable(result_, "a part of a multi-volume set");
        continue;
      }
      if (const char* problem = TakeMember(header)) return Unreadable(result_, problem);
      if (result_.pastBound) return TooManyMembers(std::move(result_), bounds_);
    }
    result_.readable = true;
    return result_;
  }

 private:
  // The basic header at at_, its CRC checked (a header of size 0 is none after the main one).
  const char* ReadBasicHeader(bool main, ArjHeader& header) {
    if (!file_.Read(at_, 4, bytes_) || bytes_[0] != '\x60' || bytes_[1] != '\xEA') {
      return "an arj header is missing or cut short";
    }
    const std::uint32_t size = Little(bytes_, 2, 2);
    header.size = size;
    if (size == 0 && !main) return nullptr;
    if (size < kFirstHeaderFixed || size > kLongestHeader ||
        !file_.Read(at_ + 4, size + 4, bytes_)) {
      return "an arj header is damaged or cut short";
    }
    if (!CrcMatches(bytes_, size)) return "an arj header fails its CRC";
    const std::size_t first = static_cast<unsigned char>(bytes_[0]);
    const auto nameEnd = bytes_.find('\0', first);
    if (first < kFirstHeaderFixed || first >= size || nameEnd >= size ||
        bytes_.find('\0', nameEnd + 1) >= size) {
      return "an arj header is damaged";
    }
    header.host = static_cast<unsigned char>(bytes_[3]);
    header.flags = static_cast<unsigned char>(bytes_[4]);
    header.fileType = static_cast<unsigned char>(bytes_[6]);
    header.compressed = Little(bytes_, 12, 4);
    header.member.path = bytes_.substr(first, nameEnd - first);
    header.member.size = Little(bytes_, 16, 4);
    header.member.crc = Little(bytes_, 20, 4);
    header.member.directory = header.fileType == kDirectory;
    return nullptr;
  }

  // Steps over the extended headers at at_, each checked, and the size 0 that ends them.
  const char* SkipExtendedHeaders() {
    for (;;) {
      if (!file_.Read(at_, 2, bytes_)) return "an arj header is cut short";
      const std::uint32_t extended = Little(bytes_, 0, 2);
      at_ += 2;
      if (extended == 0) return nullptr;
      if (!file_.Read(at_, extended + 4, bytes_) || !CrcMatches(bytes_, extended)) {
        return "an arj extended header is damaged or cut short";
      }
      at_ += extended + 4;
    }
  }

  // Steps over a local header's packed data, and keeps its member unless it is a label.
  const char* TakeMember(ArjHeader& header) {
    if (header.flags & (kVolume | kExtFile)) return "a part of a multi-volume set";
    if (header.compressed > file_.size() - std::min(at_, file_.size())) {
      return "an arj member is cut short";
    }
    at_ += header.compressed;
    if (header.fileType == kVolumeLabel || header.fileType == kChapterLabel) return nullptr;
    if (header.flags & kGarbled) result_.encrypted = true;
    Member& member = header.member;
    if (BackslashHost(header.host)) std::replace(member.path.begin(), member.path.end(), '\\', '/');
    if (member.directory) {
      while (member.path.ends_with('/')) member.path.pop_back();
    }
    AddMember(result_, std::move(member), bounds_);
    return nullptr;
  }

  const HeaderBytes file_;
  const ListingBounds& bounds_;
  std::string bytes_;
  std::uint64_t at_ = 0;
  Members result_;
};

}  // namespace

Members ReadArjMembers(int fd, const ListingBounds& bounds) { return ArjReader(fd, bounds).Read(); }

}  // namespace hawklet::archive
