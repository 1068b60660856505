/*
 * Opens an archive, picks the reader for its type and gathers what the reader finds into one
 * Members value. The zip, arj, lha and arc readers get the open descriptor; a 7z falls back to an
 * outside listing by path, and the remaining types go through libarchive. A reader adds through
 * AddMember, and once that returns false the listing is discarded with TooManyMembers. FileFacts
 * and HoldsContent form the other half: the first measures a file on disk, the second compares
 * those facts with a listed member.
 */
#include "archive/members.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/header_bytes.h"
#include "archive/lazy_libraries.h"
#include "base/file_descriptor.h"

namespace hawklet::archive {
namespace {

// Each entry is the CRC of one byte, worked out bit by bit at compile time. For 0x80, seven steps
// only shift it down to 1, and the eighth drops that bit and leaves 0xA001.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t value = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 1) != 0 ? static_cast<std::uint16_t>(value >> 1 ^ 0xA001)
                               : static_cast<std::uint16_t>(value >> 1);
    }
    table[i] = value;
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();

Members Unreadable(std::string problem) {
  Members members;
  members.problem = std::move(problem);
  return members;
}

// A member's path without a leading "./", as the archivers take it back.
std::string MemberPath(const char* name) {
  // A null name becomes an empty path. The prefix is stripped repeatedly, so "././a/b" gives
  // "a/b", and "./" alone gives "".
  std::string text = name != nullptr ? name : "";
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

}  // namespace

// O_NOFOLLOW refuses a link only as the last part of the path; folders before it may still be
// links. The type is checked on the descriptor after opening, so the file checked is the file
// later read.
UniqueFd OpenArchive(const std::string& path, std::string& problem) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    problem = std::string("cannot be opened: ") + std::strerror(errno);
    return fd;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    problem = "is not a regular file";
    fd.Reset();
  }
  return fd;
}

// Both names count against the byte bound. Taking the smaller value before subtracting keeps the
// unsigned difference from wrapping below zero. With a bound of 100 and 90 used, a member with 10
// bytes of names still fits and one with 11 does not. A refused member leaves the list and
// nameBytes as they were.
bool AddMember(Members& members, Member member, const ListingBounds& bounds) {
  const std::uint64_t bytes = member.path.size() + member.deleteName.size();
  if (members.members.size() >= bounds.members ||
      bytes > bounds.nameBytes - std::min(members.nameBytes, bounds.nameBytes)) {
    members.pastBound = true;
    return false;
  }
  members.nameBytes += bytes;
  members.members.push_back(std::move(member));
  return true;
}

Members TooManyMembers(Members members, const ListingBounds& bounds) {
  members.readable = false;
  members.pastBound = true;
  members.problem = "it holds too many members to list, or its headers say it would (more than " +
                    std::to_string(bounds.members) + ", or more than " +
                    std::to_string(bounds.nameBytes) + " bytes of names; see --most-members)";
  members.members.clear();
  // clear() alone keeps the capacity, which may be large here.
  members.members.shrink_to_fit();
  members.nameBytes = 0;
  return members;
}

Members ReadMembers(ArchiveType type, const std::string& path, const ListingBounds& bounds) {
  std::string problem;
  UniqueFd fd = OpenArchive(path, problem);
  if (!fd.valid()) return Unreadable(problem);
  return ReadMembers(type, fd.get(), path, bounds);
}

Members ReadMembers(ArchiveType type, int fd, const std::string& path,
                    const ListingBounds& bounds) {
  switch (type) {
    case ArchiveType::kZip:
      return ReadZipMembers(fd, bounds);
    case ArchiveType::kArj:
      return ReadArjMembers(fd, bounds);
    case ArchiveType::kLha:
      return ReadLhaMembers(fd, bounds);
    case ArchiveType::kArc:
      return ReadArcMembers(fd, bounds);
    case ArchiveType::k7z:
      // Only nullopt leads to the outside listing; an unreadable result from the header reader is
      // final.
      if (std::optional<Members> members = Read7zHeaders(fd, bounds)) return std::move(*members);
      return List7zMembers(path, bounds);
    case ArchiveType::kNone:
      return Unreadable("holds no archive");
    default:
      return ReadOtherMembers(path, bounds);
  }
}

Members ReadOtherMembers(const std::string& path, const ListingBounds& bounds) {
  std::string problem;
  UniqueFd fd = OpenArchive(path, problem);
  if (!fd.valid()) return Unreadable(problem);
  const ArchiveLibrary* lib = ArchiveLibrary::Get();
  if (lib == nullptr) return Unreadable("libarchive cannot be loaded");
  // The descriptor, not the name, is read: what was checked to be a regular file is what is
  // listed.
  const int flags = fcntl(fd.get(), F_GETFL);
  // OpenArchive set O_NONBLOCK so that opening could not wait; the library gets a descriptor in
  // ordinary blocking mode.
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Frees the reader on every return below. It is declared after fd, so it is destroyed first,
  // while the descriptor is still open.
  std::unique_ptr<::archive, decltype(lib->archive_read_free)> reader(lib->archive_read_new(),
                                                                      lib->archive_read_free);
  lib->archive_read_support_format_all(reader.get());
  // Compressed tars; these filters run in the library, none starts a program.
  lib->archive_read_support_filter_gzip(reader.get());
  lib->archive_read_support_filter_bzip2(reader.get());
  lib->archive_read_support_filter_xz(reader.get());
  lib->archive_read_support_filter_zstd(reader.get());
  auto libraryProblem = [&reader, lib] {
    const char* text = lib->archive_error_string(reader.get());
    return std::string(text != nullptr ? text : "cannot be read");
  };
  if (lib->archive_read_open_fd(reader.get(), fd.get(), 65536) != ARCHIVE_OK) {
    return Unreadable(libraryProblem());
  }
  Members members;
  archive_entry* entry = nullptr;
  for (;;) {
    const int result = lib->archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry; any other result ends the listing, with readable
    // left at its default of false.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      members.problem = libraryProblem();
      members.members.clear();
      return members;
    }
    if (lib->archive_entry_is_encrypted(entry)) members.encrypted = true;
    // The UTF-8 form is null when the name cannot be converted; the name as stored is used then.
    const char* utf8 = lib->archive_entry_pathname_utf8(entry);
    Member member;
    member.path = MemberPath(utf8 != nullptr ? utf8 : lib->archive_entry_pathname(entry));
    member.directory = lib->archive_entry_filetype(entry) == AE_IFDIR;
    // Some formats leave the size unknown in the header; it is listed as 0.
    member.size = lib->archive_entry_size_is_set(entry) != 0
                      ? static_cast<std::uint64_t>(lib->archive_entry_size(entry))
                      : 0;
    if (!AddMember(members, std::move(member), bounds)) {
      return TooManyMembers(std::move(members), bounds);
    }
    // Skipping reads to the member's end, so a member cut short is seen here.
    if (lib->archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
      members.problem = libraryProblem();
      members.members.clear();
      return members;
    }
  }
  // A negative answer means the format cannot tell, so only a positive one counts.
  if (lib->archive_read_has_encrypted_entries(reader.get()) > 0) members.encrypted = true;
  // Reached only after the end of the archive. crcKind stays kNone, so HoldsContent never matches
  // a member listed here.
  members.readable = true;
  return members;
}

// Passing the previous result as crc continues a running value: "ab" in one call equals "a", then
// "b" with the first result.
std::uint16_t Crc16(std::string_view bytes, std::uint16_t crc) {
  for (unsigned char byte : bytes) {
    crc = static_cast<std::uint16_t>(crc >> 8 ^ kCrc16Table[(crc ^ byte) & 0xFF]);
  }
  return crc;
}

// bytes is appended to, not replaced, and after a read error it may hold part of the content, so
// it matches the facts only if it started empty and a value came back.
std::optional<ContentFacts> FileFacts(const std::string& path, std::string* bytes, mode_t* mode) {
  std::string problem;
  UniqueFd fd = OpenArchive(path, problem);
  if (!fd.valid()) return std::nullopt;
  if (mode != nullptr) {
    struct stat info;
    if (fstat(fd.get(), &info) != 0) return std::nullopt;
    *mode = info.st_mode & 07777;
  }
  ContentFacts facts;
  uLong crc32Value = crc32(0L, Z_NULL, 0);
  // Not zeroed first: a small ad touches one page of it, not sixteen.
  constexpr std::size_t kChunk = 1 << 16;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    const ssize_t count = ReadAll(fd.get(), chunk.get(), kChunk);
    if (count < 0) return std::nullopt;
    // A count of zero is the end of the file; an empty file therefore yields size 0 and both CRCs
    // 0.
    if (count == 0) break;
    const auto length = static_cast<std::size_t>(count);
    crc32Value =
        crc32(crc32Value, reinterpret_cast<const Bytef*>(chunk.get()), static_cast<uInt>(length));
    facts.crc16 = Crc16(std::string_view(chunk.get(), length), facts.crc16);
    facts.size += length;
    if (bytes != nullptr) bytes->append(chunk.get(), length);
  }
  facts.crc32 = static_cast<std::uint32_t>(crc32Value);
  return facts;
}

// The size is compared first, so a CRC that happens to agree at another length is no match. A
// directory never matches, even against an empty file.
bool HoldsContent(const Member& member, CrcKind kind, const ContentFacts& facts) {
  if (member.directory || member.size != facts.size) return false;
  switch (kind) {
    case CrcKind::kCrc32:
      return member.crc == facts.crc32;
    case CrcKind::kCrc16:
      return member.crc == facts.crc16;
    case CrcKind::kNone:
      break;
  }
  // Without a stored check value a size alone cannot tell the content.
  return false;
}

}  // namespace hawklet::archive
