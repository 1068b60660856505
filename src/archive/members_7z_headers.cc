// A 7z's members read from its own headers, in process: the signature header, the next header
// (plain, or packed with LZMA or LZMA2 and unpacked by liblzma), its streams and its file list.
// What this reader does not know is left to 7zz (nullopt); damage it sees is said here.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/header_bytes.h"
#include "archive/lazy_libraries.h"
#include "archive/members.h"

namespace hawklet::archive {
namespace {

constexpr std::string_view kSignature("7z\xBC\xAF\x27\x1C", 6);
constexpr std::size_t kSignatureHeaderSize = 32;
// A header of some hundred thousand names is a few MiB; more is no upload.
constexpr std::uint64_t kMostHeader = 64ull << 20;
// An encoded header holding another encoded header: 7zz writes one level.
constexpr int kMostEncodedLevels = 4;
// 7zz joins a few coders in a folder; this many is no archive of its.
constexpr std::uint64_t kMostCoders = 32;

// The property ids of the headers.
enum Id : std::uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

constexpr std::string_view kCopyCoder("\x00", 1);
constexpr std::string_view kLzmaCoder("\x03\x01\x01", 3);
constexpr std::string_view kLzma2Coder("\x21", 1);
constexpr std::string_view kAesCoder("\x06\xF1\x07\x01", 4);
constexpr std::uint32_t kDirectoryAttribute = 0x10;

// Thrown inside the reader, caught at its top: a layout it leaves to 7zz, or damage.
struct Unhandled {};
struct Damaged {
  const char* problem;
};
// More members, or a bigger header, than the listing's bounds allow.
struct TooMany {};

// The most header bytes the bounds' members can take: names in UTF-16, and for each member its
// sizes, CRC, times, attributes and a folder of its own.
std::uint64_t MostHeaderBytes(const ListingBounds& bounds) {
  constexpr std::uint64_t kBytesAMember = 128;
  return std::min<std::uint64_t>(
      kMostHeader, bounds.members * kBytesAMember + bounds.nameBytes * 2 + (1u << 20));
}

// Reads a header's bytes in order; running past the end is damage.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  bool AtEnd() const { return at_ == bytes_.size(); }
  std::string_view Take(std::uint64_t count) {
    if (count > left()) throw Damaged{"the 7z headers end too soon"};
    const std::string_view part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Take(1)[0]); }
  std::uint32_t Uint32() { return static_cast<std::uint32_t>(Little(Take(4), 0, 4)); }
  // The 7z number: the high bits of the first byte say how many bytes follow.
  std::uint64_t Number() {
    const std::uint8_t first = Byte();
    std::uint64_t value = 0;
    unsigned mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) {
        return value | static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
      }
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    }
    return value;
  }
  // A count of things each taking a byte at least: more than the bytes left is damage, and
  // nothing is allocated for it.
  std::uint64_t Count() {
    const std::uint64_t count = Number();
    if (count > left()) throw Damaged{"a 7z header counts more than it holds"};
    return count;
  }
  void Expect(std::uint64_t id) {
    if (Number() != id) throw Unhandled{};
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// count flags, the first in the top bit of the first byte.
std::vector<bool> Bits(Cursor& in, std::uint64_t count) {
  if (count > in.left() * 8) throw Damaged{"a 7z header counts more than it holds"};
  std::vector<bool> bits(count);
  std::uint8_t byte = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % 8 == 0) byte = in.Byte();
    bits[i] = (byte & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

// Flags that may all be set at once by a single byte.
std::vector<bool> DefinedBits(Cursor& in, std::uint64_t count) {
  if (in.Byte() != 0) return std::vector<bool>(count, true);
  return Bits(in, count);
}

std::vector<std::optional<std::uint32_t>> Digests(Cursor& in, std::uint64_t count) {
  const std::vector<bool> defined = DefinedBits(in, count);
  std::vector<std::optional<std::uint32_t>> digests(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (defined[i]) digests[i] = in.Uint32();
  }
  return digests;
}

std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
  if (a > UINT64_MAX - b) throw Damaged{"a 7z size is out of range"};
  return a + b;
}

struct Coder {
  std::string_view id;
  std::string_view properties;
  std::uint64_t inStreams = 1;
  std::uint64_t outStreams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t packStreams = 0;
  std::uint64_t outStreams = 0;
  std::vector<std::uint64_t> boundOut;  // the out streams another coder takes in
  std::uint64_t unpackSize = 0;         // of the out stream no coder takes: the folder's data
  std::optional<std::uint32_t> crc;
  std::uint64_t substreams = 1;
  bool encrypted = false;
};

struct Streams {
  std::uint64_t packPosition = 0;
  std::vector<std::uint64_t> packSizes;
  std::vector<Folder> folders;
  // One a file with data, in order.
  std::vector<std::uint64_t> sizes;
  std::vector<std::optional<std::uint32_t>> crcs;
};

void ReadPackInfo(Cursor& in, Streams& streams) {
  streams.packPosition = in.Number();
  const std::uint64_t count = in.Count();
  for (std::uint64_t id = in.Number(); id != kEnd; id = in.Number()) {
    if (id == kSize) {
      streams.packSizes.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i) streams.packSizes.push_back(in.Number());
    } else if (id == kCrc) {
      Digests(in, count);  // the packed data's own CRCs: not what a member is checked by
    } else {
      throw Unhandled{};
    }
  }
  if (streams.packSizes.size() != count) throw Unhandled{};
}

Coder ReadCoder(Cursor& in, Folder& folder) {
  const std::uint8_t flags = in.Byte();
  // Alternative methods (0x80) were never written by 7zz.
  if ((flags & 0xC0) != 0) throw Unhandled{};
  Coder coder;
  coder.id = in.Take(flags & 0x0F);
  if ((flags & 0x10) != 0) {
    coder.inStreams = in.Count();
    coder.outStreams = in.Count();
    if (coder.inStreams > kMostCoders || coder.outStreams > kMostCoders) throw Unhandled{};
  }
  if ((flags & 0x20) != 0) coder.properties = in.Take(in.Number());
  if (coder.id == kAesCoder) folder.encrypted = true;
  return coder;
}

Folder ReadFolder(Cursor& in) {
  Folder folder;
  const std::uint64_t coders = in.Count();
  if (coders == 0) throw Damaged{"a 7z folder has no coder"};
  if (coders > kMostCoders) throw Unhandled{};
  std::uint64_t inStreams = 0;
  for (std::uint64_t i = 0; i < coders; ++i) {
    folder.coders.push_back(ReadCoder(in, folder));
    inStreams = Add(inStreams, folder.coders.back().inStreams);
    folder.outStreams = Add(folder.outStreams, folder.coders.back().outStreams);
  }
  if (folder.outStreams == 0 || folder.outStreams - 1 > inStreams) {
    throw Damaged{"a 7z folder's coders do not join"};
  }
  const std::uint64_t bindPairs = folder.outStreams - 1;
  if (bindPairs > in.left()) throw Damaged{"a 7z header counts more than it holds"};
  for (std::uint64_t i = 0; i < bindPairs; ++i) {
    if (in.Number() >= inStreams) throw Damaged{"a 7z folder's coders do not join"};
    const std::uint64_t out = in.Number();
    if (out >= folder.outStreams ||
        std::ranges::find(folder.boundOut, out) != folder.boundOut.end())
      throw Damaged{"a 7z folder's coders do not join"};
    folder.boundOut.push_back(out);
  }
  folder.packStreams = inStreams - bindPairs;
  if (folder.packStreams > 1) {
    if (folder.packStreams > in.left()) throw Damaged{"a 7z header counts more than it holds"};
    for (std::uint64_t i = 0; i < folder.packStreams; ++i) {
      if (in.Number() >= inStreams) throw Damaged{"a 7z folder's coders do not join"};
    }
  }
  return folder;
}

void ReadUnpackSizes(Cursor& in, Folder& folder) {
  std::optional<std::uint64_t> size;
  for (std::uint64_t out = 0; out < folder.outStreams; ++out) {
    const std::uint64_t value = in.Number();
    if (std::ranges::find(folder.boundOut, out) == folder.boundOut.end()) size = value;
  }
  folder.unpackSize = size.value_or(0);
}

void ReadUnpackInfo(Cursor& in, Streams& streams) {
  in.Expect(kFolder);
  const std::uint64_t count = in.Count();
  if (in.Byte() != 0) throw Unhandled{};  // folders kept elsewhere: never written by 7zz
  for (std::uint64_t i = 0; i < count; ++i) streams.folders.push_back(ReadFolder(in));
  in.Expect(kCodersUnpackSize);
  for (Folder& folder : streams.folders) ReadUnpackSizes(in, folder);
  for (std::uint64_t id = in.Number(); id != kEnd; id = in.Number()) {
    if (id != kCrc) throw Unhandled{};
    const auto digests = Digests(in, count);
    for (std::uint64_t i = 0; i < count; ++i) streams.folders[i].crc = digests[i];
  }
}

// The sizes of a folder's files: all but the last stored, the last what is left of the folder.
void ReadSubstreamSizes(Cursor& in, Streams& streams, bool stored) {
  for (const Folder& folder : streams.folders) {
    if (folder.substreams == 0) continue;
    if (folder.substreams > 1 && !stored) throw Unhandled{};
    std::uint64_t sum = 0;
    for (std::uint64_t i = 1; i < folder.substreams; ++i) {
      streams.sizes.push_back(in.Number());
      sum = Add(sum, streams.sizes.back());
    }
    if (sum > folder.unpackSize) throw Damaged{"a 7z folder's files are larger than it"};
    streams.sizes.push_back(folder.unpackSize - sum);
  }
}

// The CRCs of the files: a folder of one file with its own CRC gives it, the rest are stored.
void ReadSubstreamCrcs(Cursor& in, Streams& streams, bool stored) {
  std::uint64_t unknown = 0;
  for (const Folder& folder : streams.folders) {
    if (folder.substreams != 1 || !folder.crc) unknown += folder.substreams;
  }
  std::vector<std::optional<std::uint32_t>> digests;
  if (stored) digests = Digests(in, unknown);
  std::size_t next = 0;
  for (const Folder& folder : streams.folders) {
    if (folder.substreams == 1 && folder.crc) {
      streams.crcs.push_back(folder.crc);
      continue;
    }
    for (std::uint64_t i = 0; i < folder.substreams; ++i) {
      streams.crcs.push_back(stored ? digests[next++] : std::nullopt);
    }
  }
}

void ReadSubStreamsInfo(Cursor& in, Streams& streams) {
  std::uint64_t id = in.Number();
  if (id == kNumUnpackStream) {
    std::uint64_t total = 0;
    for (Folder& folder : streams.folders) {
      folder.substreams = in.Number();
      total = Add(total, folder.substreams);
      if (total > in.left() + streams.folders.size()) {
        throw Damaged{"a 7z header counts more than it holds"};
      }
    }
    id = in.Number();
  }
  const bool sizes = id == kSize;
  ReadSubstreamSizes(in, streams, sizes);
  if (sizes) id = in.Number();
  const bool crcs = id == kCrc;
  ReadSubstreamCrcs(in, streams, crcs);
  if (crcs) id = in.Number();
  if (id != kEnd) throw Unhandled{};
}

// Without a list of files in each folder, each folder is one file.
void OneFileAFolder(Streams& streams) {
  for (const Folder& folder : streams.folders) {
    streams.sizes.push_back(folder.unpackSize);
    streams.crcs.push_back(folder.crc);
  }
}

Streams ReadStreamsInfo(Cursor& in) {
  Streams streams;
  std::uint64_t id = in.Number();
  if (id == kPackInfo) {
    ReadPackInfo(in, streams);
    id = in.Number();
  }
  if (id == kUnpackInfo) {
    ReadUnpackInfo(in, streams);
    id = in.Number();
  }
  if (id == kSubStreamsInfo) {
    ReadSubStreamsInfo(in, streams);
    id = in.Number();
  } else {
    OneFileAFolder(streams);
  }
  if (id != kEnd) throw Unhandled{};
  std::uint64_t packStreams = 0;
  for (const Folder& folder : streams.folders) packStreams = Add(packStreams, folder.packStreams);
  if (packStreams != streams.packSizes.size()) throw Unhandled{};
  return streams;
}

// Where the packed data ends, counted from the end of the signature header.
std::uint64_t PackEnd(const Streams& streams) {
  std::uint64_t end = streams.packPosition;
  for (std::uint64_t size : streams.packSizes) end = Add(end, size);
  return end;
}

// The names, UTF-16LE each ended by a zero, made UTF-8.
std::string Utf8(Cursor& in) {
  std::string name;
  for (;;) {
    std::uint32_t unit = static_cast<std::uint32_t>(Little(in.Take(2), 0, 2));
    if (unit == 0) break;
    if (unit >= 0xDC00 && unit < 0xE000) throw Unhandled{};
    if (unit >= 0xD800 && unit < 0xDC00) {
      const auto low = static_cast<std::uint32_t>(Little(in.Take(2), 0, 2));
      if (low < 0xDC00 || low >= 0xE000) throw Unhandled{};
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    // Control characters in a name: how 7zz shows them is its own affair.
    if (unit < 0x20 || unit == 0x7F) throw Unhandled{};
    if (unit < 0x80) {
      name += static_cast<char>(unit);
    } else if (unit < 0x800) {
      name += static_cast<char>(0xC0 | unit >> 6);
      name += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      name += static_cast<char>(0xE0 | unit >> 12);
      name += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      name += static_cast<char>(0xF0 | unit >> 18);
      name += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
      name += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      name += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  if (name.empty()) throw Unhandled{};
  return name;
}

struct Files {
  std::uint64_t count = 0;
  std::vector<bool> emptyStream;
  std::vector<bool> emptyFile;
  std::vector<std::string> names;
  std::vector<std::optional<std::uint32_t>> attributes;
};

std::uint64_t CountOf(const std::vector<bool>& bits) {
  return static_cast<std::uint64_t>(std::ranges::count(bits, true));
}

void ReadNames(Cursor& in, Files& files) {
  if (in.Byte() != 0) throw Unhandled{};
  // Each name takes two bytes at least.
  if (files.count > in.left() / 2) throw Damaged{"a 7z header counts more than it holds"};
  for (std::uint64_t i = 0; i < files.count; ++i) files.names.push_back(Utf8(in));
}

void ReadAttributes(Cursor& in, Files& files) {
  const std::vector<bool> defined = DefinedBits(in, files.count);
  if (in.Byte() != 0) throw Unhandled{};
  files.attributes.resize(files.count);
  for (std::uint64_t i = 0; i < files.count; ++i) {
    if (defined[i]) files.attributes[i] = in.Uint32();
  }
}

// One property of the file list, read from its own bytes, which it must fill.
void ReadFileProperty(std::uint64_t id, Cursor& in, Files& files) {
  switch (id) {
    case kEmptyStream:
      files.emptyStream = Bits(in, files.count);
      break;
    case kEmptyFile:
      files.emptyFile = Bits(in, CountOf(files.emptyStream));
      break;
    case kAnti:
      // Items that delete on extraction: listed by 7zz as it sees fit.
      if (CountOf(Bits(in, CountOf(files.emptyStream))) != 0) throw Unhandled{};
      break;
    case kName:
      ReadNames(in, files);
      break;
    case kWinAttributes:
      ReadAttributes(in, files);
      break;
    default:
      // Times, the padding of kDummy, start positions: nothing a member is checked by.
      in.Take(in.left());
      break;
  }
}

Files ReadFilesInfo(Cursor& in, const ListingBounds& bounds) {
  Files files;
  files.count = in.Count();
  if (files.count > bounds.members) throw TooMany{};
  for (std::uint64_t id = in.Number(); id != kEnd; id = in.Number()) {
    Cursor property(in.Take(in.Number()));
    ReadFileProperty(id, property, files);
    if (!property.AtEnd()) throw Damaged{"a 7z file list property holds more than it says"};
  }
  if (files.names.size() != files.count) throw Unhandled{};
  if (files.emptyStream.empty()) files.emptyStream.assign(files.count, false);
  if (files.emptyFile.empty()) files.emptyFile.assign(CountOf(files.emptyStream), false);
  if (files.attributes.empty()) files.attributes.resize(files.count);
  // Properties in another order than 7zz writes them.
  if (files.emptyStream.size() != files.count ||
      files.emptyFile.size() != CountOf(files.emptyStream) ||
      files.attributes.size() != files.count) {
    throw Unhandled{};
  }
  return files;
}

// Each file with the next data stream, or none; a folder as 7zz tells it, by its attribute.
Members Join(Files& files, const Streams& streams, const ListingBounds& bounds) {
  if (files.count - CountOf(files.emptyStream) != streams.sizes.size()) {
    throw Damaged{"the 7z file list does not match its data"};
  }
  Members members;
  members.crcKind = CrcKind::kCrc32;
  members.members.reserve(files.count);
  std::size_t stream = 0;
  std::size_t empty = 0;
  for (std::uint64_t i = 0; i < files.count; ++i) {
    Member member;
    member.path = std::move(files.names[i]);
    bool folder = false;
    if (files.emptyStream[i]) {
      folder = !files.emptyFile[empty++];
    } else {
      member.size = streams.sizes[stream];
      member.crc = streams.crcs[stream].value_or(0);
      ++stream;
    }
    const std::optional<std::uint32_t> attributes = files.attributes[i];
    // 7zz shows a folder by its attribute only: where the two would differ, it decides.
    if (attributes ? ((*attributes & kDirectoryAttribute) != 0) != folder : folder) {
      throw Unhandled{};
    }
    member.directory = folder;
    if (!AddMember(members, std::move(member), bounds)) throw TooMany{};
  }
  return members;
}

struct Header {
  Streams streams;
  Members members;
};

Header ReadHeader(Cursor& in, const ListingBounds& bounds) {
  Header header;
  std::uint64_t id = in.Number();
  if (id == kArchiveProperties) {
    for (std::uint64_t type = in.Number(); type != kEnd; type = in.Number()) {
      in.Take(in.Number());
    }
    id = in.Number();
  }
  if (id == kAdditionalStreamsInfo) throw Unhandled{};
  if (id == kMainStreamsInfo) {
    header.streams = ReadStreamsInfo(in);
    id = in.Number();
  }
  Files files;
  if (id == kFilesInfo) {
    files = ReadFilesInfo(in, bounds);
    id = in.Number();
  }
  if (id != kEnd) throw Unhandled{};
  if (!in.AtEnd()) throw Damaged{"the 7z header holds more than it says"};
  header.members = Join(files, header.streams, bounds);
  return header;
}

// Runs liblzma's raw decoder over packed: it must end where unpacked is full, and every
// packed byte must be taken, as 7zz has it.
void RunDecoder(const LzmaLibrary& lib, const lzma_filter* filters, std::string_view packed,
                std::string& unpacked) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lib.lzma_raw_decoder(&stream, filters) != LZMA_OK) throw Unhandled{};
  const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> owner(&stream, lib.lzma_end);
  stream.next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  stream.avail_in = packed.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(unpacked.data());
  stream.avail_out = unpacked.size();
  for (;;) {
    // Where nothing moves, liblzma says LZMA_BUF_ERROR on the next call.
    const lzma_ret result = lib.lzma_code(&stream, LZMA_FINISH);
    if (result == LZMA_STREAM_END) break;
    if (result == LZMA_OK) continue;
    if (result == LZMA_MEM_ERROR || result == LZMA_OPTIONS_ERROR) throw Unhandled{};
    throw Damaged{"the 7z's packed header is damaged"};
  }
  if (stream.avail_out != 0) throw Damaged{"the 7z's packed header is damaged"};
  if (stream.avail_in != 0) throw Unhandled{};
}

// The packed header's bytes, unpacked by its one coder.
std::string Unpack(const Folder& folder, std::string_view packed, const ListingBounds& bounds) {
  const Coder& coder = folder.coders[0];
  if (folder.unpackSize > MostHeaderBytes(bounds)) throw TooMany{};
  std::string unpacked(folder.unpackSize, '\0');
  if (coder.id == kCopyCoder) {
    if (packed.size() < unpacked.size()) throw Damaged{"the 7z's packed header is cut short"};
    unpacked = packed.substr(0, unpacked.size());
    return unpacked;
  }
  // Without liblzma, 7zz lists it.
  const LzmaLibrary* lib = LzmaLibrary::Get();
  if (lib == nullptr) throw Unhandled{};
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (coder.id == kLzmaCoder) filters[0].id = LZMA_FILTER_LZMA1;
  if (coder.id == kLzma2Coder) filters[0].id = LZMA_FILTER_LZMA2;
  if (filters[0].id == LZMA_VLI_UNKNOWN) throw Unhandled{};
  if (lib->lzma_properties_decode(&filters[0], nullptr,
                                  reinterpret_cast<const std::uint8_t*>(coder.properties.data()),
                                  coder.properties.size()) != LZMA_OK) {
    throw Damaged{"the 7z's packed header has bad coder properties"};
  }
  const std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
  // No more dictionary than what is unpacked: a hostile 4 GiB one costs nothing then.
  auto* lzma = static_cast<lzma_options_lzma*>(filters[0].options);
  lzma->dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      folder.unpackSize, LZMA_DICT_SIZE_MIN, std::max<std::uint64_t>(lzma->dict_size, 4096)));
  if (filters[0].id == LZMA_FILTER_LZMA1) {
    // Told the unpacked size, the decoder ends there and checks the stream's last bytes.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    lzma->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma->ext_size_low = static_cast<std::uint32_t>(folder.unpackSize);
    lzma->ext_size_high = static_cast<std::uint32_t>(folder.unpackSize >> 32);
  }
  RunDecoder(*lib, filters, packed, unpacked);
  return unpacked;
}

// The archive's header, unpacked first where it is packed.
Header ReadNextHeader(const HeaderBytes& file, std::string bytes, const ListingBounds& bounds) {
  for (int level = 0; level < kMostEncodedLevels; ++level) {
    Cursor in(bytes);
    const std::uint64_t id = in.Number();
    if (id == kHeader) return ReadHeader(in, bounds);
    if (id != kEncodedHeader) throw Unhandled{};
    const Streams streams = ReadStreamsInfo(in);
    if (!in.AtEnd()) throw Damaged{"the 7z header holds more than it says"};
    if (streams.folders.size() != 1) throw Unhandled{};
    const Folder& folder = streams.folders[0];
    // What it unpacks to is told whatever its coders: a header beyond the bounds is refused
    // before 7zz would unpack it.
    if (folder.unpackSize > MostHeaderBytes(bounds) || streams.packSizes[0] > kMostHeader) {
      throw TooMany{};
    }
    // One coder on one packed stream; 7zz says what a password-locked header is.
    if (folder.coders.size() != 1 || folder.packStreams != 1 || folder.encrypted) {
      throw Unhandled{};
    }
    const std::uint64_t end = Add(PackEnd(streams), kSignatureHeaderSize);
    std::string packed;
    if (end > file.size() ||
        !file.Read(kSignatureHeaderSize + streams.packPosition, streams.packSizes[0], packed)) {
      throw Damaged{"the 7z's packed header lies outside the file (cut short?)"};
    }
    bytes = Unpack(folder, packed, bounds);
    if (folder.crc && Crc32Of(bytes) != *folder.crc) {
      throw Damaged{"the 7z's packed header is damaged (CRC)"};
    }
  }
  throw Unhandled{};
}

Members Problem(const char* text) {
  Members members;
  members.crcKind = CrcKind::kCrc32;
  members.problem = text;
  return members;
}

Members ReadArchive(const HeaderBytes& file, std::string_view start, const ListingBounds& bounds) {
  const std::uint32_t startCrc = static_cast<std::uint32_t>(Little(start, 8, 4));
  if (Crc32Of(start.substr(12, 20)) != startCrc) return Problem("the 7z start header is damaged");
  const std::uint64_t offset = Little(start, 12, 8);
  const std::uint64_t size = Little(start, 20, 8);
  const std::uint32_t crc = static_cast<std::uint32_t>(Little(start, 28, 4));
  const std::uint64_t room = file.size() - kSignatureHeaderSize;
  if (offset > room || size > room - offset) {
    return Problem("the 7z's header lies outside the file (cut short?)");
  }
  // Bytes after the header: 7zz warns of them, and its word stands.
  if (offset + size != room) throw Unhandled{};
  Members members;
  members.crcKind = CrcKind::kCrc32;
  if (size == 0) {
    if (offset != 0 || crc != 0) throw Unhandled{};
    members.readable = true;  // an archive of nothing
    return members;
  }
  if (size > MostHeaderBytes(bounds)) throw TooMany{};
  std::string bytes;
  if (!file.Read(kSignatureHeaderSize + offset, size, bytes)) {
    return Problem("the 7z's header cannot be read");
  }
  if (Crc32Of(bytes) != crc) return Problem("the 7z header is damaged (CRC)");
  Header header = ReadNextHeader(file, std::move(bytes), bounds);
  // The files' data lies between the signature header and the header after it, as 7zz
  // writes it; data running into the header is left to 7zz.
  const std::uint64_t packEnd = PackEnd(header.streams);
  if (packEnd > room) return Problem("a 7z's packed data lies outside the file (cut short?)");
  if (packEnd > offset) throw Unhandled{};
  for (const Folder& folder : header.streams.folders) {
    if (folder.encrypted) members.encrypted = true;
  }
  header.members.encrypted = members.encrypted;
  header.members.readable = true;
  return std::move(header.members);
}

}  // namespace

std::optional<Members> Read7zHeaders(int fd, const ListingBounds& bounds) {
  const HeaderBytes file(fd);
  std::string start;
  if (!file.Read(0, kSignatureHeaderSize, start)) {
    if (file.size() < kSignature.size() || !file.Read(0, kSignature.size(), start) ||
        start != kSignature) {
      return std::nullopt;  // no 7z: 7zz says what it is
    }
    return Problem("the 7z is cut short in its start header");
  }
  if (!start.starts_with(kSignature) || start[6] != 0) return std::nullopt;
  try {
    return ReadArchive(file, start, bounds);
  } catch (const TooMany&) {
    Members members;
    members.crcKind = CrcKind::kCrc32;
    return TooManyMembers(std::move(members), bounds);
  } catch (const Unhandled&) {
    return std::nullopt;
  } catch (const Damaged& damage) {
    return Problem(damage.problem);
  }
}

}  // namespace hawklet::archive
