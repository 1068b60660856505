// The members of arj, lha and arc archives read from their own headers: made by the real
// archivers, compared whole (path, size, CRC) with what went in and with the archivers' own
// listings; every cut copy and damaged header is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "arj_lha_arc_archives.h"

namespace hawklet::archive {
namespace {

using hawklet::testing::ReadFile;
using hawklet::testing::WriteFile;
using testing::AddOneByOne;
using testing::KeyOf;
using testing::Keys;
using testing::MemberKey;
using testing::ReadFromHeaders;
using testing::Sh;

// Known content: text, an empty file, bytes that pack well and bytes that do not.
std::string Numbers() {
  std::string text;
  for (int i = 1; i <= 3000; ++i) text += std::to_string(i) + "\n";
  return text;
}
std::string Noise() {
  std::string bytes;
  unsigned state = 12345;
  for (int i = 0; i < 5000; ++i) {
    state = state * 1103515245 + 12345;
    bytes += static_cast<char>(state >> 16);
  }
  return bytes;
}

using Files = std::vector<std::pair<std::string, std::string>>;

const Files& TreeFiles() {
  static const Files files = {{"README.TXT", "hello world\n"}, {"EMPTY.TXT", ""},
                              {"DOCS/JUNK.TXT", "junk\n"},     {"DOCS/NUMS.TXT", Numbers()},
                              {"DOCS/sub/rand.bin", Noise()},  {"low case.txt", "lower\n"}};
  return files;
}

std::vector<MemberKey> Expected(const Files& files, CrcKind kind,
                                const std::vector<std::string>& folders = {}) {
  std::vector<MemberKey> keys;
  for (const auto& [path, bytes] : files) keys.push_back(KeyOf(path, bytes, kind));
  for (const std::string& folder : folders) keys.emplace_back(folder, 0, 0, true);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void WriteTree(const Files& files) {
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? "."
                                            : std::filesystem::path(path).parent_path());
    WriteFile(path, bytes);
  }
}

// Every copy cut short, at each length from one byte less than the whole down to 0, is
// refused. One copy is cut shorter a byte at a time rather than each length written anew.
void ExpectEveryCutRefused(ArchiveType type, const std::string& archive) {
  const std::string whole = ReadFile(archive);
  WriteFile("cut", whole);
  for (std::size_t length = whole.size(); length-- > 0;) {
    ASSERT_EQ(truncate("cut", static_cast<off_t>(length)), 0);
    const Members members = ReadFromHeaders(type, "cut");
    EXPECT_FALSE(members.readable) << archive << " cut to " << length << " bytes";
    if (members.readable) return;
    EXPECT_FALSE(members.problem.empty());
  }
}

class ArjLhaArcMembersTest : public ::testing::Test {
 protected:
  hawklet::testing::ScratchDirectory scratch;
};

TEST_F(ArjLhaArcMembersTest, ArjMembersAreWhatWentIn) {
  AddOneByOne("arj a -y", "t.arj", TreeFiles(), "-- ");
  const Members members = ReadFromHeaders(ArchiveType::kArj, "t.arj");
  ASSERT_TRUE(members.readable) << members.problem;
  EXPECT_EQ(members.crcKind, CrcKind::kCrc32);
  EXPECT_FALSE(members.encrypted);
  EXPECT_EQ(Keys(members.members), Expected(TreeFiles(), CrcKind::kCrc32));
  // arj's own listing: each path with its original and compressed sizes.
  Sh("arj v t.arj > listing");
  std::istringstream listing(ReadFile("listing"));
  std::vector<std::string> paths;
  for (std::string line; std::getline(listing, line);) {
    if (line.size() > 5 && line[3] == ')' && line[4] == ' ') paths.push_back(line.substr(5));
  }
  std::vector<std::string> read;
  for (const Member& m : members.members) read.push_back(m.path);
  EXPECT_EQ(read, paths);
  ExpectEveryCutRefused(ArchiveType::kArj, "t.arj");
}

TEST_F(ArjLhaArcMembersTest, ArjSecretsVolumesAndDamage) {
  WriteFile("NOISE.BIN", Noise() + Noise() + Noise() + Noise() + Noise() + Noise());
  WriteFile("PLAIN.TXT", "plain\n");
  ASSERT_EQ(Sh("arj a -y -gsecret locked.arj NOISE.BIN >/dev/null"), 0);
  EXPECT_TRUE(ReadFromHeaders(ArchiveType::kArj, "locked.arj").encrypted);
  // Volumes of 10 KB: the first, a middle one and the last are each a part of a set.
  ASSERT_EQ(Sh("arj a -y -v10k -m0 set.arj NOISE.BIN >/dev/null"), 0);
  for (const char* part : {"set.arj", "set.a01", "set.a02"}) {
    ASSERT_TRUE(hawklet::testing::Exists(part)) << part;
    const Members members = ReadFromHeaders(ArchiveType::kArj, part);
    EXPECT_FALSE(members.readable) << part;
    EXPECT_EQ(members.problem, "a part of a multi-volume set") << part;
  }
  // A byte changed in a header, in the name or in a size, fails the header's CRC.
  ASSERT_EQ(Sh("arj a -y one.arj PLAIN.TXT >/dev/null"), 0);
  const std::string whole = ReadFile("one.arj");
  const auto at = whole.rfind("PLAIN.TXT");
  ASSERT_NE(at, std::string::npos);
  for (std::size_t offset : {at, at - 20}) {
    std::string damaged = whole;
    damaged[offset] ^= 0x20;
    WriteFile("damaged.arj", damaged);
    EXPECT_FALSE(ReadFromHeaders(ArchiveType::kArj, "damaged.arj").readable) << offset;
  }
  EXPECT_TRUE(ReadFromHeaders(ArchiveType::kArj, "one.arj").readable);
  WriteFile("not.arj", "plain text, no archive");
  EXPECT_FALSE(ReadFromHeaders(ArchiveType::kArj, "not.arj").readable);
}

// jlha writes level 2 headers unless told otherwise; each level keeps folders its own way
// (0 and 1 with '\' in the name, 2 in a directory header with 0xFF between folders). A test a
// level, given as lha's add command for it.
class LhaMembersTest : public ArjLhaArcMembersTest,
                       public ::testing::WithParamInterface<const char*> {};

TEST_P(LhaMembersTest, AreWhatWentIn) {
  const std::string command = GetParam();
  WriteTree(TreeFiles());
  const std::vector<std::string> folders = {"DOCS", "DOCS/sub"};
  ASSERT_EQ(Sh("lha " + command + "q t.lzh README.TXT EMPTY.TXT DOCS 'low case.txt' >/dev/null"),
            0);
  const std::string whole = ReadFile("t.lzh");
  const char level = static_cast<char>(command == "a" ? 2 : command[1] - '0');
  ASSERT_EQ(whole[20], level);
  const Members members = ReadFromHeaders(ArchiveType::kLha, "t.lzh");
  ASSERT_TRUE(members.readable) << members.problem;
  EXPECT_EQ(members.crcKind, CrcKind::kCrc16);
  EXPECT_EQ(Keys(members.members), Expected(TreeFiles(), CrcKind::kCrc16, folders));
  // lha's own listing shows the same CRCs, in hex, beside each path.
  Sh("lha v t.lzh > listing");
  const std::string listing = ReadFile("listing");
  for (const Member& m : members.members) {
    if (m.directory) continue;
    char crc[8];
    snprintf(crc, sizeof crc, "%04x", m.crc);
    EXPECT_NE(listing.find(std::string(crc) + " "), std::string::npos) << m.path;
  }
  ExpectEveryCutRefused(ArchiveType::kLha, "t.lzh");
  // A byte changed in the first header fails its checksum or its CRC.
  std::string damaged = whole;
  damaged[24] ^= 0x01;
  WriteFile("damaged.lzh", damaged);
  EXPECT_FALSE(ReadFromHeaders(ArchiveType::kLha, "damaged.lzh").readable);
}

INSTANTIATE_TEST_SUITE_P(EachLevel, LhaMembersTest, ::testing::Values("a", "a0", "a1", "a2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("Command_") + info.param;
                         });

TEST_F(ArjLhaArcMembersTest, ArcMembersAreWhatWentIn) {
  const Files files = {{"README.TXT", "hello world\n"}, {"EMPTY.TXT", ""},
                       {"NUMS.TXT", Numbers()},         {"RAND.BIN", Noise()},
                       {"junk.txt", "lower\n"},         {"sp ace", "blank\n"}};
  AddOneByOne("arc a", "t.arc", files);
  const Members members = ReadFromHeaders(ArchiveType::kArc, "t.arc");
  ASSERT_TRUE(members.readable) << members.problem;
  EXPECT_EQ(members.crcKind, CrcKind::kCrc16);
  EXPECT_EQ(Keys(members.members), Expected(files, CrcKind::kCrc16));
  // arc's own listing: name, length, ..., CRC in hex at the end of each line.
  Sh("arc v t.arc > listing");
  const std::string listing = ReadFile("listing");
  for (const Member& m : members.members) {
    char crc[8];
    snprintf(crc, sizeof crc, "%04x", m.crc);
    EXPECT_NE(listing.find(std::string(crc) + "\n"), std::string::npos) << m.path;
  }
  ExpectEveryCutRefused(ArchiveType::kArc, "t.arc");
}

}  // namespace
}  // namespace hawklet::archive
