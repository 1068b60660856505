// A zip's members from its central directory, each checked against its local header, so that
// an upload cut short anywhere is seen, and one whose headers tell two stories (which the
// archivers read each their own way) is refused; no member is unpacked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/header_bytes.h"
#include "archive/members.h"

namespace hawklet::archive {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint64_t kDataDescriptorFlag = 0x0008;
constexpr std::uint64_t kUnicodePathId = 0x7075;
// A central directory of some hundred thousand members is a few MiB; more is no upload.
constexpr std::uint64_t kMostCentralDirectory = 256ull << 20;

// Where the central directory is and how many entries it holds.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;  // where the records after it start: it must end there or before
};

Members Problem(std::string text) {
  Members members;
  members.crcKind = CrcKind::kCrc32;
  members.problem = std::move(text);
  return members;
}

// The end record is the last one whose comment runs exactly to the end of the file; a comment
// may itself hold the signature, so each candidate is checked from the back.
bool FindEnd(const HeaderBytes& file, std::uint64_t& at, std::string& record) {
  const std::uint64_t span = std::min<std::uint64_t>(file.size(), 0xFFFF + kEndSize);
  std::string tail;
  if (span < kEndSize || !file.Read(file.size() - span, span, tail)) return false;
  for (std::size_t i = span - kEndSize + 1; i-- > 0;) {
    if (Little(tail, i, 4) == kEndSignature && i + kEndSize + Little(tail, i + 20, 2) == span) {
      at = file.size() - span + i;
      record = tail.substr(i, kEndSize);
      return true;
    }
  }
  return false;
}

// The central directory from the end record, through the zip64 records where they are.
std::string LocateDirectory(const HeaderBytes& file, Directory& directory) {
  std::uint64_t endAt = 0;
  std::string end;
  if (!FindEnd(file, endAt, end)) return "no end of the zip's central directory (cut short?)";
  const std::uint64_t disk = Little(end, 4, 2);
  const std::uint64_t directoryDisk = Little(end, 6, 2);
  directory.entries = Little(end, 10, 2);
  directory.size = Little(end, 12, 4);
  directory.offset = Little(end, 16, 4);
  directory.end = endAt;
  std::string locator;
  const bool zip64 = endAt >= kZip64LocatorSize &&
                     file.Read(endAt - kZip64LocatorSize, kZip64LocatorSize, locator) &&
                     Little(locator, 0, 4) == kZip64LocatorSignature;
  if (!zip64) {
    if (disk != 0 || directoryDisk != 0 || Little(end, 8, 2) != directory.entries) {
      return "a part of a multi-volume set (a split zip)";
    }
    return "";
  }
  if (Little(locator, 4, 4) != 0 || Little(locator, 16, 4) > 1)
    return "a part of a multi-volume set (a split zip)";
  const std::uint64_t recordAt = Little(locator, 8, 8);
  std::string record;
  if (recordAt > endAt - kZip64LocatorSize || !file.Read(recordAt, kZip64EndSize, record) ||
      Little(record, 0, 4) != kZip64EndSignature) {
    return "the zip64 end of the central directory is missing";
  }
  if (Little(record, 16, 4) != 0 || Little(record, 20, 4) != 0 ||
      Little(record, 24, 8) != Little(record, 32, 8)) {
    return "a part of a multi-volume set (a split zip)";
  }
  // Each value of the end record is its zip64 twin, or all ones where it does not fit.
  const auto agrees = [](std::uint64_t short_, std::uint64_t full, std::uint64_t ones) {
    return short_ == ones || short_ == full;
  };
  if (!agrees(directory.entries, Little(record, 32, 8), 0xFFFF) ||
      !agrees(directory.size, Little(record, 40, 8), 0xFFFFFFFF) ||
      !agrees(directory.offset, Little(record, 48, 8), 0xFFFFFFFF)) {
    return "the zip's two end records disagree";
  }
  directory.entries = Little(record, 32, 8);
  directory.size = Little(record, 40, 8);
  directory.offset = Little(record, 48, 8);
  directory.end = recordAt;
  return "";
}

// The zip64 extra field holds, in this order, each of the sizes, the offset and the disk
// whose header value is all ones.
bool ApplyZip64(std::string_view extra, std::uint64_t& size, std::uint64_t& packed,
                std::uint64_t& offset, std::uint64_t& disk) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = Little(extra, at, 2);
    const std::size_t length = Little(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == 0x0001) {
      std::size_t field = at + 4;
      const std::size_t fieldEnd = field + length;
      for (std::uint64_t* value : {&size, &packed, &offset}) {
        if (*value != 0xFFFFFFFF) continue;
        if (field + 8 > fieldEnd) return false;
        *value = Little(extra, field, 8);
        field += 8;
      }
      if (disk == 0xFFFF) {
        if (field + 4 > fieldEnd) return false;
        disk = Little(extra, field, 4);
      }
      return true;
    }
    at += 4 + length;
  }
  return true;
}

// The name unzip and 7zz list for a member: the Unicode Path field's, where its CRC is the raw
// name's, else the raw name.
std::string ListedName(std::string_view raw, std::string_view extra) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = Little(extra, at, 2);
    const std::size_t length = Little(extra, at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kUnicodePathId && length >= 5 && extra[at + 4] == 1 &&
        Little(extra, at + 5, 4) == Crc32Of(raw)) {
      return std::string(extra.substr(at + 9, length - 5));
    }
    at += 4 + length;
  }
  return std::string(raw);
}

// The central directory read a window at a time, so that its size costs no memory.
class Window {
 public:
  Window(const HeaderBytes& file, std::uint64_t start, std::uint64_t size)
      : file_(file), start_(start), size_(size) {}
  // count bytes at offset at, valid until the next call; false past the directory's end.
  bool Get(std::uint64_t at, std::size_t count, std::string_view& out) {
    if (at > size_ || count > size_ - at) return false;
    if (at < bufferAt_ || at + count > bufferAt_ + buffer_.size()) {
      const std::uint64_t take = std::min<std::uint64_t>(size_ - at, std::max(count, kWindow));
      if (!file_.Read(start_ + at, take, buffer_)) return false;
      bufferAt_ = at;
    }
    out = std::string_view(buffer_).substr(at - bufferAt_, count);
    return true;
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{256} << 10;
  const HeaderBytes& file_;
  std::uint64_t start_, size_;
  std::string buffer_;
  std::uint64_t bufferAt_ = 0;
};

// What the central directory says of one member.
struct CentralEntry {
  std::uint64_t flags = 0, crc = 0, packed = 0, size = 0, offset = 0, disk = 0;
  std::uint64_t madeBy = 0, external = 0;  // the system it was made on, and its attributes there
  std::string name;
  std::string extra;
};

// Where a member lies: its local header, data and data descriptor.
struct Span {
  std::uint64_t from = 0, to = 0;
  std::size_t entry = 0;
};

// The data descriptor after a member's data: with or without its signature, sizes of four
// or eight bytes. Its length where one of these forms gives the central values, else 0.
std::uint64_t DescriptorLength(const HeaderBytes& file, std::uint64_t at,
                               const CentralEntry& central) {
  std::string bytes;
  const std::uint64_t left = at <= file.size() ? file.size() - at : 0;
  if (!file.Read(at, std::min<std::uint64_t>(left, 24), bytes)) return 0;
  for (const bool signature : {true, false}) {
    for (const int width : {4, 8}) {
      const std::size_t from = signature ? 4 : 0;
      const std::size_t length = from + 4 + 2 * static_cast<std::size_t>(width);
      if (bytes.size() < length) continue;
      if (signature && Little(bytes, 0, 4) != kDescriptorSignature) continue;
      if (Little(bytes, from, 4) == central.crc &&
          Little(bytes, from + 4, width) == central.packed &&
          Little(bytes, from + 4 + width, width) == central.size) {
        return length;
      }
    }
  }
  return 0;
}

// The member's local header against its central one: the same name, flags, CRC and sizes
// (zip64 fields taken), where a member streamed with a data descriptor may hold zeros that
// the descriptor gives instead. span says where it lies; "" when they agree.
const char* CheckLocal(const HeaderBytes& file, const CentralEntry& central,
                       const std::string& listed, Span& span) {
  std::string local;
  if (!file.Read(central.offset, kLocalSize, local) || Little(local, 0, 4) != kLocalSignature) {
    return "a zip member's local header is missing";
  }
  const std::size_t nameLength = Little(local, 26, 2);
  const std::size_t extraLength = Little(local, 28, 2);
  std::string variable;
  if (!file.Read(central.offset + kLocalSize, nameLength + extraLength, variable)) {
    return "a zip member's local header is cut short";
  }
  const std::string_view name = std::string_view(variable).substr(0, nameLength);
  const std::string_view extra = std::string_view(variable).substr(nameLength);
  // A Unicode name in the local header too must be the central header's.
  const std::string localListed = ListedName(name, extra);
  if (name != central.name || (localListed != name && localListed != listed)) {
    return "a zip member's local and central headers disagree on its name";
  }
  const std::uint64_t flags = Little(local, 6, 2);
  if (flags != central.flags)
    return "a zip member's local and central headers disagree on its flags";
  std::uint64_t crc = Little(local, 14, 4), packed = Little(local, 18, 4),
                size = Little(local, 22, 4), noOffset = 0, noDisk = 0;
  if (!ApplyZip64(extra, size, packed, noOffset, noDisk)) return "a zip64 extra field is damaged";
  const bool streamed = (flags & kDataDescriptorFlag) != 0;
  const auto agrees = [streamed](std::uint64_t local, std::uint64_t central) {
    return local == central || (streamed && local == 0);
  };
  if (!agrees(crc, central.crc) || !agrees(packed, central.packed) || !agrees(size, central.size)) {
    return "a zip member's local and central headers disagree on its CRC or sizes";
  }
  const std::uint64_t dataAt = central.offset + kLocalSize + nameLength + extraLength;
  if (central.packed > file.size() - std::min(dataAt, file.size())) {
    return "a zip member is cut short";
  }
  std::uint64_t descriptor = 0;
  if (streamed) {
    descriptor = DescriptorLength(file, dataAt + central.packed, central);
    if (descriptor == 0) return "a zip member's data descriptor disagrees with its central header";
  }
  span.from = central.offset;
  span.to = dataAt + central.packed + descriptor;
  return "";
}

// One central directory entry at at, its length in length; "" when it reads whole.
const char* ReadEntry(Window& window, std::uint64_t at, CentralEntry& entry,
                      std::uint64_t& length) {
  std::string_view fixed;
  if (!window.Get(at, kCentralSize, fixed) || Little(fixed, 0, 4) != kCentralSignature) {
    return "a zip central directory entry is damaged";
  }
  const std::size_t nameLength = Little(fixed, 28, 2);
  const std::size_t extraLength = Little(fixed, 30, 2);
  const std::size_t commentLength = Little(fixed, 32, 2);
  entry.madeBy = Little(fixed, 4, 2);
  entry.external = Little(fixed, 38, 4);
  entry.flags = Little(fixed, 8, 2);
  entry.crc = Little(fixed, 16, 4);
  entry.packed = Little(fixed, 20, 4);
  entry.size = Little(fixed, 24, 4);
  entry.disk = Little(fixed, 34, 2);
  entry.offset = Little(fixed, 42, 4);
  std::string_view variable;
  if (!window.Get(at + kCentralSize, nameLength + extraLength + commentLength, variable)) {
    return "a zip central directory entry is damaged";
  }
  entry.name = variable.substr(0, nameLength);
  entry.extra = variable.substr(nameLength, extraLength);
  length = kCentralSize + nameLength + extraLength + commentLength;
  if (!ApplyZip64(entry.extra, entry.size, entry.packed, entry.offset, entry.disk)) {
    return "a zip64 extra field is damaged";
  }
  if (entry.disk != 0) return "a part of a multi-volume set (a split zip)";
  return "";
}

// No two members share a byte, and each lies before the central directory.
bool Apart(std::vector<Span>& spans, std::uint64_t directoryAt) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.from < b.from; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].to > directoryAt) return false;
    if (i + 1 < spans.size() && spans[i].to > spans[i + 1].from) return false;
  }
  return true;
}

// A member listed under a Unicode name other than its raw one must not share either name
// with another member: a delete of the raw name would take both.
std::string Clash(const std::vector<Member>& members) {
  const bool anyTwoNames = std::any_of(members.begin(), members.end(),
                                       [](const Member& m) { return !m.deleteName.empty(); });
  if (!anyTwoNames) return "";
  std::unordered_map<std::string_view, int> names;
  for (const Member& member : members) {
    ++names[member.path];
    if (!member.deleteName.empty()) ++names[member.deleteName];
  }
  for (const Member& member : members) {
    if (member.deleteName.empty()) continue;
    if (member.path.empty() || names[member.path] > 1 || names[member.deleteName] > 1) {
      return member.path + ": its two names disagree (" + member.deleteName +
             " in its own header is another member's name too)";
    }
  }
  return "";
}

}  // namespace

Members ReadZipMembers(int fd, const ListingBounds& bounds) {
  const HeaderBytes file(fd);
  Directory directory;
  if (std::string problem = LocateDirectory(file, directory); !problem.empty()) {
    return Problem(problem);
  }
  if (directory.offset > directory.end || directory.size > directory.end - directory.offset) {
    return Problem("the zip's central directory lies outside the file (cut short?)");
  }
  if (directory.size > kMostCentralDirectory)
    return Problem("the zip's central directory is too large");
  if (directory.entries > directory.size / kCentralSize) {
    return Problem("the zip's central directory is shorter than its entry count");
  }
  Members members;
  members.crcKind = CrcKind::kCrc32;
  if (directory.entries > bounds.members) return TooManyMembers(std::move(members), bounds);
  members.members.reserve(directory.entries);
  std::vector<Span> spans;
  spans.reserve(directory.entries);
  Window window(file, directory.offset, directory.size);
  std::uint64_t at = 0;
  CentralEntry central;
  for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
    std::uint64_t length = 0;
    if (const char* problem = ReadEntry(window, at, central, length); *problem != '\0') {
      return Problem(problem);
    }
    Member member;
    member.path = ListedName(central.name, central.extra);
    if (member.path != central.name) member.deleteName = central.name;
    Span span;
    span.entry = entry;
    if (const char* problem = CheckLocal(file, central, member.path, span); *problem != '\0') {
      return Problem(problem);
    }
    spans.push_back(span);
    if ((central.flags & 1) != 0) members.encrypted = true;
    member.size = central.size;
    member.crc = static_cast<std::uint32_t>(central.crc);
    member.directory = member.path.ends_with('/');
    // Made on Unix (3), its mode in the high half of the attributes: S_IFLNK.
    constexpr std::uint64_t kUnix = 3, kTypeBits = 0170000, kLinkType = 0120000;
    member.link =
        (central.madeBy >> 8) == kUnix && ((central.external >> 16) & kTypeBits) == kLinkType;
    if (!AddMember(members, std::move(member), bounds)) {
      return TooManyMembers(std::move(members), bounds);
    }
    at += length;
  }
  if (at != directory.size) {
    return Problem("the zip's central directory holds more than its entry count");
  }
  if (!Apart(spans, directory.offset)) {
    return Problem("two zip members overlap, or one runs into the central directory");
  }
  if (std::string clash = Clash(members.members); !clash.empty()) return Problem(clash);
  members.readable = true;
  return members;
}

}  // namespace hawklet::archive
