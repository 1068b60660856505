// A zip's members from its central directory, each checked against its local header, so that
// an upload cut short anywhere is seen; no member is unpacked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "batch/header_bytes.h"
#include "batch/members.h"

namespace hawklet::batch {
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
      return "a part of a split zip";
    }
    return "";
  }
  if (Little(locator, 4, 4) != 0 || Little(locator, 16, 4) > 1) return "a part of a split zip";
  const std::uint64_t recordAt = Little(locator, 8, 8);
  std::string record;
  if (recordAt > endAt - kZip64LocatorSize || !file.Read(recordAt, kZip64EndSize, record) ||
      Little(record, 0, 4) != kZip64EndSignature) {
    return "the zip64 end of the central directory is missing";
  }
  if (Little(record, 16, 4) != 0 || Little(record, 20, 4) != 0 ||
      Little(record, 24, 8) != Little(record, 32, 8)) {
    return "a part of a split zip";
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
// whose central value is all ones.
bool ApplyZip64(const std::string& extra, std::uint64_t& size, std::uint64_t& packed,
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

}  // namespace

Members ReadZipMembers(int fd) {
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
  std::string central;
  if (!file.Read(directory.offset, directory.size, central)) {
    return Problem("the zip's central directory cannot be read");
  }
  Members members;
  members.crcKind = CrcKind::kCrc32;
  members.members.reserve(directory.entries);
  std::string local;
  std::size_t at = 0;
  for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
    if (at + kCentralSize > central.size() || Little(central, at, 4) != kCentralSignature) {
      return Problem("a zip central directory entry is damaged");
    }
    const std::size_t nameLength = Little(central, at + 28, 2);
    const std::size_t extraLength = Little(central, at + 30, 2);
    const std::size_t commentLength = Little(central, at + 32, 2);
    const std::size_t next = at + kCentralSize + nameLength + extraLength + commentLength;
    if (next > central.size()) return Problem("a zip central directory entry is damaged");
    std::uint64_t size = Little(central, at + 24, 4);
    std::uint64_t packed = Little(central, at + 20, 4);
    std::uint64_t offset = Little(central, at + 42, 4);
    std::uint64_t disk = Little(central, at + 34, 2);
    if (!ApplyZip64(central.substr(at + kCentralSize + nameLength, extraLength), size, packed,
                    offset, disk)) {
      return Problem("a zip64 extra field is damaged");
    }
    if (disk != 0) return Problem("a part of a split zip");
    // The member's data must lie whole before the central directory: an upload cut short
    // keeps no central directory, but one pieced together from parts may.
    if (offset > directory.offset || !file.Read(offset, kLocalSize, local) ||
        Little(local, 0, 4) != kLocalSignature) {
      return Problem("a zip member's local header is missing");
    }
    const std::uint64_t dataAt = offset + kLocalSize + Little(local, 26, 2) + Little(local, 28, 2);
    if (dataAt > directory.offset || packed > directory.offset - dataAt) {
      return Problem("a zip member is cut short");
    }
    const std::uint64_t flags = Little(central, at + 8, 2);
    if ((flags & 1) != 0) members.encrypted = true;
    Member member;
    member.path = central.substr(at + kCentralSize, nameLength);
    member.size = size;
    member.crc = static_cast<std::uint32_t>(Little(central, at + 16, 4));
    member.directory = member.path.ends_with('/');
    members.members.push_back(std::move(member));
    at = next;
  }
  if (at != central.size()) {
    return Problem("the zip's central directory holds more than its entry count");
  }
  members.readable = true;
  return members;
}

}  // namespace hawklet::batch
