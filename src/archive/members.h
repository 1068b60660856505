// An archive's members with what the check after a run compares (path, size, stored CRC),
// read from the archive's own headers, never by unpacking a member.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_type.h"
#include "base/child_run.h"

namespace hawklet::archive {

// Which check value a format stores for each member.
enum class CrcKind { kNone, kCrc16, kCrc32 };

struct Member {
  std::string path;        // as the archivers list it, folders separated by '/'
  std::uint64_t size = 0;  // its unpacked size
  std::uint32_t crc = 0;   // CRC-32, or the 16-bit CRC of lha and arc
  bool directory = false;
  // The name the archive's own delete matches, where it is not path: a zip member's raw name
  // under the Unicode name its extra field gives.
  std::string deleteName = {};
  // Stored as a symbolic link (a zip made on Unix says so): unpacked, it is made a link again.
  bool link = false;
  const std::string& DeleteName() const { return deleteName.empty() ? path : deleteName; }
};

struct Members {
  // Every header read to its end, and each member's data inside the file: a truncated or
  // damaged archive is not readable.
  bool readable = false;
  bool encrypted = false;  // some member needs a password
  CrcKind crcKind = CrcKind::kNone;
  // Not read to its end: it holds more than the listing's bounds, or its listing program
  // passed its time or memory limit.
  bool pastBound = false;
  std::string problem;  // why it is not readable, in a few words
  std::vector<Member> members;
  std::uint64_t nameBytes = 0;  // of the members' names, counted against the bound
};

// The most members a listing holds by default, and the bytes of names it allows each on
// average.
inline constexpr std::uint64_t kDefaultMostMembers = 50000;
inline constexpr std::uint64_t kNameBytesAMember = 80;

// How much of an archive the batch lists: what an upload may cost the batch's own memory.
// Its listing program (7zz) runs under lister's limits, registered in cancel meanwhile.
struct ListingBounds {
  std::uint64_t members = kDefaultMostMembers;
  std::uint64_t nameBytes = kDefaultMostMembers * kNameBytesAMember;
  ChildLimits lister;
  CancelHandle* cancel = nullptr;
};

// Adds member to the listing, or marks the listing past its bounds (false) when it would
// hold more members or bytes of names than they allow.
bool AddMember(Members& members, Member member, const ListingBounds& bounds);
// The listing marked as not readable, past its bounds.
Members TooManyMembers(Members members, const ListingBounds& bounds);

// The members of the archive at path, read as its type: zip, arj, lha, arc and 7z from their own
// headers (a 7z whose headers this reader does not know through `7zz l -slt`), the rest (rar, cab,
// tar, ...) through libarchive without a CRC.
Members ReadMembers(ArchiveType type, const std::string& path, const ListingBounds& bounds = {});
// The same, read from fd, a regular file the caller holds open (it is read by position, its
// offset untouched); path names that file for what needs a name (7zz, libarchive).
Members ReadMembers(ArchiveType type, int fd, const std::string& path,
                    const ListingBounds& bounds = {});

// A zip's members; one whose headers disagree, or whose data overlaps another's, is not
// readable.
Members ReadZipMembers(int fd, const ListingBounds& bounds = {});
// A 7z's members from its headers, or nullopt for a layout left to 7zz (encrypted headers,
// coders other than LZMA and LZMA2 on the header, trailing bytes, anti items, ...).
std::optional<Members> Read7zHeaders(int fd, const ListingBounds& bounds = {});
// A 7z's members as `7zz l -slt` lists them.
Members List7zMembers(const std::string& path, const ListingBounds& bounds = {});
Members ReadArjMembers(int fd, const ListingBounds& bounds = {});
Members ReadLhaMembers(int fd, const ListingBounds& bounds = {});
Members ReadArcMembers(int fd, const ListingBounds& bounds = {});
Members ReadOtherMembers(const std::string& path, const ListingBounds& bounds = {});

// The damage an archiver's words tell of the archive's packed data, which no listing shows
// (7zz rewriting a solid block: "ERROR: CRC Failed : GAME.EXE"); "" where they tell none.
std::string DamageTold(ArchiveType type, std::string_view said);

// The 16-bit CRC that lha and arc store (polynomial 0xA001, reflected, starting at 0).
std::uint16_t Crc16(std::string_view bytes, std::uint16_t crc = 0);

// What a member made of a file's content would show: its size and both CRCs.
struct ContentFacts {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t crc16 = 0;
  bool operator==(const ContentFacts&) const = default;
};
// The facts of the file's content (CRC-32 by zlib); nullopt when it cannot be read. With bytes,
// the content they are the facts of is kept there too, and with mode the file's permissions.
std::optional<ContentFacts> FileFacts(const std::string& path, std::string* bytes = nullptr,
                                      mode_t* mode = nullptr);
// True when the member holds that content, by the CRC its format stores.
bool HoldsContent(const Member& member, CrcKind kind, const ContentFacts& facts);

}  // namespace hawklet::archive
