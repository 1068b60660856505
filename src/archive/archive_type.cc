#include "archive/archive_type.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <memory>

#include "archive/lazy_libraries.h"

namespace hawklet::archive {
namespace {

// What the batch knows of each type: the setup folder's name and its article, whether it can be
// listed, the extensions that claim it (lower case, with the dot; the first is the one its archiver
// gives) and the MIME types libmagic names it by.
struct TypeFacts {
  ArchiveType type;
  const char* name;
  const char* article;  // "a" or "an", as the name is said: "an arj", "an lha", "a 7z"
  bool listable;
  std::array<std::string_view, 2> extensions;
  std::array<std::string_view, 3> mimeTypes;
};

constexpr TypeFacts kTypes[] = {
    {ArchiveType::kNone, "", "", false, {}, {}},
    {ArchiveType::kZip, "zip", "a", true, {".zip"}, {"application/zip", "application/x-zip"}},
    {ArchiveType::k7z, "7z", "a", true, {".7z"}, {"application/x-7z-compressed"}},
    {ArchiveType::kArj, "arj", "an", true, {".arj"}, {"application/x-arj"}},
    {ArchiveType::kLha,
     "lha",
     "an",
     true,
     {".lzh", ".lha"},
     {"application/x-lzh-compressed", "application/x-lha", "application/x-lharc"}},
    {ArchiveType::kRar, "rar", "a", true, {".rar"}, {"application/x-rar", "application/vnd.rar"}},
    {ArchiveType::kArc, "arc", "an", true, {".arc", ".ark"}, {"application/x-arc"}},
    {ArchiveType::kCab, "cab", "a", true, {".cab"}, {"application/vnd.ms-cab-compressed"}},
    {ArchiveType::kZoo, "zoo", "a", false, {".zoo"}, {"application/x-zoo"}},
    {ArchiveType::kAce,
     "ace",
     "an",
     false,
     {".ace"},
     {"application/x-ace-compressed", "application/x-ace"}},
    {ArchiveType::kTar, "tar", "a", true, {".tar"}, {"application/x-tar"}},
};

constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    if (static_cast<std::size_t>(kTypes[i].type) != i) return false;
  }
  return std::size(kTypes) == static_cast<std::size_t>(ArchiveType::kCount);
}
static_assert(RowsInOrder(), "one row an archive type, in the enum's order, and no more");

const TypeFacts& Facts(ArchiveType type) {
  const auto index = static_cast<std::size_t>(type);
  return kTypes[index < std::size(kTypes) ? index : 0];
}

// A tar packed whole by a compressor, named for both.
constexpr std::array<std::string_view, 9> kCompressedTarEndings = {
    ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.z", ".tgz", ".tbz", ".tbz2", ".txz", ".taz",
};

// Documents and programs that are zips inside (lower case, with the dot).
constexpr std::array<std::string_view, 23> kZipDocumentExtensions = {
    ".jar",  ".war",  ".ear",  ".apk",  ".aab",  ".xpi",  ".docx", ".docm",
    ".xlsx", ".xlsm", ".pptx", ".pptm", ".vsdx", ".odt",  ".ods",  ".odp",
    ".odg",  ".odf",  ".ott",  ".ots",  ".otp",  ".epub", ".ipa",
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower;
}

bool IsCompressed(std::string_view head) {
  return StartsWith(head, "\x1f\x8b") || StartsWith(head, "\x1f\x9d") || StartsWith(head, "BZh") ||
         StartsWith(head, std::string_view("\xFD\x37zXZ\0", 6));  // \x37 is '7'
}

// A tar inside a compressed file: the first header unpacked reads as a tar's. Only the
// filters built into libarchive are used: none starts an outside program.
bool HoldsTar(int fd) {
  const ArchiveLibrary* lib = ArchiveLibrary::Get();
  if (lib == nullptr) return false;
  std::unique_ptr<::archive, decltype(lib->archive_read_free)> reader(lib->archive_read_new(),
                                                                      lib->archive_read_free);
  if (!reader) return false;
  if (lib->archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_filter_compress(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_filter_bzip2(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_filter_xz(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
    return false;
  }
  if (lseek(fd, 0, SEEK_SET) != 0 ||
      lib->archive_read_open_fd(reader.get(), fd, 16384) != ARCHIVE_OK) {
    return false;
  }
  archive_entry* entry = nullptr;
  const int result = lib->archive_read_next_header(reader.get(), &entry);
  lseek(fd, 0, SEEK_SET);
  return (result == ARCHIVE_OK || result == ARCHIVE_WARN) &&
         lib->archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_NONE;
}

// The last part of a split zip: no signature at its start, but an end record at its end that
// names a disk other than the first.
bool EndsASplitZip(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 22) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t span = std::min<std::uint64_t>(size, 0xFFFF + 22);
  std::string tail(span, '\0');
  if (pread(fd, tail.data(), span, static_cast<off_t>(size - span)) != static_cast<ssize_t>(span)) {
    return false;
  }
  const auto little = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(tail[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(tail[at + 1])) << 8;
  };
  for (std::size_t i = span - 22 + 1; i-- > 0;) {
    if (tail.compare(i, 4, "PK\x05\x06") == 0 && i + 22 + little(i + 20) == span) {
      return little(i + 4) != 0 || little(i + 6) != 0;
    }
  }
  return false;
}

}  // namespace

const char* TypeName(ArchiveType type) { return Facts(type).name; }

std::string ArchiveOfType(ArchiveType type) {
  return std::string(Facts(type).article) + " " + Facts(type).name + " archive";
}

ArchiveType TypeNamed(std::string_view name) {
  if (name.empty()) return ArchiveType::kNone;
  for (const TypeFacts& facts : kTypes) {
    if (name == facts.name) return facts.type;
  }
  return ArchiveType::kNone;
}

std::string_view UsualExtension(ArchiveType type) { return Facts(type).extensions[0]; }

bool CanList(ArchiveType type) { return Facts(type).listable; }

ArchiveType TypeFromMime(std::string_view mime) {
  mime = mime.substr(0, mime.find(';'));
  for (const TypeFacts& facts : kTypes) {
    for (std::string_view known : facts.mimeTypes) {
      if (!known.empty() && mime == known) return facts.type;
    }
  }
  return ArchiveType::kNone;
}

ArchiveType TypeFromSignature(std::string_view head) {
  const auto byte = [&](std::size_t at) {
    return at < head.size() ? static_cast<unsigned char>(head[at]) : -1;
  };
  if (StartsWith(head, "PK\x03\x04") || StartsWith(head, "PK\x05\x06")) return ArchiveType::kZip;
  if (StartsWith(head, "7z\xBC\xAF\x27\x1C")) return ArchiveType::k7z;
  if (StartsWith(head, "Rar!\x1A\x07")) return ArchiveType::kRar;
  if (StartsWith(head, "MSCF")) return ArchiveType::kCab;
  if (head.size() >= 24 && head.substr(20, 4) == "\xDC\xA7\xC4\xFD") return ArchiveType::kZoo;
  if (head.size() >= 14 && head.substr(7, 7) == "**ACE**") return ArchiveType::kAce;
  // arj: the header id 0x60 0xEA, then a basic header of at most 2600 bytes.
  if (byte(0) == 0x60 && byte(1) == 0xEA && byte(2) + 256 * byte(3) <= 2600 && byte(3) >= 0) {
    return ArchiveType::kArj;
  }
  // lha: the method "-lh?-", "-lz?-" or "-pm?-" at offset 2.
  if (head.size() >= 7 && head[2] == '-' && head[6] == '-' &&
      (head.substr(3, 2) == "lh" || head.substr(3, 2) == "lz" || head.substr(3, 2) == "pm")) {
    return ArchiveType::kLha;
  }
  // arc: a marker byte 26, then a storage method of 1 to 11 (0 is the end marker alone).
  if (byte(0) == 0x1A && byte(1) >= 1 && byte(1) <= 11 && head.size() >= 29) {
    return ArchiveType::kArc;
  }
  if (head.size() >= 262 && head.substr(257, 5) == "ustar") return ArchiveType::kTar;
  return ArchiveType::kNone;
}

ArchiveType TypeFromName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) name = name.substr(name.rfind('/') + 1);
  const std::string lower = Lower(name);
  for (std::string_view ending : kCompressedTarEndings) {
    if (lower.size() > ending.size() && lower.ends_with(ending)) return ArchiveType::kTar;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) {
    return ArchiveType::kNone;
  }
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const TypeFacts& facts : kTypes) {
    for (std::string_view known : facts.extensions) {
      if (!known.empty() && extension == known) return facts.type;
    }
  }
  // The volumes of a split arj archive: .a01, .a02, ...
  if (extension.size() == 4 && extension[1] == 'a' && std::isdigit(extension[2]) &&
      std::isdigit(extension[3])) {
    return ArchiveType::kArj;
  }
  return ArchiveType::kNone;
}

bool IsZipDocumentName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  const std::string extension = Lower(name.substr(dot));
  return std::find(kZipDocumentExtensions.begin(), kZipDocumentExtensions.end(), extension) !=
         kZipDocumentExtensions.end();
}

bool IsZipBasedDocument(const std::vector<std::string>& memberPaths) {
  if (!memberPaths.empty() && memberPaths.front() == "mimetype") return true;
  for (const std::string& path : memberPaths) {
    const std::string lower = Lower(path);
    if (lower == "[content_types].xml" || lower == "meta-inf/manifest.mf") return true;
  }
  return false;
}

TypeDetector::~TypeDetector() {
  if (cookie_ != nullptr) MagicLibrary::Get()->magic_close(cookie_);
}

ArchiveType TypeDetector::Detect(int fd, std::string_view name) {
  std::array<char, 512> head{};
  ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return ArchiveType::kNone;
  const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
  const ArchiveType signature = TypeFromSignature(bytes);
  if (signature == ArchiveType::kNone && IsCompressed(bytes) && HoldsTar(fd)) {
    return ArchiveType::kTar;
  }
  // Its reader then says what it is: a part of a multi-volume set.
  if (signature == ArchiveType::kNone && TypeFromName(name) == ArchiveType::kZip &&
      EndsASplitZip(fd)) {
    return ArchiveType::kZip;
  }
  if (signature != ArchiveType::kNone &&
      (signature != ArchiveType::kZip || TypeFromName(name) == ArchiveType::kZip)) {
    return signature;
  }
  // Neither the table nor the name sees an archive (FILES.BBS): libmagic could only agree.
  if (signature == ArchiveType::kNone && TypeFromName(name) == ArchiveType::kNone) {
    return ArchiveType::kNone;
  }

  const MagicLibrary* magic = MagicLibrary::Get();
  if (!loaded_ && magic != nullptr) {
    loaded_ = true;
    cookie_ = magic->magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
    if (cookie_ != nullptr && magic->magic_load(cookie_, nullptr) != 0) {
      magic->magic_close(cookie_);
      cookie_ = nullptr;
    }
  }
  if (cookie_ == nullptr) return signature;
  // Only the head is looked at: a whole archive need not be read to know its type.
  const char* mime = magic->magic_buffer(cookie_, bytes.data(), bytes.size());
  if (mime == nullptr) return signature;
  const ArchiveType type = TypeFromMime(mime);
  if (type != ArchiveType::kNone) return type;
  // What libmagic calls data or text may still be a type it lacks; anything it names
  // otherwise (a word processor file, an image) is no archive of ours.
  const std::string_view named(mime);
  if (named != "application/octet-stream" && !StartsWith(named, "text/")) {
    return ArchiveType::kNone;
  }
  return signature;
}

}  // namespace hawklet::archive
