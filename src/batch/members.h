// An archive's members with what the check after a run compares (path, size, stored CRC),
// read from the archive's own headers, never by unpacking a member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/archive_type.h"

namespace hawklet::batch {

// Which check value a format stores for each member.
enum class CrcKind { kNone, kCrc16, kCrc32 };

struct Member {
  std::string path;        // as stored, folders separated by '/'
  std::uint64_t size = 0;  // its unpacked size
  std::uint32_t crc = 0;   // CRC-32, or the 16-bit CRC of lha and arc
  bool directory = false;
};

struct Members {
  // Every header read to its end, and each member's data inside the file: a truncated or
  // damaged archive is not readable.
  bool readable = false;
  bool encrypted = false;  // some member needs a password
  CrcKind crcKind = CrcKind::kNone;
  std::string problem;  // why it is not readable, in a few words
  std::vector<Member> members;
};

// The members of the archive at path, read as its type: zip, arj, lha, arc and 7z from their own
// headers (a 7z whose headers this reader does not know through `7zz l -slt`), the rest (rar, cab,
// tar, ...) through libarchive without a CRC.
Members ReadMembers(ArchiveType type, const std::string& path);
// The same, read from fd, a regular file the caller holds open (it is read by position, its
// offset untouched); path names that file for what needs a name (7zz, libarchive).
Members ReadMembers(ArchiveType type, int fd, const std::string& path);

Members ReadZipMembers(int fd);
// A 7z's members from its headers, or nullopt for a layout left to 7zz (encrypted headers,
// coders other than LZMA and LZMA2 on the header, trailing bytes, anti items, ...).
std::optional<Members> Read7zHeaders(int fd);
// A 7z's members as `7zz l -slt` lists them.
Members List7zMembers(const std::string& path);
Members ReadArjMembers(int fd);
Members ReadLhaMembers(int fd);
Members ReadArcMembers(int fd);
Members ReadOtherMembers(const std::string& path);

// The 16-bit CRC that lha and arc store (polynomial 0xA001, reflected, starting at 0).
std::uint16_t Crc16(std::string_view bytes, std::uint16_t crc = 0);

// What a member made of a file's content would show: its size and both CRCs.
struct ContentFacts {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t crc16 = 0;
  bool operator==(const ContentFacts&) const = default;
};
// The facts of the file's content (CRC-32 by zlib); nullopt when it cannot be read.
std::optional<ContentFacts> FileFacts(const std::string& path);
// True when the member holds that content, by the CRC its format stores.
bool HoldsContent(const Member& member, CrcKind kind, const ContentFacts& facts);

}  // namespace hawklet::batch
