#include "batch/listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <fnmatch.h>
#include <strings.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>

namespace hawklet::batch {
namespace {

// A member's name without a leading "./", as it is compared with names from the setup.
std::string MemberName(const char* name) {
  std::string text = name != nullptr ? name : "";
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

// A file read at offsets: the headers only, the packed data is stepped over.
class Bytes {
 public:
  explicit Bytes(const std::string& path) : in_(path, std::ios::binary) {
    in_.seekg(0, std::ios::end);
    size_ = in_.good() ? static_cast<std::uint64_t>(in_.tellg()) : 0;
  }
  std::uint64_t size() const { return size_; }
  // count bytes at offset, or false when the file is shorter.
  bool Read(std::uint64_t offset, std::size_t count, std::string& out) {
    if (offset + count > size_) return false;
    out.resize(count);
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_.read(out.data(), static_cast<std::streamsize>(count)));
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

std::uint32_t Little(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

}  // namespace

Listing ListArjArchive(const std::string& path) {
  Listing listing;
  Bytes file(path);
  std::string bytes;
  std::uint64_t at = 0;
  // The main header, then a local header for each member, each followed by its data; a header
  // of size 0 ends the archive.
  for (bool main = true;; main = false) {
    if (!file.Read(at, 4, bytes) || bytes[0] != '\x60' || bytes[1] != '\xEA') {
      listing.problem = "an arj header is missing or cut short";
      return listing;
    }
    const std::uint32_t size = Little(bytes, 2, 2);
    if (size == 0) break;
    if (size > 2600 || !file.Read(at + 4, size, bytes) || size < 30) {
      listing.problem = "an arj header is damaged";
      return listing;
    }
    const std::size_t first = static_cast<unsigned char>(bytes[0]);
    const std::uint32_t compressed = Little(bytes, 12, 4);
    if (first >= size) {
      listing.problem = "an arj header is damaged";
      return listing;
    }
    const std::string name = bytes.substr(first, bytes.find('\0', first) - first);
    if (!main) {
      listing.names.push_back(MemberName(name.c_str()));
      if (bytes[4] & 1) listing.encrypted = true;  // GARBLED
    }
    at += 4 + size + 4;  // the header and its CRC
    // Extended headers: a size, the data and a CRC each, until a size of 0.
    for (;;) {
      if (!file.Read(at, 2, bytes)) {
        listing.problem = "an arj header is cut short";
        return listing;
      }
      const std::uint32_t extended = Little(bytes, 0, 2);
      at += 2;
      if (extended == 0) break;
      at += extended + 4;
    }
    if (!main) at += compressed;
    if (at > file.size()) {
      listing.problem = "an arj member is cut short";
      return listing;
    }
  }
  listing.readable = true;
  return listing;
}

Listing ListArcArchive(const std::string& path) {
  Listing listing;
  Bytes file(path);
  std::string bytes;
  std::uint64_t at = 0;
  // Each member: a marker 26, its method (0 ends the archive), a 13-byte name, the packed
  // size, date, time and CRC, and after method 1 the original size; then the packed data.
  for (;;) {
    if (!file.Read(at, 2, bytes) || bytes[0] != '\x1A') {
      listing.problem = "an arc header is missing or cut short";
      return listing;
    }
    const int method = static_cast<unsigned char>(bytes[1]);
    if (method == 0) break;
    if (method > 11) {
      listing.problem = "an arc member of a method this reader does not know";
      return listing;
    }
    const std::size_t header = method == 1 ? 25 : 29;
    if (!file.Read(at, header, bytes)) {
      listing.problem = "an arc header is cut short";
      return listing;
    }
    const std::string name = bytes.substr(2, 13);
    listing.names.push_back(MemberName(name.substr(0, name.find('\0')).c_str()));
    at += header + Little(bytes, 15, 4);
    if (at > file.size()) {
      listing.problem = "an arc member is cut short";
      return listing;
    }
  }
  listing.readable = true;
  return listing;
}

Listing ListArchive(ArchiveType type, const std::string& path) {
  if (type == ArchiveType::kArj) return ListArjArchive(path);
  if (type == ArchiveType::kArc) return ListArcArchive(path);
  Listing listing;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  // Only the format the archive's type names: a zip must read as a zip, and setting up the
  // one reader is quicker than setting up them all.
  switch (type) {
    case ArchiveType::kZip:
      archive_read_support_format_zip(reader.get());
      break;
    case ArchiveType::k7z:
      archive_read_support_format_7zip(reader.get());
      break;
    case ArchiveType::kLha:
      archive_read_support_format_lha(reader.get());
      break;
    case ArchiveType::kRar:
      archive_read_support_format_rar(reader.get());
      archive_read_support_format_rar5(reader.get());
      break;
    case ArchiveType::kCab:
      archive_read_support_format_cab(reader.get());
      break;
    case ArchiveType::kTar:
      archive_read_support_format_tar(reader.get());
      break;
    default:
      listing.problem = std::string(TypeName(type)) + " archives cannot be listed";
      return listing;
  }
  if (archive_read_open_filename(reader.get(), path.c_str(), 16384) != ARCHIVE_OK) {
    listing.problem = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "";
    return listing;
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      const char* text = archive_error_string(reader.get());
      listing.problem = text != nullptr ? text : "unreadable";
      return listing;
    }
    if (archive_entry_is_encrypted(entry)) listing.encrypted = true;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    listing.names.push_back(MemberName(utf8 != nullptr ? utf8 : archive_entry_pathname(entry)));
    archive_read_data_skip(reader.get());
  }
  if (archive_read_has_encrypted_entries(reader.get()) > 0) listing.encrypted = true;
  listing.readable = true;
  return listing;
}

int CountNamed(const Listing& listing, const std::vector<std::string>& names) {
  int count = 0;
  for (const std::string& member : listing.names) {
    for (const std::string& name : names) {
      if (!name.empty() && strcasecmp(member.c_str(), name.c_str()) == 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string FirstMatching(const Listing& listing, const std::vector<std::string>& patterns) {
  for (const std::string& member : listing.names) {
    for (const std::string& pattern : patterns) {
      if (!pattern.empty() && fnmatch(pattern.c_str(), member.c_str(), FNM_CASEFOLD) == 0) {
        return member;
      }
    }
  }
  return "";
}

}  // namespace hawklet::batch
