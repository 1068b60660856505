/*
 * Settles a file's archive type by trying cheap evidence first: a signature in the first 512
 * bytes, then the name, then libmagic. Detect drives this order. It calls the signature matcher,
 * opens gzip, compress, bzip2 or xz data through libarchive to look for a tar, and asks libmagic
 * only where signature and name leave doubt. Both libraries come through Get(), and a null result
 * means going on without them. The name and member path checks use no detector state and can be
 * called on their own.
 */
#include "batch/archive_type.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "batch/lazy_libraries.h"

namespace hawklet::batch {
namespace {

struct MimeType {
  std::string_view mime;
  ArchiveType type;
};

// One type may have several rows, since a format goes by more than one MIME name. The comparison
// is exact, so a new spelling needs a row of its own.
constexpr std::array kMimeTypes = {
    MimeType{"application/zip", ArchiveType::kZip},
    MimeType{"application/x-zip", ArchiveType::kZip},
    MimeType{"application/x-7z-compressed", ArchiveType::k7z},
    MimeType{"application/x-arj", ArchiveType::kArj},
    MimeType{"application/x-lzh-compressed", ArchiveType::kLha},
    MimeType{"application/x-lha", ArchiveType::kLha},
    MimeType{"application/x-lharc", ArchiveType::kLha},
    MimeType{"application/x-rar", ArchiveType::kRar},
    MimeType{"application/vnd.rar", ArchiveType::kRar},
    MimeType{"application/x-arc", ArchiveType::kArc},
    MimeType{"application/vnd.ms-cab-compressed", ArchiveType::kCab},
    MimeType{"application/x-zoo", ArchiveType::kZoo},
    MimeType{"application/x-ace-compressed", ArchiveType::kAce},
    MimeType{"application/x-ace", ArchiveType::kAce},
    MimeType{"application/x-tar", ArchiveType::kTar},
};

struct Extension {
  std::string_view extension;  // lower case, with the dot
  ArchiveType type;
};

constexpr std::array kExtensions = {
    Extension{".zip", ArchiveType::kZip}, Extension{".7z", ArchiveType::k7z},
    Extension{".arj", ArchiveType::kArj}, Extension{".lzh", ArchiveType::kLha},
    Extension{".lha", ArchiveType::kLha}, Extension{".rar", ArchiveType::kRar},
    Extension{".arc", ArchiveType::kArc}, Extension{".ark", ArchiveType::kArc},
    Extension{".cab", ArchiveType::kCab}, Extension{".zoo", ArchiveType::kZoo},
    Extension{".ace", ArchiveType::kAce}, Extension{".tar", ArchiveType::kTar},
};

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

// substr clamps to the text's end, so a text shorter than the prefix compares unequal instead of
// being read past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 are where char is signed.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Tells gzip, compress, bzip2 and xz by their leading bytes. The xz mark ends in a NUL, so its
// length of 6 is given outright; its literal is split because "\xFD7" would be read as one hex
// escape.
bool IsCompressed(std::string_view head) {
  return StartsWith(head, "\x1f\x8b") || StartsWith(head, "\x1f\x9d") || StartsWith(head, "BZh") ||
         StartsWith(head, std::string_view("\xFD"
                                           "7zXZ\0",
                                           6));
}

// A tar inside a compressed file: the first header unpacked reads as a tar's. Only the
// filters built into libarchive are used: none starts an outside program.
bool HoldsTar(int fd) {
  const ArchiveLibrary* lib = ArchiveLibrary::Get();
  if (lib == nullptr) return false;
  // The reader is freed on each return path by the library's own function, taken from the loaded
  // table.
  std::unique_ptr<archive, decltype(lib->archive_read_free)> reader(lib->archive_read_new(),
                                                                    lib->archive_read_free);
  if (!reader) return false;
  // Anything but ARCHIVE_OK is refused here, ARCHIVE_WARN too: libarchive warns when a filter
  // would have to run an outside program.
  if (lib->archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_filter_compress(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_filter_bzip2(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_filter_xz(reader.get()) != ARCHIVE_OK ||
      lib->archive_read_support_format_tar(reader.get()) != ARCHIVE_OK) {
    return false;
  }
  // libarchive reads from the descriptor's current offset, so the file is rewound first.
  if (lseek(fd, 0, SEEK_SET) != 0 ||
      lib->archive_read_open_fd(reader.get(), fd, 16384) != ARCHIVE_OK) {
    return false;
  }
  archive_entry* entry = nullptr;
  const int result = lib->archive_read_next_header(reader.get(), &entry);
  // Reading moved the offset that the caller's descriptor shares, so it goes back to the start
  // whatever the result.
  lseek(fd, 0, SEEK_SET);
  // A warning still means a header was read. The filter check demands that something was really
  // unpacked, so a plain tar does not count here.
  return (result == ARCHIVE_OK || result == ARCHIVE_WARN) &&
         lib->archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_NONE;
}

}  // namespace

const char* TypeName(ArchiveType type) {
  switch (type) {
    case ArchiveType::kNone:
      return "";
    case ArchiveType::kZip:
      return "zip";
    case ArchiveType::k7z:
      return "7z";
    case ArchiveType::kArj:
      return "arj";
    case ArchiveType::kLha:
      return "lha";
    case ArchiveType::kRar:
      return "rar";
    case ArchiveType::kArc:
      return "arc";
    case ArchiveType::kCab:
      return "cab";
    case ArchiveType::kZoo:
      return "zoo";
    case ArchiveType::kAce:
      return "ace";
    case ArchiveType::kTar:
      return "tar";
  }
  // Reached by a value without a case, such as kCount.
  return "";
}

// A type added to the enum cannot be listed until it gets a case here; kZoo, kAce and kNone take
// the default.
bool CanList(ArchiveType type) {
  switch (type) {
    case ArchiveType::kZip:
    case ArchiveType::k7z:
    case ArchiveType::kLha:
    case ArchiveType::kRar:
    case ArchiveType::kCab:
    case ArchiveType::kTar:
    case ArchiveType::kArj:
    case ArchiveType::kArc:
      return true;
    default:
      return false;
  }
}

ArchiveType TypeFromMime(std::string_view mime) {
  // Drops parameters: "application/zip; charset=binary" becomes "application/zip". Without a
  // semicolon find gives npos and the whole text stays.
  mime = mime.substr(0, mime.find(';'));
  for (const MimeType& known : kMimeTypes) {
    if (mime == known.mime) return known.type;
  }
  return ArchiveType::kNone;
}

ArchiveType TypeFromSignature(std::string_view head) {
  // Gives -1 past the end, a value no real byte has, so short input fails the equality tests. The
  // arj size test needs its own byte(3) >= 0, as a sum with -1 in it would pass the upper limit.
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
    // The size is little-endian: bytes 0x28 0x0A give 40 + 256 * 10 = 2600, which still passes,
    // and 0x29 0x0A give 2601, which does not.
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
  // The mark fills bytes 257 to 261, hence at least 262 bytes; a caller passing a shorter head
  // cannot learn of a tar.
  if (head.size() >= 262 && head.substr(257, 5) == "ustar") return ArchiveType::kTar;
  return ArchiveType::kNone;
}

ArchiveType TypeFromName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) name = name.substr(name.rfind('/') + 1);
  const std::string lower = Lower(name);
  // Tried before the single extension, because GAME.TAR.GZ would otherwise be judged by ".gz",
  // which has no row. The strict size comparison wants something before the ending, so a file
  // named just ".tgz" claims nothing.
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
  for (const Extension& known : kExtensions) {
    if (extension == known.extension) return known.type;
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
  // A slash after the last dot means the dot belongs to a directory, as in "lib.jar/readme".
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return false;
  const std::string extension = Lower(name.substr(dot));
  return std::find(kZipDocumentExtensions.begin(), kZipDocumentExtensions.end(), extension) !=
         kZipDocumentExtensions.end();
}

bool IsZipBasedDocument(const std::vector<std::string>& memberPaths) {
  // "mimetype" counts only as the first member and in this exact case; the two names below count
  // anywhere and in any case. An empty list is no document.
  if (!memberPaths.empty() && memberPaths.front() == "mimetype") return true;
  for (const std::string& path : memberPaths) {
    const std::string lower = Lower(path);
    if (lower == "[content_types].xml" || lower == "meta-inf/manifest.mf") return true;
  }
  return false;
}

TypeDetector::~TypeDetector() {
  // A cookie exists only if Get() gave a library earlier.
  if (cookie_ != nullptr) MagicLibrary::Get()->magic_close(cookie_);
}

ArchiveType TypeDetector::Detect(int fd, std::string_view name) {
  std::array<char, 512> head{};
  // pread leaves the descriptor's offset alone. An empty file and a failed read both end as kNone.
  ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got <= 0) return ArchiveType::kNone;
  const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
  const ArchiveType signature = TypeFromSignature(bytes);
  if (signature == ArchiveType::kNone && IsCompressed(bytes) && HoldsTar(fd)) {
    return ArchiveType::kTar;
  }
  // Any signature but zip is final. A zip is final only if its name says so: GAME.ZIP returns
  // here, while REPORT.DOCX goes on to libmagic.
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
    // Set before the attempt, so a database that fails to load is not tried again for each file.
    // No lock guards this state: one detector serves one thread at a time.
    loaded_ = true;
    cookie_ = magic->magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
    if (cookie_ != nullptr && magic->magic_load(cookie_, nullptr) != 0) {
      magic->magic_close(cookie_);
      // Nulled so that the destructor does not close it twice and later calls fall back to the
      // signature.
      cookie_ = nullptr;
    }
  }
  // From here on the signature is kZip or kNone, so without libmagic a zip under another name
  // still counts as a zip.
  if (cookie_ == nullptr) return signature;
  // Only the head is looked at: a whole archive need not be read to know its type.
  const char* mime = magic->magic_buffer(cookie_, bytes.data(), bytes.size());
  if (mime == nullptr) return signature;
  const ArchiveType type = TypeFromMime(mime);
  if (type != ArchiveType::kNone) return type;
  // What libmagic calls data or text may still be a type it lacks; anything it names
  // otherwise (a word processor file, an image) is no archive of ours.
  const std::string_view named(mime);
  // For a zip signature, "application/octet-stream" keeps kZip, while a word processor's MIME type
  // gives kNone.
  if (named != "application/octet-stream" && !StartsWith(named, "text/")) {
    return ArchiveType::kNone;
  }
  return signature;
}

}  // namespace hawklet::batch
