// Types by content and by name, and what a name on the command line or in a walk turns into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "batch/archive_type.h"
#include "batch/candidates.h"
#include "batch/listing.h"
#include "support.h"

namespace hawklet::batch {
namespace {

using hawklet::testing::WriteFile;

TEST(ArchiveTypeTest, Signatures) {
  struct Case {
    std::string head;
    ArchiveType type;
  };
  const std::string arcHead = std::string("\x1a\x08", 2) + "A.TXT" + std::string(40, '\0');
  const std::string lhaHead = std::string("\x22\x1b", 2) + "-lh5-" + std::string(30, 'x');
  const Case cases[] = {
      {std::string("PK\x03\x04", 4) + "rest", ArchiveType::kZip},
      {std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), ArchiveType::k7z},
      {std::string("\x60\xEA\x2a\x00", 4) + std::string(40, 'x'), ArchiveType::kArj},
      {lhaHead, ArchiveType::kLha},
      {arcHead, ArchiveType::kArc},
      {std::string("\x1a\x00", 2) + std::string(40, '\0'), ArchiveType::kNone},  // end marker
      {std::string("Rar!\x1A\x07\x00", 7), ArchiveType::kRar},
      {"MSCF\0\0\0\0", ArchiveType::kCab},
      {"Just a text file named like an archive.\r\n", ArchiveType::kNone},
      {"", ArchiveType::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeFromSignature(c.head), c.type) << "head of " << c.head.size() << " bytes";
  }
}

TEST(ArchiveTypeTest, MimeTypesAndNames) {
  EXPECT_EQ(TypeFromMime("application/zip"), ArchiveType::kZip);
  EXPECT_EQ(TypeFromMime("application/x-arj; charset=binary"), ArchiveType::kArj);
  EXPECT_EQ(TypeFromMime("application/x-lzh-compressed"), ArchiveType::kLha);
  // A word processor file is a zip inside, but no archive of a board's.
  EXPECT_EQ(TypeFromMime("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
            ArchiveType::kNone);
  EXPECT_EQ(TypeFromName("GAME.ZIP"), ArchiveType::kZip);
  EXPECT_EQ(TypeFromName("dir.zip/FILES.BBS"), ArchiveType::kNone);
  EXPECT_EQ(TypeFromName("Game.Lzh"), ArchiveType::kLha);
  EXPECT_EQ(TypeFromName("DISK.A01"), ArchiveType::kArj);
  EXPECT_EQ(TypeFromName("DESCRIPT.ION"), ArchiveType::kNone);
  EXPECT_EQ(TypeFromName("noextension"), ArchiveType::kNone);
}

// arj and arc are read from their own headers: every member named, a cut archive unreadable.
TEST(ListingTest, ArcHeaders) {
  hawklet::testing::ScratchDirectory scratch;
  // As arc 5.21 writes A.TXT ("hi\n") and JUNK.TXT ("junk\n"), both stored (method 2).
  const std::string member1 = std::string(
                                  "\x1a\x02"
                                  "A.TXT\0\0\0\0\0\0\0\0",
                                  15) +
                              std::string("\x03\0\0\0\x96\x5d\x12\x98\x2f\x8b\x03\0\0\0", 14) +
                              "hi\n";
  const std::string member2 = std::string(
                                  "\x1a\x02"
                                  "JUNK.TXT\0\0\0\0\0",
                                  15) +
                              std::string("\x05\0\0\0\x96\x5d\x98\x99\xcc\xef\x05\0\0\0", 14) +
                              "junk\n";
  WriteFile("T.ARC", member1 + member2 + std::string("\x1a\0", 2));
  const Listing listing = ListArcArchive("T.ARC");
  ASSERT_TRUE(listing.readable) << listing.problem;
  EXPECT_EQ(listing.names, (std::vector<std::string>{"A.TXT", "JUNK.TXT"}));
  EXPECT_EQ(CountNamed(listing, {"junk.txt"}), 1);
  EXPECT_EQ(FirstMatching(listing, {"*.TXT"}), "A.TXT");
  for (std::size_t cut : {std::size_t{1}, member1.size() - 1, member1.size() + 20}) {
    WriteFile("CUT.ARC", (member1 + member2).substr(0, cut));
    EXPECT_FALSE(ListArcArchive("CUT.ARC").readable) << cut;
  }
  WriteFile("NOT.ARJ", "no header");
  EXPECT_FALSE(ListArjArchive("NOT.ARJ").readable);
}

class ClassifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories("area/sub");
    std::filesystem::create_directories("outside");
    WriteFile("area/REAL.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    area.roots.push_back(std::filesystem::canonical("area").string());
  }
  Classification Of(const std::string& path, bool named) {
    return Classify(path, named, area, detector);
  }
  hawklet::testing::ScratchDirectory scratch;
  Area area;
  TypeDetector detector;
};

TEST_F(ClassifyTest, WhatIsNeverHandedToAnArchiver) {
  WriteFile("area/BAD.ZIP", "text, not an archive\n");
  WriteFile("area/FILES.BBS", "GAME.ZIP  A game\n");
  WriteFile("area/EMPTY.ZIP", "");
  WriteFile("outside/SECRET.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  symlink("../outside/SECRET.ZIP", "area/LINK.ZIP");
  symlink("REAL.ZIP", "area/INSIDE.ZIP");
  symlink("nowhere", "area/DANGLING.ZIP");
  mkfifo("area/PIPE.ZIP", 0644);
  struct Case {
    std::string path;
    bool named;
    std::optional<VerdictKind> verdict;  // nullopt: handed over as a zip
  };
  const Case cases[] = {
      {"area/REAL.ZIP", true, std::nullopt},
      {"area/INSIDE.ZIP", false, std::nullopt},
      {"area/BAD.ZIP", false, VerdictKind::kNotArchive},  // its name claims an archive
      {"area/FILES.BBS", false, VerdictKind::kPassedOver},
      {"area/FILES.BBS", true, VerdictKind::kNotArchive},  // named: the user meant it
      {"area/EMPTY.ZIP", false, VerdictKind::kNotArchive},
      {"area/LINK.ZIP", false, VerdictKind::kNotArchive},
      {"area/DANGLING.ZIP", false, VerdictKind::kNotArchive},
      {"area/PIPE.ZIP", false, VerdictKind::kNotArchive},
      {"area/sub", true, VerdictKind::kNotArchive},
      {"area/MISSING.ZIP", true, VerdictKind::kNotArchive},
  };
  for (const Case& c : cases) {
    const Classification file = Of(c.path, c.named);
    if (!c.verdict) {
      EXPECT_FALSE(file.verdict) << c.path << ": " << DescribeVerdict(*file.verdict);
      EXPECT_EQ(file.type, ArchiveType::kZip) << c.path;
    } else {
      ASSERT_TRUE(file.verdict) << c.path;
      EXPECT_EQ(file.verdict->kind, *c.verdict) << c.path << ": " << file.verdict->detail;
    }
  }
  EXPECT_EQ(Of("area/INSIDE.ZIP", false).realPath,
            std::filesystem::canonical("area/REAL.ZIP").string());
  EXPECT_NE(Of("area/LINK.ZIP", false).verdict->detail.find("out of the area"), std::string::npos);
  // Where a link leads is known even while its archive is being replaced.
  const std::string real = std::filesystem::canonical("area/REAL.ZIP").string();
  std::filesystem::rename("area/REAL.ZIP", "REAL.KEEP");
  EXPECT_EQ(LeadsTo("area/INSIDE.ZIP"), real);
  EXPECT_EQ(LeadsTo("area/REAL.ZIP"), real);
  std::filesystem::rename("REAL.KEEP", "area/REAL.ZIP");
}

TEST_F(ClassifyTest, WalkAndStandardInput) {
  WriteFile("area/sub/b.zip", "x");
  symlink("../../outside", "area/sub/linked");
  NameList names;
  Area walked;
  std::vector<std::string> unreadable;
  AddPath("area", true, names, walked, unreadable);
  std::vector<std::string> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    found.push_back(std::string(names.Name(i)));
    EXPECT_FALSE(names.Named(i));
  }
  std::sort(found.begin(), found.end());
  // The linked directory is reported as the link, never walked into.
  EXPECT_EQ(found,
            (std::vector<std::string>{"area/REAL.ZIP", "area/sub/b.zip", "area/sub/linked"}));
  ASSERT_EQ(walked.roots.size(), 1u);

  const char list[] = "a b.zip\0-dash.zip\0\0\xC3\xA9t\xC3\xA9.zip\0";
  WriteFile("names", std::string(list, sizeof list - 1));
  NameList read;
  const int fd = open("names", O_RDONLY);
  ReadNames(fd, true, read);
  close(fd);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.Name(0), "a b.zip");
  EXPECT_EQ(read.Name(1), "-dash.zip");
  EXPECT_EQ(read.Name(2), "\xC3\xA9t\xC3\xA9.zip");
  EXPECT_TRUE(read.Named(2));
}

}  // namespace
}  // namespace hawklet::batch
