// Member lists read from real archives made by the real zip and 7zz: every path, size and
// CRC as the files themselves give them, and a cut or damaged archive never readable.
#include "archive/members.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <tuple>

#include "base/file_descriptor.h"
#include "support.h"

namespace hawklet::archive {
namespace {

namespace fs = std::filesystem;
using hawklet::testing::ReadFile;
using hawklet::testing::ScratchDirectory;
using hawklet::testing::WriteFile;

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Bytes that do not compress, the same on every run.
std::string Noise(std::size_t count, std::uint32_t seed) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<char>(seed >> 16);
  }
  return bytes;
}

std::uint32_t Crc32Of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

using Row = std::tuple<std::string, std::uint64_t, std::uint32_t, bool>;
std::vector<Row> Rows(const std::vector<Member>& members) {
  std::vector<Row> rows;
  for (const Member& m : members) rows.emplace_back(m.path, m.size, m.crc, m.directory);
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A tree of the names uploads hold: sub-folders, an empty file, a folder named like junk,
// spaces, wildcard characters and non-ASCII letters; zip and 7z list it as the files are.
class MembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::map<std::string, std::string> files = {
        {"README.TXT", "Read me.\r\n"},
        {"empty", ""},
        {"sub/deeper/noise.bin", Noise(150000, 7)},
        {"JUNK.TXT/inside.txt", "a folder named like junk\n"},
        {"sp ace*?[x].txt", "wild\n"},
        {"\xC3\xB1"
         "and\xC3\xA9.txt",
         "non-ASCII\n"},
        // Beyond the 16-bit plane: two UTF-16 units in a 7z's names.
        {"bird \xF0\x9F\x90\xA6.txt", "tweet\n"},
    };
    fs::create_directories("tree/sub/deeper");
    fs::create_directories("tree/JUNK.TXT");
    fs::create_directories("tree/void");
    for (const auto& [name, bytes] : files) {
      WriteFile("tree/" + name, bytes);
      expected_.emplace_back(name, bytes.size(), Crc32Of(bytes), false);
    }
    for (const char* folder : {"sub", "sub/deeper", "JUNK.TXT", "void"}) folders_.push_back(folder);
  }
  // The rows a listing must show, folders named as the format stores them.
  std::vector<Row> Expected(const std::string& folderEnd) const {
    std::vector<Row> rows = expected_;
    for (const std::string& folder : folders_) rows.emplace_back(folder + folderEnd, 0, 0, true);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Members Read(ArchiveType type, const std::string& name) {
    return ReadMembers(type, (scratch_.path() / name).string());
  }

  ScratchDirectory scratch_;
  std::vector<Row> expected_;
  std::vector<std::string> folders_;
};

struct Made {
  const char* name;
  ArchiveType type;
  const char* command;  // run in tree/
  const char* folderEnd;
};
const Made kMade[] = {
    {"plain.zip", ArchiveType::kZip, "zip -q -r ../plain.zip .", "/"},
    {"zip64.zip", ArchiveType::kZip, "zip -q -r -fz ../zip64.zip .", "/"},
    {"stored.zip", ArchiveType::kZip, "zip -q -r -0 ../stored.zip .", "/"},
    {"solid.7z", ArchiveType::k7z, "7zz a -bd -bso0 ../solid.7z .", ""},
    {"files.7z", ArchiveType::k7z, "7zz a -bd -bso0 -ms=off ../files.7z .", ""},
};

TEST_F(MembersTest, EveryMemberWithItsSizeAndCrc) {
  for (const Made& made : kMade) {
    Shell(std::string("cd tree && ") + made.command);
    const Members members = Read(made.type, made.name);
    EXPECT_TRUE(members.readable) << made.name << ": " << members.problem;
    EXPECT_FALSE(members.encrypted) << made.name;
    EXPECT_EQ(members.crcKind, CrcKind::kCrc32) << made.name;
    EXPECT_EQ(Rows(members.members), Expected(made.folderEnd)) << made.name;
  }
}

Members ListBoth(const std::string& path, std::optional<Members>& headers) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  headers = Read7zHeaders(fd.get());
  return List7zMembers(path);
}

// The 7z's own headers read in process give what 7zz lists, for the layouts 7zz writes: solid
// or not, packed headers or plain, each coder, a block added later, a member deleted or
// updated (the archive written again).
TEST_F(MembersTest, SevenZipHeadersAsSevenZipListsThem) {
  struct Case {
    const char* name;
    const char* command;  // run in tree/, which it leaves as it found it
    bool encrypted;
  };
  const Case cases[] = {
      {"solid.7z", "7zz a -bd -bso0 ../solid.7z .", false},
      {"files.7z", "7zz a -bd -bso0 -ms=off ../files.7z .", false},
      {"plainheader.7z", "7zz a -bd -bso0 -mhc=off ../plainheader.7z .", false},
      {"lzma2.7z", "7zz a -bd -bso0 -m0=lzma2 ../lzma2.7z .", false},
      {"lzma.7z", "7zz a -bd -bso0 -m0=lzma ../lzma.7z .", false},
      {"copy.7z", "7zz a -bd -bso0 -m0=copy ../copy.7z .", false},
      {"store.7z", "7zz a -bd -bso0 -mx=0 ../store.7z .", false},
      {"plaincopy.7z", "7zz a -bd -bso0 -mx=0 -mhc=off ../plaincopy.7z .", false},
      // Two coders joined in one folder.
      {"filtered.7z", "7zz a -bd -bso0 -m0=BCJ -m1=LZMA2 ../filtered.7z .", false},
      {"added.7z",
       "7zz a -bd -bso0 '-x!README.TXT' ../added.7z . && 7zz a -bd -bso0 ../added.7z README.TXT",
       false},
      {"deleted.7z",
       "echo gone > gone.txt && 7zz a -bd -bso0 ../deleted.7z . && rm gone.txt && "
       "7zz d -bd -bso0 ../deleted.7z gone.txt",
       false},
      {"updated.7z",
       "cp README.TXT ../keep && echo old > README.TXT && touch -d 2000-01-01 README.TXT && "
       "7zz a -bd -bso0 ../updated.7z . && mv ../keep README.TXT && "
       "7zz u -bd -bso0 ../updated.7z .",
       false},
      // Encrypted data, plain headers: listed, and said to be encrypted.
      {"secret.7z", "7zz a -bd -bso0 -psecret ../secret.7z .", true},
  };
  for (const Case& c : cases) {
    Shell(std::string("cd tree && ") + c.command);
    std::optional<Members> headers;
    const Members listed = ListBoth((scratch_.path() / c.name).string(), headers);
    ASSERT_TRUE(headers.has_value()) << c.name << " is left to 7zz";
    EXPECT_TRUE(headers->readable) << c.name << ": " << headers->problem;
    EXPECT_TRUE(listed.readable) << c.name << ": " << listed.problem;
    EXPECT_EQ(headers->encrypted, c.encrypted) << c.name;
    EXPECT_EQ(listed.encrypted, c.encrypted) << c.name;
    EXPECT_EQ(headers->crcKind, CrcKind::kCrc32) << c.name;
    EXPECT_EQ(Rows(headers->members), Rows(listed.members)) << c.name;
    EXPECT_EQ(Rows(headers->members), Expected("")) << c.name;
  }
}

// Names 7zz keeps as they are, and an archive of nothing: both roads agree. Names with a
// control character are left to 7zz.
TEST_F(MembersTest, SevenZipOddNamesAndNothing) {
  fs::create_directories("odd/emptydir");
  WriteFile("odd/back\\slash", "b\n");
  WriteFile("odd/-dash", "");
  Shell("cd odd && 7zz a -bd -bso0 ../odd.7z . && 7zz a -bd -bso0 -mhc=off ../oddplain.7z .");
  fs::create_directories("nothing");
  Shell("cd nothing && 7zz a -bd -bso0 ../nothing.7z .");
  fs::create_directories("control");
  WriteFile("control/tab\there", "t\n");
  Shell("cd control && 7zz a -bd -bso0 ../control.7z .");
  for (const char* name : {"odd.7z", "oddplain.7z", "nothing.7z"}) {
    std::optional<Members> headers;
    const Members listed = ListBoth(name, headers);
    ASSERT_TRUE(headers.has_value()) << name;
    EXPECT_TRUE(headers->readable) << name << ": " << headers->problem;
    EXPECT_TRUE(listed.readable) << name << ": " << listed.problem;
    EXPECT_EQ(Rows(headers->members), Rows(listed.members)) << name;
  }
  std::optional<Members> headers;
  ListBoth("odd.7z", headers);
  EXPECT_EQ(Rows(headers->members), (std::vector<Row>{{"-dash", 0, 0, false},
                                                      {"back\\slash", 2, Crc32Of("b\n"), false},
                                                      {"emptydir", 0, 0, true}}));
  ListBoth("control.7z", headers);
  EXPECT_FALSE(headers.has_value());
  // Through the front door the listing still comes, from 7zz.
  EXPECT_TRUE(Read(ArchiveType::k7z, "control.7z").readable);
}

// The front door reads a 7z without starting 7zz, and goes to 7zz for what the reader leaves.
TEST_F(MembersTest, SevenZipListedWithoutStartingSevenZip) {
  Shell(
      "cd tree && 7zz a -bd -bso0 ../solid.7z . && 7zz a -bd -bso0 -psecret -mhe=on "
      "../headers.7z .");
  const std::string path = std::getenv("PATH");
  setenv("PATH", (scratch_.path() / "nowhere").c_str(), 1);
  const Members solid = Read(ArchiveType::k7z, "solid.7z");
  const Members headers = Read(ArchiveType::k7z, "headers.7z");
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(solid.readable) << solid.problem;
  EXPECT_EQ(Rows(solid.members), Expected(""));
  EXPECT_FALSE(headers.readable);
  EXPECT_NE(headers.problem.find("neither 7zz nor 7z"), std::string::npos) << headers.problem;
}

// The 7z number: as many leading one bits in the first byte as bytes follow it.
std::string Num(std::uint64_t value) {
  int extra = 0;
  while (extra < 8 && (value >> (8 * extra + 7 - extra)) != 0) ++extra;
  std::string bytes(
      1, static_cast<char>(extra == 8 ? 0xFF : (0xFF00 >> extra & 0xFF) | (value >> (8 * extra))));
  for (int i = 0; i < extra; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string Le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

// A 7z of packed data and the header after it, its start header and CRCs as 7zz writes them.
std::string SevenZip(const std::string& data, const std::string& header) {
  std::string next;
  for (std::uint64_t value : {std::uint64_t{data.size()}, std::uint64_t{header.size()}}) {
    for (int i = 0; i < 8; ++i) next += static_cast<char>(value >> (8 * i));
  }
  next += Le32(Crc32Of(header));
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le32(Crc32Of(next)) + next + data + header;
}

// One file "a" of 1000 stored bytes (no CRC), the name's property made by name.
std::string OneFileHeader(const std::string& name, std::uint64_t files = 1,
                          std::uint64_t packPosition = 0) {
  const std::string streams = std::string("\x04\x06", 2) + Num(packPosition) + Num(1) + "\x09" +
                              Num(1000) + std::string("\x00\x07\x0B\x01\x00\x01\x01\x00\x0C", 9) +
                              Num(1000) + std::string("\x00\x00", 2);
  return std::string("\x01", 1) + streams + "\x05" + Num(files) + "\x11" + Num(name.size() + 1) +
         std::string(1, '\0') + name + std::string("\x00\x00", 2);
}

// Headers made by hand for what 7zz never writes: each is told, left to 7zz, or listed, and
// none allocates by a count its bytes cannot hold.
TEST(SevenZipHeadersTest, HandMadeHeaders) {
  ScratchDirectory scratch;
  const std::string a = std::string("a\0\0\0", 4);
  const std::string data(1000, 'x');
  // An encoded header that unpacks, by the copy coder, to itself.
  const std::string selfish =
      std::string("\x17\x06\x00\x01\x09\x12\x00\x07\x0B\x01\x00\x01\x01", 13) +
      std::string("\x00\x0C\x12\x00\x00", 5);
  struct Case {
    const char* what;
    std::string file;
    bool handled;
    bool readable;
    const char* problem;
  };
  const Case cases[] = {
      {"one stored file", SevenZip(data, OneFileHeader(a)), true, true, ""},
      {"its data cut away", SevenZip("", OneFileHeader(a)), true, false, "outside the file"},
      {"its data running into the header", SevenZip(data, OneFileHeader(a, 1, 10)), false, false,
       ""},
      {"2^60 files", SevenZip(data, std::string("\x01\x05", 2) + Num(1ull << 60)), true, false,
       "counts more"},
      {"2^60 folders",
       SevenZip(data, std::string("\x01\x04\x07\x0B", 4) + Num(1ull << 60) + std::string(8, 0)),
       true, false, "counts more"},
      {"2^60 coders", SevenZip(data, std::string("\x01\x04\x07\x0B\x01\x00", 6) + Num(1ull << 60)),
       true, false, "counts more"},
      {"a name short", SevenZip(data, OneFileHeader(a, 2)), true, false, ""},
      {"bytes after its end", SevenZip(data, OneFileHeader(a) + "\x7F"), true, false, "more"},
      {"a lone surrogate", SevenZip(data, OneFileHeader(std::string("\x00\xD8\0\0", 4))), false,
       false, ""},
      {"an unknown header", SevenZip(data, "\x42"), false, false, ""},
      {"an encoded header of itself", SevenZip("", selfish), false, false, ""},
      {"bytes after the archive", SevenZip(data, OneFileHeader(a)) + "junk", false, false, ""},
  };
  for (const Case& c : cases) {
    WriteFile("hand.7z", c.file);
    const UniqueFd fd(open("hand.7z", O_RDONLY | O_CLOEXEC));
    const std::optional<Members> members = Read7zHeaders(fd.get());
    ASSERT_EQ(members.has_value(), c.handled) << c.what;
    if (!members) continue;
    EXPECT_EQ(members->readable, c.readable) << c.what << ": " << members->problem;
    EXPECT_NE(members->problem.find(c.problem), std::string::npos)
        << c.what << ": " << members->problem;
    if (c.readable) {
      EXPECT_EQ(Rows(members->members), (std::vector<Row>{{"a", 1000, 0, false}})) << c.what;
    } else {
      EXPECT_FALSE(members->problem.empty()) << c.what;
    }
  }
}

// A header packed by the real xz, raw LZMA2 and raw LZMA, as a 7z may hold it; the LZMA one
// asks for a 4 GiB dictionary, which the reader does not take, and damage in the packed
// bytes is seen.
TEST_F(MembersTest, SevenZipHeaderPackedByXz) {
  Shell("cd tree && 7zz a -bd -bso0 -mhc=off ../plain.7z .");
  const std::string whole = ReadFile("plain.7z");
  std::uint64_t offset = 0;
  std::memcpy(&offset, whole.data() + 12, 8);  // little-endian, as this machine is
  const std::string data = whole.substr(32, offset);
  const std::string header = whole.substr(32 + offset);
  WriteFile("header.raw", header);
  Shell("xz --format=raw --lzma2=dict=64KiB -c header.raw > header.lzma2");
  Shell("xz --format=raw --lzma1=dict=64KiB,lc=3,lp=0,pb=2 -c header.raw > header.lzma1");
  struct Case {
    const char* name;
    const char* packedFile;
    std::string coder;  // id and properties, as a folder of one coder holds them
    bool damage;
  };
  const Case cases[] = {
      {"lzma2.7z", "header.lzma2", std::string("\x21\x21\x01\x08", 4), false},
      {"lzma1.7z", "header.lzma1",
       std::string("\x23\x03\x01\x01\x05\x5D", 6) + std::string(4, '\xFF'), false},
      {"damaged.7z", "header.lzma2", std::string("\x21\x21\x01\x08", 4), true},
  };
  const Members plain = List7zMembers("plain.7z");
  ASSERT_TRUE(plain.readable) << plain.problem;
  for (const Case& c : cases) {
    std::string packed = ReadFile(c.packedFile);
    if (c.damage) packed[packed.size() / 2] ^= 0x55;
    const std::string encoded = std::string("\x17\x06", 2) + Num(offset) + Num(1) + "\x09" +
                                Num(packed.size()) + std::string("\x00\x07\x0B\x01\x00\x01", 6) +
                                c.coder + "\x0C" + Num(header.size()) + "\x0A\x01" +
                                Le32(Crc32Of(header)) + std::string("\x00\x00", 2);
    WriteFile(c.name, SevenZip(data + packed, encoded));
    const UniqueFd fd(open(c.name, O_RDONLY | O_CLOEXEC));
    const std::optional<Members> members = Read7zHeaders(fd.get());
    ASSERT_TRUE(members.has_value()) << c.name;
    EXPECT_EQ(members->readable, !c.damage) << c.name << ": " << members->problem;
    if (c.damage) continue;
    EXPECT_EQ(Rows(members->members), Rows(plain.members)) << c.name;
    EXPECT_EQ(Rows(members->members), Expected("")) << c.name;
  }
}

// Any byte of a small 7z changed, or the archive cut at any length: what the header reader
// tells is what 7zz tells (readable or not, the same rows), and it never crashes.
TEST_F(MembersTest, SevenZipEveryDamageAsSevenZipTellsIt) {
  for (const char* options : {"", "-mhc=off"}) {
    Shell(std::string("cd tree && 7zz a -bd -bso0 ") + options + " ../small.7z README.TXT void");
    const std::string whole = ReadFile("small.7z");
    std::vector<std::string> variants;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      std::string changed = whole;
      changed[at] = static_cast<char>(changed[at] ^ 0x21);
      variants.push_back(std::move(changed));
      variants.push_back(whole.substr(0, at));
    }
    int handled = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      WriteFile("variant.7z", variants[i]);
      std::optional<Members> headers;
      const Members listed = ListBoth("variant.7z", headers);
      if (!headers) continue;
      ++handled;
      const std::string what =
          std::string(options) + (i % 2 == 0 ? " byte " : " cut to ") + std::to_string(i / 2);
      EXPECT_EQ(headers->readable, listed.readable) << what << ": " << headers->problem;
      EXPECT_EQ(headers->readable, headers->problem.empty()) << what;
      if (headers->readable) {
        EXPECT_EQ(Rows(headers->members), Rows(listed.members)) << what;
      }
    }
    // Most of the damage is the reader's to tell, not 7zz's.
    EXPECT_GT(handled, static_cast<int>(variants.size() / 2)) << options;
    Shell("rm small.7z");
  }
}

// An upload cut short anywhere: in a member's data, in the central directory or the 7z
// headers, by its last byte alone. A copy with a byte changed in the headers too.
TEST_F(MembersTest, CutOrDamagedIsNotReadable) {
  for (const Made& made : kMade) {
    Shell(std::string("cd tree && ") + made.command);
    const std::string whole = ReadFile(made.name);
    ASSERT_GT(whole.size(), 1000u);
    for (std::size_t keep :
         {std::size_t{0}, std::size_t{10}, std::size_t{100}, whole.size() / 2, whole.size() - 150,
          whole.size() - 60, whole.size() - 23, whole.size() - 1}) {
      const std::string cut = std::string("cut-") + made.name;
      WriteFile(cut, whole.substr(0, keep));
      const Members members = Read(made.type, cut);
      EXPECT_FALSE(members.readable) << made.name << " cut to " << keep << " bytes";
      EXPECT_FALSE(members.problem.empty()) << made.name << " cut to " << keep << " bytes";
    }
    // A central directory entry's signature or a 7z header changed is damage too.
    std::string changed = whole;
    changed[made.type == ArchiveType::kZip ? whole.find("PK\x01\x02") + 1 : whole.size() - 40] ^=
        0x5A;
    WriteFile(std::string("bad-") + made.name, changed);
    EXPECT_FALSE(Read(made.type, std::string("bad-") + made.name).readable) << made.name;
  }
}

// Pieced together: a stretch of member data gone, the central directory whole and found
// where the end record says. Each member's data must still lie in the file, the last one's
// too, which no local header after it tells.
TEST_F(MembersTest, ZipMissingMemberDataIsNotReadable) {
  const struct Case {
    const char* what;
    const char* command;  // run in tree/: the noise stored, so its data is found in the zip
  } cases[] = {
      {"a member others follow", "zip -q -r -0 ../pieced.zip ."},
      {"the last member", "zip -q -0 ../pieced.zip README.TXT empty sub/deeper/noise.bin"},
  };
  for (const Case& c : cases) {
    fs::remove("pieced.zip");
    Shell(std::string("cd tree && ") + c.command);
    std::string bytes = ReadFile("pieced.zip");
    const std::size_t data = bytes.find(Noise(150000, 7).substr(1000, 64));
    ASSERT_NE(data, std::string::npos) << c.what;
    bytes.erase(data, 4096);
    const std::size_t end = bytes.rfind("PK\x05\x06");
    std::uint32_t offset = 0;
    std::memcpy(&offset, bytes.data() + end + 16, 4);  // little-endian, as this machine is
    offset -= 4096;
    std::memcpy(bytes.data() + end + 16, &offset, 4);
    WriteFile("pieced.zip", bytes);
    const Members members = Read(ArchiveType::kZip, "pieced.zip");
    EXPECT_FALSE(members.readable) << c.what;
    EXPECT_FALSE(members.problem.empty()) << c.what;
  }
}

TEST_F(MembersTest, EncryptedSaysSo) {
  struct Case {
    const char* name;
    ArchiveType type;
    const char* command;
    bool readable;
  };
  const Case cases[] = {
      {"secret.zip", ArchiveType::kZip, "zip -q -r -P secret ../secret.zip .", true},
      {"secret.7z", ArchiveType::k7z, "7zz a -bd -bso0 -psecret ../secret.7z .", true},
      // Encrypted headers: nothing can be listed without the password, and 7zz must not ask.
      {"headers.7z", ArchiveType::k7z, "7zz a -bd -bso0 -psecret -mhe=on ../headers.7z .", false},
  };
  for (const Case& c : cases) {
    Shell(std::string("cd tree && ") + c.command);
    const Members members = Read(c.type, c.name);
    EXPECT_TRUE(members.encrypted) << c.name;
    EXPECT_EQ(members.readable, c.readable) << c.name << ": " << members.problem;
    if (c.readable) {
      EXPECT_EQ(Rows(members.members).size(), Expected("").size()) << c.name;
    }
    // Encrypted data is read from the headers; encrypted headers are 7zz's to tell.
    if (c.type == ArchiveType::k7z) {
      std::optional<Members> headers;
      const Members listed = ListBoth(c.name, headers);
      EXPECT_EQ(headers.has_value(), c.readable) << c.name;
      EXPECT_EQ(listed.readable, c.readable) << c.name;
      EXPECT_TRUE(listed.encrypted) << c.name;
      if (headers) {
        EXPECT_EQ(Rows(headers->members), Rows(listed.members)) << c.name;
      }
    }
  }
}

// What holds no such archive, or is no plain file, is never readable.
TEST_F(MembersTest, NoArchiveIsNotReadable) {
  WriteFile("text.zip", "Just a text file named like an archive.\r\n");
  WriteFile("empty.7z", "");
  Shell("cd tree && zip -q -r ../real.zip .");
  fs::create_symlink("real.zip", "link.zip");
  fs::create_directory("folder.zip");
  Shell("mkfifo fifo.zip");
  struct Case {
    const char* name;
    ArchiveType type;
  };
  const Case cases[] = {
      {"text.zip", ArchiveType::kZip},  {"text.zip", ArchiveType::k7z},
      {"empty.7z", ArchiveType::k7z},   {"real.zip", ArchiveType::k7z},
      {"link.zip", ArchiveType::kZip},  {"folder.zip", ArchiveType::kZip},
      {"fifo.zip", ArchiveType::kZip},  {"missing.zip", ArchiveType::kZip},
      {"real.zip", ArchiveType::kNone}, {"text.zip", ArchiveType::kTar},
  };
  for (const Case& c : cases) {
    const Members members = Read(c.type, c.name);
    EXPECT_FALSE(members.readable) << c.name << " as " << TypeName(c.type);
    EXPECT_FALSE(members.problem.empty()) << c.name << " as " << TypeName(c.type);
  }
}

// The zip's own end records: an empty zip is one, a comment may hold the signature, a split
// zip's last part is no whole archive, bytes after the end are no zip's.
TEST_F(MembersTest, ZipEndRecords) {
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  WriteFile("empty.zip", empty);
  Shell(
      "cd tree && zip -q -r ../commented.zip . && echo 'see PK\005\006 here' | zip -q -z "
      "../commented.zip");
  Shell("cd tree && zip -q -r -s 64k ../split.zip .");
  Shell("cp commented.zip trailing.zip && echo trailing >> trailing.zip");
  struct Case {
    const char* name;
    bool readable;
    std::size_t members;
    const char* problem;
  };
  const Case cases[] = {
      {"empty.zip", true, 0, ""},
      {"commented.zip", true, Expected("/").size(), ""},
      {"split.zip", false, 0, "split"},
      {"trailing.zip", false, 0, "end"},
  };
  for (const Case& c : cases) {
    const Members members = Read(ArchiveType::kZip, c.name);
    EXPECT_EQ(members.readable, c.readable) << c.name << ": " << members.problem;
    EXPECT_EQ(members.members.size(), c.members) << c.name;
    EXPECT_NE(members.problem.find(c.problem), std::string::npos)
        << c.name << ": " << members.problem;
  }
}

// A 7z named like a zip is still read as a 7z: 7zz does not go by the name here.
TEST_F(MembersTest, SevenZipUnderAZipName) {
  Shell("cd tree && 7zz a -bd -bso0 ../GAME.7z . && mv ../GAME.7z ../GAME.ZIP");
  const Members members = Read(ArchiveType::k7z, "GAME.ZIP");
  EXPECT_TRUE(members.readable) << members.problem;
  EXPECT_EQ(Rows(members.members), Expected(""));
}

TEST_F(MembersTest, TenThousandMembersQuickly) {
  constexpr int kCount = 10004;
  fs::create_directories("many/d");
  std::vector<Row> expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string name = "d/F" + std::to_string(i) + ".TXT";
    const std::string bytes = std::to_string(i * 7) + "\n";
    WriteFile("many/" + name, bytes);
    expected.emplace_back(name, bytes.size(), Crc32Of(bytes), false);
  }
  Shell("cd many && zip -q -r ../many.zip d && 7zz a -bd -bso0 ../many.7z d");
  for (const auto& [name, type, folderEnd] :
       {std::tuple{"many.zip", ArchiveType::kZip, "d/"}, {"many.7z", ArchiveType::k7z, "d"}}) {
    const auto start = std::chrono::steady_clock::now();
    const Members members = Read(type, name);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << name << ": " << members.members.size() << " members listed in " << seconds
              << " s\n";
    ASSERT_TRUE(members.readable) << members.problem;
    std::vector<Row> rows = expected;
    rows.emplace_back(folderEnd, 0, 0, true);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(Rows(members.members), rows) << name;
    EXPECT_LT(seconds, 2.0) << name;
    if (type == ArchiveType::k7z) {
      EXPECT_EQ(Rows(List7zMembers(name).members), rows) << name;
    }
  }
}

// Formats without a stored CRC: path and size through libarchive; cut short is unreadable.
TEST_F(MembersTest, TarThroughLibarchive) {
  Shell("cd tree && tar -cf ../t.tar README.TXT sub && gzip -c ../t.tar > ../t.tgz");
  for (const char* name : {"t.tar", "t.tgz"}) {
    const Members members = Read(ArchiveType::kTar, name);
    EXPECT_TRUE(members.readable) << name << ": " << members.problem;
    EXPECT_EQ(members.crcKind, CrcKind::kNone);
    std::map<std::string, std::uint64_t> sizes;
    for (const Member& m : members.members) sizes[m.path] = m.size;
    EXPECT_EQ(sizes["README.TXT"], 10u) << name;
    EXPECT_EQ(sizes["sub/deeper/noise.bin"], 150000u) << name;
    EXPECT_TRUE(sizes.contains("sub/")) << name;
  }
  const std::string whole = ReadFile("t.tar");
  WriteFile("cut.tar", whole.substr(0, 60000));
  EXPECT_FALSE(Read(ArchiveType::kTar, "cut.tar").readable);
}

TEST(ContentFactsTest, CrcsAndSizes) {
  EXPECT_EQ(Crc16("123456789"), 0xBB3D);  // the 16-bit CRC's check value
  EXPECT_EQ(Crc16(""), 0);
  EXPECT_EQ(Crc16("56789", Crc16("1234")), 0xBB3D);  // carried on from a part
  ScratchDirectory scratch;
  const std::string big = Noise(300000, 3);  // more than one read's chunk
  struct Case {
    std::string bytes;
    ContentFacts facts;
  };
  const Case cases[] = {
      {"123456789", {9, 0xCBF43926, 0xBB3D}},
      {"", {0, 0, 0}},
      {big, {big.size(), Crc32Of(big), Crc16(big)}},
  };
  for (const Case& c : cases) {
    WriteFile("ad.txt", c.bytes);
    const std::optional<ContentFacts> facts = FileFacts("ad.txt");
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(*facts, c.facts) << c.bytes.size() << " bytes";
  }
  EXPECT_FALSE(FileFacts("missing.txt").has_value());
  fs::create_directory("folder");
  EXPECT_FALSE(FileFacts("folder").has_value());
}

TEST(ContentFactsTest, HoldsContentByTheStoredCrc) {
  const ContentFacts ad{9, 0xCBF43926, 0xBB3D};
  struct Case {
    Member member;
    CrcKind kind;
    bool holds;
  };
  const Case cases[] = {
      {{"NEST.TXT", 9, 0xCBF43926, false}, CrcKind::kCrc32, true},
      {{"NEST.TXT", 9, 0xBB3D, false}, CrcKind::kCrc16, true},
      {{"NEST.TXT", 9, 0xBB3D, false}, CrcKind::kCrc32, false},
      {{"NEST.TXT", 10, 0xCBF43926, false}, CrcKind::kCrc32, false},
      {{"NEST.TXT", 9, 0xCBF43927, false}, CrcKind::kCrc32, false},
      // No stored CRC: the size alone cannot tell an uploader's file from the ad.
      {{"NEST.TXT", 9, 0, false}, CrcKind::kNone, false},
      {{"NEST.TXT/", 9, 0xCBF43926, true}, CrcKind::kCrc32, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsContent(c.member, c.kind, ad), c.holds)
        << c.member.path << " " << c.member.size << " " << std::hex << c.member.crc;
  }
}

// What 7zz says when it rewrites a solid block whose packed data is damaged: damage, not an
// archiver's failure; other words, and other types, tell none.
TEST_F(MembersTest, SevenZipDamageToldByItsDelete) {
  Shell("cd tree && 7zz a -bd -bso0 ../solid.7z .");
  std::string bytes = ReadFile("solid.7z");
  for (std::size_t i = 1000; i < 1100; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
  WriteFile("bad.7z", bytes);
  ASSERT_TRUE(Read(ArchiveType::k7z, "bad.7z").readable);
  ASSERT_NE(std::system("7zz d -bd bad.7z README.TXT >/dev/null 2>said.txt"), 0);
  const std::string said = ReadFile("said.txt");
  EXPECT_NE(DamageTold(ArchiveType::k7z, said).find("its packed data is damaged"),
            std::string::npos)
      << said;
  EXPECT_EQ(DamageTold(ArchiveType::kZip, said), "");
  EXPECT_EQ(DamageTold(ArchiveType::k7z, "ERROR: No more files\n"), "");
}

// A zip made byte by byte, its members stored: each header's fields can be set apart from
// the other's, for what no archiver writes.
struct ZipHeader {
  std::uint16_t flags = 0;
  std::uint32_t crc = 0, packed = 0, size = 0;
  std::string name, extra;
};
struct ZipEntry {
  ZipHeader local, central;
  std::string data, descriptor;
  std::optional<std::uint32_t> offset;  // the central header's, where it is not the local's
};

std::string Le(std::uint64_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

ZipEntry Stored(const std::string& name, const std::string& data) {
  ZipEntry entry;
  entry.local.name = name;
  entry.local.crc = Crc32Of(data);
  entry.local.packed = entry.local.size = static_cast<std::uint32_t>(data.size());
  entry.central = entry.local;
  entry.data = data;
  return entry;
}

std::string ZipOf(const std::vector<ZipEntry>& entries) {
  std::string file, central;
  for (const ZipEntry& e : entries) {
    const std::uint64_t at = file.size();
    const auto fields = [](const ZipHeader& h) {
      return Le(h.flags, 2) + Le(0, 2) + Le(0, 4) + Le(h.crc, 4) + Le(h.packed, 4) + Le(h.size, 4) +
             Le(h.name.size(), 2) + Le(h.extra.size(), 2);
    };
    file += "PK\x03\x04" + Le(20, 2) + fields(e.local) + e.local.name + e.local.extra + e.data +
            e.descriptor;
    central += "PK\x01\x02" + Le(0x031E, 2) + Le(20, 2) + fields(e.central) + Le(0, 2) + Le(0, 2) +
               Le(0, 2) + Le(0, 4) + Le(e.offset.value_or(at), 4) + e.central.name +
               e.central.extra;
  }
  const std::uint64_t count = entries.size();
  return file + central + "PK\x05\x06" + Le(0, 4) + Le(count, 2) + Le(count, 2) +
         Le(central.size(), 4) + Le(file.size(), 4) + Le(0, 2);
}

// The Unicode Path field: version 1, the CRC of the raw name it stands for, the name.
std::string UnicodePath(const std::string& raw, const std::string& name) {
  return Le(0x7075, 2) + Le(5 + name.size(), 2) + "\x01" + Le(Crc32Of(raw), 4) + name;
}

std::string Zip64Sizes(std::uint64_t size, std::uint64_t packed) {
  return Le(0x0001, 2) + Le(16, 2) + Le(size, 8) + Le(packed, 8);
}

// Zips whose headers tell two stories, each told as damage; those that tell one are read
// whatever way they tell it (a data descriptor, zip64 fields, a Unicode name).
TEST(ZipHeadersTest, EveryMemberAsBothHeadersAndItsDataTellIt) {
  ScratchDirectory scratch;
  const std::string game = Noise(300, 3), junk = "junk\n";
  using Entries = std::vector<ZipEntry>;
  const auto two = [&] { return Entries{Stored("GAME.EXE", game), Stored("JUNK.TXT", junk)}; };
  struct Case {
    const char* what;
    Entries entries;
    const char* problem;                                          // "" where it reads
    std::vector<std::pair<std::string, std::string>> names = {};  // listed, raw
  };
  std::vector<Case> cases;
  cases.push_back({"two members", two(), ""});
  {
    Entries e = two();
    e[0].central.packed += 40;  // what zip's delete would copy: into JUNK.TXT's header
    cases.push_back({"a central size over the next member", e, "disagree on its CRC or sizes"});
    e[0].local.packed += 40;
    cases.push_back({"both sizes over the next member", e, "overlap"});
  }
  {
    Entries e = two();
    e[1].offset = 0;
    e[1].central = e[0].central;
    cases.push_back({"two entries of one local header", e, "overlap"});
    e = two();
    e[1].local.packed = e[1].central.packed += 4;
    cases.push_back({"data running into the central directory", e, "overlap"});
  }
  {
    Entries e = two();
    e[0].central.packed = e[0].central.size = 0xFFFFFFFF;
    e[0].central.extra = Zip64Sizes(game.size(), game.size());
    cases.push_back({"truthful zip64 fields", e, ""});
    e[0].central.extra = Zip64Sizes(game.size(), game.size() + 40);
    cases.push_back({"a zip64 field that lies about a size", e, "disagree on its CRC or sizes"});
    e[0].local.packed = e[0].local.size = 0xFFFFFFFF;
    e[0].local.extra = Zip64Sizes(game.size(), game.size() + 40);
    cases.push_back({"both zip64 fields lying", e, "overlap"});
  }
  {
    Entries e = two();
    e[0].local.name = "GAME.EXF";
    cases.push_back({"local and central names", e, "disagree on its name"});
    e = two();
    e[1].local.crc ^= 1;
    cases.push_back({"local and central CRCs", e, "disagree on its CRC"});
    e = two();
    e[1].local.size += 1;
    cases.push_back({"local and central sizes", e, "disagree on its CRC or sizes"});
    e = two();
    e[0].local.flags = 0x0800;
    cases.push_back({"local and central flags", e, "disagree on its flags"});
  }
  {
    // As `zip - FILE | cat` writes it: CRC and packed size zero in the local header.
    Entries e = two();
    for (ZipEntry& entry : e) {
      entry.local.flags = entry.central.flags = 0x0008;
      entry.local.crc = entry.local.packed = 0;
      entry.descriptor = "PK\x07\x08" + Le(entry.central.crc, 4) + Le(entry.central.packed, 4) +
                         Le(entry.central.size, 4);
    }
    cases.push_back({"streamed, each with a data descriptor", e, ""});
    e[0].descriptor = e[0].descriptor.substr(4);
    cases.push_back({"a data descriptor without its signature", e, ""});
    e[1].descriptor = "PK\x07\x08" + Le(e[1].central.crc, 4) + Le(e[1].central.packed, 8) +
                      Le(e[1].central.size, 8);
    cases.push_back({"a data descriptor of zip64 sizes", e, ""});
    Entries lying = e;
    lying[1].descriptor[5] ^= 1;
    cases.push_back({"a data descriptor that lies", lying, "data descriptor disagrees"});
    lying = e;
    lying[0].descriptor.clear();
    cases.push_back({"a data descriptor missing", lying, "data descriptor disagrees"});
    lying = e;
    lying[0].local.crc = e[0].central.crc ^ 1;
    cases.push_back({"streamed, its local CRC another", lying, "disagree on its CRC"});
  }
  {
    const std::string accented = "G\xC3\xA4me.exe";
    Entries e = two();
    e[0].local.extra = e[0].central.extra = UnicodePath("GAME.EXE", accented);
    cases.push_back({"a Unicode name", e, "", {{accented, "GAME.EXE"}, {"JUNK.TXT", ""}}});
    Entries other = e;
    other[0].local.extra.clear();
    cases.push_back({"a Unicode name in the central header alone",
                     other,
                     "",
                     {{accented, "GAME.EXE"}, {"JUNK.TXT", ""}}});
    other[0].local.extra = UnicodePath("GAME.EXE", "Other.exe");
    cases.push_back({"two Unicode names", other, "disagree on its name"});
    other = e;
    other[0].local.extra = other[0].central.extra = UnicodePath("GAME.EXF", accented);
    cases.push_back({"a Unicode name of another raw name, not taken",
                     other,
                     "",
                     {{"GAME.EXE", ""}, {"JUNK.TXT", ""}}});
    other = e;
    other[0].local.extra = other[0].central.extra = UnicodePath("GAME.EXE", "JUNK.TXT");
    cases.push_back({"a Unicode name that is another member's", other, "its two names disagree"});
    other = e;
    other.push_back(Stored("ZZ.TXT", "z"));
    other[2].local.extra = other[2].central.extra = UnicodePath("ZZ.TXT", "GAME.EXE");
    cases.push_back({"a Unicode name that is another's raw name", other, "its two names disagree"});
  }
  for (const Case& c : cases) {
    WriteFile("made.zip", ZipOf(c.entries));
    const Members members = ReadMembers(ArchiveType::kZip, "made.zip");
    const bool readable = *c.problem == '\0';
    EXPECT_EQ(members.readable, readable) << c.what << ": " << members.problem;
    EXPECT_NE(members.problem.find(c.problem), std::string::npos)
        << c.what << ": " << members.problem;
    EXPECT_FALSE(members.pastBound) << c.what;
    if (!readable) continue;
    EXPECT_EQ(members.members.size(), c.entries.size()) << c.what;
    if (members.members.empty()) continue;
    for (std::size_t i = 0; i < c.names.size() && i < members.members.size(); ++i) {
      EXPECT_EQ(members.members[i].path, c.names[i].first) << c.what;
      EXPECT_EQ(members.members[i].deleteName, c.names[i].second) << c.what;
    }
    EXPECT_EQ(members.members[0].size, game.size()) << c.what;
    EXPECT_EQ(members.members[0].crc, Crc32Of(game)) << c.what;
  }
}

// A listing holds no more members, and no more bytes of names, than its bounds allow: past
// them it is no listing, whatever the format, and a zip's entry count alone is enough.
TEST(ListingBoundsTest, TooManyMembersOrNamesIsNoListing) {
  ScratchDirectory scratch;
  std::vector<ZipEntry> five;
  for (int i = 0; i < 5; ++i) five.push_back(Stored("F" + std::to_string(i) + ".TXT", "x"));
  struct Case {
    const char* what;
    std::string file;
    ListingBounds bounds;
    bool pastBound;
  };
  const auto bounds = [](std::uint64_t members, std::uint64_t nameBytes) {
    ListingBounds b;
    b.members = members;
    b.nameBytes = nameBytes;
    return b;
  };
  const Case cases[] = {
      {"five members, five allowed", ZipOf(five), bounds(5, 30), false},
      {"five members, four allowed", ZipOf(five), bounds(4, 1000), true},
      {"25 bytes of names, 24 allowed", ZipOf(five), bounds(100, 24), true},
  };
  for (const Case& c : cases) {
    WriteFile("bound.zip", c.file);
    const Members members = ReadMembers(ArchiveType::kZip, "bound.zip", c.bounds);
    EXPECT_EQ(members.pastBound, c.pastBound) << c.what << ": " << members.problem;
    EXPECT_EQ(members.readable, !c.pastBound) << c.what << ": " << members.problem;
    if (c.pastBound) {
      EXPECT_NE(members.problem.find("too many members"), std::string::npos) << members.problem;
      EXPECT_TRUE(members.members.empty()) << c.what;
    }
  }
  // The other readers count the same way.
  fs::create_directories("five");
  for (int i = 0; i < 5; ++i) WriteFile("five/F" + std::to_string(i) + ".TXT", "x");
  Shell(
      "cd five && 7zz a -bd -bso0 ../five.7z . && tar cf ../five.tar F0.TXT F1.TXT F2.TXT "
      "F3.TXT F4.TXT");
  for (const auto& [name, type] :
       {std::pair{"five.7z", ArchiveType::k7z}, std::pair{"five.tar", ArchiveType::kTar}}) {
    EXPECT_TRUE(ReadMembers(type, name, bounds(5, 30)).readable) << name;
    const Members members = ReadMembers(type, name, bounds(4, 30));
    EXPECT_TRUE(members.pastBound && !members.readable) << name << ": " << members.problem;
    std::optional<Members> headers;
    if (type == ArchiveType::k7z) {
      EXPECT_TRUE(List7zMembers(name, bounds(4, 30)).pastBound) << "7zz's listing of " << name;
    }
  }
}

// A 7z header that claims to unpack to more than the bound's members could take is refused
// as too many before anything unpacks it, whatever its coder.
TEST(ListingBoundsTest, SevenZipHeaderBeyondTheBoundsIsRefusedUnread) {
  ScratchDirectory scratch;
  // An encoded header: one folder of one coder (LZMA, or AES, which is 7zz's to list), 100
  // packed bytes at 0, said to unpack to 3 GiB.
  for (const std::string& coder :
       {std::string("\x03\x03\x01\x01", 4), std::string("\x04\x06\xF1\x07\x01", 5)}) {
    const std::string header = std::string("\x17\x06\x00\x01\x09", 5) + Num(100) +
                               std::string("\x00\x07\x0B\x01\x00\x01", 6) + coder + "\x0C" +
                               Num(3ull << 30) + std::string("\x00\x00", 2);
    WriteFile("bomb.7z", SevenZip(std::string(100, '\0'), header));
    const UniqueFd fd(open("bomb.7z", O_RDONLY | O_CLOEXEC));
    const std::optional<Members> members = Read7zHeaders(fd.get());
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->pastBound) << members->problem;
    EXPECT_NE(members->problem.find("too many members"), std::string::npos) << members->problem;
  }
}

// 7zz runs as an archiver run does: stopped at the time limit with all it started, stopped
// once its listing passes the bound, and under the memory limit.
TEST(ListingBoundsTest, SevenZipListerRunsUnderTheLimits) {
  ScratchDirectory scratch;
  fs::create_directories("bin");
  const std::string path = std::getenv("PATH");
  setenv("PATH", ((scratch.path() / "bin").string() + ":" + path).c_str(), 1);
  struct Case {
    const char* what;
    const char* script;
    ChildLimits limits;
    const char* problem;
  };
  const Case cases[] = {
      {"a listing that never ends",
       "echo ----------; i=0; while :; do i=$((i+1)); printf 'Path = F%s\\nSize = 1\\n\\n' $i; "
       "done",
       {std::chrono::milliseconds(20000), 0},
       "too many members"},
      {"a listing that takes too long",
       "sleep 30 & echo $! > sleeper.pid; wait",
       {std::chrono::milliseconds(300), 0},
       "time limit of 0 s"},
#ifndef __SANITIZE_ADDRESS__  // a sanitized batch sets no data limit: its shadow would pass it
      {"a listing that takes too much memory",
       "exec perl -e '$x = \"x\" x (512 << 20); print \"----------\\n\"'",
       {std::chrono::milliseconds(20000), 64u << 20},
       "short of memory under the limit of 64 MiB"},
#endif
  };
  for (const Case& c : cases) {
    WriteFile("bin/7zz", std::string("#!/bin/sh\n") + c.script + "\n");
    fs::permissions("bin/7zz", fs::perms::owner_all);
    ListingBounds bounds;
    bounds.members = 1000;
    bounds.lister = c.limits;
    const auto start = std::chrono::steady_clock::now();
    const Members members = List7zMembers("x.7z", bounds);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(members.pastBound) << c.what << ": " << members.problem;
    EXPECT_NE(members.problem.find(c.problem), std::string::npos)
        << c.what << ": " << members.problem;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
  }
  setenv("PATH", path.c_str(), 1);
  // What the lister started went with it: its group was ended.
  const std::string sleeper = "/proc/" + std::to_string(std::stoi(ReadFile("sleeper.pid")));
  // Ended, or a zombie left for a parent that does not reap.
  const auto running = [&] {
    const std::string stat = fs::exists(sleeper) ? ReadFile(sleeper + "/stat") : "";
    return !stat.empty() && stat.find(") Z") == std::string::npos;
  };
  for (int i = 0; i < 100 && running(); ++i) usleep(10000);
  EXPECT_FALSE(running()) << "the sleep 7zz started is still running";
}

}  // namespace
}  // namespace hawklet::archive
