// Types by content and by name, and what a name on the command line or in a walk turns into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "archive/archive_type.h"
#include "archive/members.h"
#include "batch/archive_job.h"
#include "batch/candidates.h"
#include "batch/permission_bits.h"
#include "support.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::CanList;
using archive::IsZipBasedDocument;
using archive::Member;
using archive::ReadMembers;
using archive::TypeDetector;
using archive::TypeFromMime;
using archive::TypeFromName;
using archive::TypeName;
using archive::TypeNamed;

namespace {

using hawklet::testing::WriteFile;

// Each type's facts come from its one row: its folder's name names it again, its extensions
// claim it, and the name of its private copy has the extension its archiver gives.
TEST(ArchiveTypeTest, OneRowAType) {
  struct Case {
    ArchiveType type;
    const char* name;
    bool listable;
    // The extension here need not be the type's name: lha gives a.lzh.
    const char* privateName;
    std::vector<const char*> claimedBy;
  };
  const std::vector<Case> cases = {
      {ArchiveType::kZip, "zip", true, "a.zip", {"A.ZIP"}},
      {ArchiveType::k7z, "7z", true, "a.7z", {"a.7Z"}},
      {ArchiveType::kArj, "arj", true, "a.arj", {"A.ARJ", "A.A07"}},
      {ArchiveType::kLha, "lha", true, "a.lzh", {"A.LZH", "a.lha"}},
      {ArchiveType::kRar, "rar", true, "a.rar", {"A.RAR"}},
      {ArchiveType::kArc, "arc", true, "a.arc", {"A.ARC", "A.ARK"}},
      {ArchiveType::kCab, "cab", true, "a.cab", {"A.CAB"}},
      {ArchiveType::kZoo, "zoo", false, "a.zoo", {"A.ZOO"}},
      {ArchiveType::kAce, "ace", false, "a.ace", {"A.ACE"}},
      {ArchiveType::kTar, "tar", true, "a.tar", {"a.tar", "a.TGZ", "a.tar.xz"}},
  };
  // kCount counts kNone too, so the ten rows plus one must equal it. A type added to the enum
  // without a row here stops the test at this line.
  ASSERT_EQ(cases.size() + 1, static_cast<std::size_t>(ArchiveType::kCount));  // and kNone
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(TypeName(c.type), c.name);
    // The way back from TypeName: the folder name alone must give the same type again.
    EXPECT_EQ(TypeNamed(c.name), c.type);
    EXPECT_EQ(CanList(c.type), c.listable);
    EXPECT_EQ(PrivateName(c.type), c.privateName);
    for (const char* name : c.claimedBy) EXPECT_EQ(TypeFromName(name), c.type) << name;
  }
  // The name of kNone is an empty string and not a null pointer; EXPECT_STREQ would tell the two
  // apart.
  EXPECT_STREQ(TypeName(ArchiveType::kNone), "");
  EXPECT_FALSE(CanList(ArchiveType::kNone));
  // TypeNamed takes the exact folder name only: no upper case, no extension such as lzh for lha,
  // and no compound such as tar.gz.
  for (const char* name : {"", "ZIP", "lzh", "files", "tar.gz"}) {
    EXPECT_EQ(TypeNamed(name), ArchiveType::kNone) << name;
  }
  // Every MIME type libmagic names a type by, and a parameter after it.
  struct Mime {
    const char* mime;
    ArchiveType type;
  };
  for (const Mime& m :
       {Mime{"application/x-zip", ArchiveType::kZip},
        Mime{"application/x-lharc", ArchiveType::kLha},
        Mime{"application/vnd.rar; charset=binary", ArchiveType::kRar},
        Mime{"application/vnd.ms-cab-compressed", ArchiveType::kCab},
        Mime{"application/x-ace", ArchiveType::kAce}, Mime{"application/x-tar", ArchiveType::kTar},
        Mime{"", ArchiveType::kNone}, Mime{"application/octet-stream", ArchiveType::kNone}}) {
    EXPECT_EQ(TypeFromMime(m.mime), m.type) << m.mime;
  }
}

class ClassifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories("area/sub");
    std::filesystem::create_directories("outside");
    WriteFile("area/REAL.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    ASSERT_TRUE(area.AddRoot("area"));
  }
  Classification Of(const std::string& path, bool named) {
    return Classify(path, named, area, detector, beside);
  }
  hawklet::testing::ScratchDirectory scratch;
  Area area;
  TypeDetector detector;
  DirectoryNames beside;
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
      {"area/INSIDE.ZIP", true, std::nullopt},  // a link named: followed within its folder
      {"area/INSIDE.ZIP", false, VerdictKind::kPassedOver},  // walked: its target is met
      {"area/LINK.ZIP", true, VerdictKind::kNotArchive},
      {"area/BAD.ZIP", false, VerdictKind::kNotArchive},  // its name claims an archive
      {"area/FILES.BBS", false, VerdictKind::kPassedOver},
      {"area/FILES.BBS", true, VerdictKind::kPassedOver},  // named or from a list alike
      {"area/EMPTY.ZIP", false, VerdictKind::kNotArchive},
      {"area/LINK.ZIP", false, VerdictKind::kPassedOver},
      {"area/DANGLING.ZIP", true, VerdictKind::kNotArchive},
      {"area/DANGLING.ZIP", false, VerdictKind::kPassedOver},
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
  EXPECT_EQ(Of("area/INSIDE.ZIP", true).realPath,
            std::filesystem::canonical("area/REAL.ZIP").string());
  EXPECT_NE(Of("area/LINK.ZIP", true).verdict->detail.find("out of its folder"), std::string::npos);
}

TEST_F(ClassifyTest, WalkAndStandardInput) {
  WriteFile("area/sub/b.zip", "x");
  symlink("../../outside", "area/sub/linked");
  mkfifo("area/sub/pipe", 0600);  // a name like any other here; its job passes it over
  // Uploads named like the batch's own folders are walked like any other; a folder of the
  // batch's own, known by its identity, is not.
  std::filesystem::create_directories("area/.hawklet-work/run-x");
  WriteFile("area/.hawklet-work/run-x/a.zip", "x");
  WriteFile("area/sub/.hawklet-work-1000", "x");
  std::filesystem::create_directories("area/own");
  WriteFile("area/own/a.zip", "x");
  struct stat own;
  ASSERT_EQ(stat("area/own", &own), 0);
  NameList names;
  Area walked;
  std::vector<std::string> unreadable;
  const std::size_t opened = testing::OpenDescriptorCount();
  AddPath("area", true, names, walked, unreadable, OwnDirectories{{{own.st_dev, own.st_ino}}, {}});
  // Every folder read is closed again, the batch's own too: only the root is held.
  ASSERT_EQ(walked.roots.size(), 1u);
  EXPECT_EQ(testing::OpenDescriptorCount(), opened + 1);
  std::vector<std::string> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    found.push_back(std::string(names.Name(i)));
    EXPECT_FALSE(names.Named(i));
  }
  std::sort(found.begin(), found.end());
  // The linked directory is reported as the link, never walked into.
  EXPECT_EQ(found, (std::vector<std::string>{"area/.hawklet-work/run-x/a.zip", "area/REAL.ZIP",
                                             "area/sub/.hawklet-work-1000", "area/sub/b.zip",
                                             "area/sub/linked", "area/sub/pipe"}));
  EXPECT_TRUE(unreadable.empty());
  ASSERT_EQ(walked.roots.size(), 1u);
  // A root's trailing slashes run into no name found under it.
  NameList slashed;
  AddPath("area//", true, slashed, walked, unreadable,
          OwnDirectories{{{own.st_dev, own.st_ino}}, {}});
  ASSERT_EQ(slashed.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(slashed.Name(i), names.Name(i));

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

// Names of every length come back as they went in, across blocks of every size: one longer
// than the first block, one longer than the largest, and enough to fill several.
TEST(NameListTest, EveryNameComesBackAcrossItsBlocks) {
  // The short name stands between the two oversized ones, so the list must go back to ordinary
  // names after a name that needs room of its own.
  std::vector<std::string> names = {std::string(5000, 'a'), "b.zip", std::string(300000, 'c')};
  // The loop ends on the number of names and not on i: three are already there, so i runs from 0
  // to 59996. The remainder by 97 varies the padding from 0 to 96 letters.
  for (int i = 0; names.size() < 60000; ++i) {
    names.push_back("area/" + std::string(static_cast<std::size_t>(i % 97), 'x') +
                    std::to_string(i) + ".zip");
  }
  NameList list;
  // Every third name is flagged, so a flag stored against the wrong index shows up.
  for (std::size_t i = 0; i < names.size(); ++i) list.Add(names[i], i % 3 == 0);
  ASSERT_EQ(list.size(), names.size());
  // Read back only after all names are in, so that names added early are shown to survive the
  // growth that later ones cause. ASSERT stops at the first mismatch instead of reporting
  // thousands.
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(list.Name(i), names[i]) << i;
    ASSERT_EQ(list.Named(i), i % 3 == 0) << i;
  }
}

// The real archivers and tar make the files; the shell runs in the scratch directory.
void Shell(const std::string& command) {
  // The parentheses make the redirections cover the whole line and not just its last command. The
  // status checked is that of the line as a whole: with && any failing step counts, with ; only
  // the last one does. A failed ASSERT here returns from Shell and not from the test that called
  // it.
  ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
}

TEST(VolumeSetTest, EveryPartOfASetByItsNameAndTheNamesBesideIt) {
  const std::vector<std::string> directory = {"SET.ARJ",   "SET.A01",  "SET.A02", "SPLIT.ZIP",
                                              "split.z01", "OLD.RAR",  "OLD.R00", "SOLO.ARJ",
                                              "SOLO.ZIP",  "ALONE.RAR"};
  // Stands in for a look into the directory and ignores letter case, so SPLIT.ZIP finds split.z01.
  // The view is copied into a string first because strcasecmp needs a terminating NUL.
  const auto beside = [&](std::string_view name) {
    for (const std::string& entry : directory) {
      if (strcasecmp(entry.c_str(), std::string(name).c_str()) == 0) return true;
    }
    return false;
  };
  struct Case {
    std::string name;
    std::optional<ArchiveType> set;
  };
  // Some names tell by themselves: BIG.part1.rar and GAME.7z.001 are not in the directory above
  // and still count. Others need a neighbour: SET.ARJ is a set because SET.A01 is there, OLD.RAR
  // because of OLD.R00, while SOLO.ARJ and ALONE.RAR have none. A number needs a stem before it
  // and the full count of digits, so A01 and GAME.A1 are no volumes.
  const Case cases[] = {
      {"SET.ARJ", ArchiveType::kArj},
      {"SET.A01", ArchiveType::kArj},
      {"SET.A02", ArchiveType::kArj},
      {"SPLIT.ZIP", ArchiveType::kZip},  // the last one
      {"split.z01", ArchiveType::kZip},
      {"GAME.7z.001", ArchiveType::k7z},
      {"GAME.7Z.002", ArchiveType::k7z},
      {"GAME.zip.001", ArchiveType::kZip},
      {"BIG.part1.rar", ArchiveType::kRar},
      {"BIG.PART12.RAR", ArchiveType::kRar},
      {"OLD.RAR", ArchiveType::kRar},
      {"OLD.R00", ArchiveType::kRar},
      {"SOLO.ARJ", std::nullopt},
      {"SOLO.ZIP", std::nullopt},
      {"ALONE.RAR", std::nullopt},
      {"party.rar", std::nullopt},
      {"FILE.001", std::nullopt},
      {"FILES.BBS", std::nullopt},
      {"A01", std::nullopt},
      {"GAME.A1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeSetType(c.name, beside), c.set) << c.name;
}

// A volume beside is found with its extension in either letter case, and at once when it comes.
TEST(VolumeSetTest, TheNamesBesideAreFoundInEitherCase) {
  hawklet::testing::ScratchDirectory scratch;
  std::filesystem::create_directories("d");
  WriteFile("d/SET.A01", "x");
  WriteFile("d/old.z01", "x");
  const DirectoryNames names;
  const UniqueFd d(open("d", O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(names.Holds(d.get(), "SET.a01"));
  EXPECT_TRUE(names.Holds(d.get(), "old.Z01"));
  EXPECT_FALSE(names.Holds(d.get(), "set.a01"));  // the stem keeps its letters
  EXPECT_FALSE(names.Holds(d.get(), "SET.A02"));
  WriteFile("d/SET.A02", "x");
  EXPECT_TRUE(names.Holds(d.get(), "SET.A02"));
}

// Every verdict short of the archiver, with real files: what each says and whether it fails.
TEST_F(ClassifyTest, HonestVerdictsForWhatIsNoArchiveOfOurs) {
  std::filesystem::create_directories("area/vol");
  std::filesystem::create_directories("area/docs");
  Shell("head -c 150000 /dev/urandom > data.bin; echo text > t.txt; tar cf plain.tar t.txt");
  // Compressed tars, one named for it and one not; a gzip that holds no tar.
  Shell(
      "gzip -c plain.tar > area/GAME.TGZ; bzip2 -c plain.tar > area/GAME.tar.bz2;"
      "xz -c plain.tar > area/GAME.tar.xz; gzip -c plain.tar > area/NONAME;"
      "gzip -c t.txt > area/NOTES.TXT.GZ; gzip -c t.txt > area/FAKE.TGZ");
  // Sets of volumes by the real archivers, and rar's by their names.
  Shell(
      "cd area/vol && zip -q -s 64k SPLIT.ZIP ../../data.bin && 7zz a -v60k G.7z ../../data.bin"
      " && arj a -v60K -y SET.ARJ ../../data.bin < /dev/null && zip -q SOLO.ZIP ../../t.txt");
  for (const char* name : {"area/vol/BIG.part1.rar", "area/vol/BIG.part2.rar", "area/vol/OLD.RAR",
                           "area/vol/OLD.R00"}) {
    WriteFile(name, std::string("Rar!\x1A\x07\x00", 7) + std::string(40, 'x'));
  }
  // Documents: by name alone, and zips that tell by their members.
  Shell(
      "mkdir -p m/META-INF m/_rels m/docs/META-INF && cd m && echo x > META-INF/MANIFEST.MF &&"
      "echo x > '[Content_Types].xml' && echo application/epub+zip > mimetype &&"
      "echo x > docs/META-INF/MANIFEST.MF && echo x > GAME.EXE &&"
      "zip -q ../area/docs/TOOL.JAR GAME.EXE && zip -q ../area/docs/LETTER.DOCX GAME.EXE &&"
      "zip -q ../area/docs/PROGRAM.ZIP META-INF/MANIFEST.MF GAME.EXE &&"
      "zip -q ../area/docs/OFFICE.ZIP GAME.EXE '[Content_Types].xml' &&"
      "zip -q -0 ../area/docs/BOOK.ZIP mimetype GAME.EXE &&"
      "zip -q ../area/docs/GAME.ZIP GAME.EXE docs/META-INF/MANIFEST.MF");
  WriteFile("area/PICTURE.JPG",
            std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + std::string(100, '\0'));
  WriteFile("area/INFO.NFO", "Released by nobody\r\n");
  WriteFile("area/FAKE.ARJ", "Released by nobody\r\n");
  WriteFile("area/FAKE.LZH", "Released by nobody\r\n");
  // A split zip's last part alone, the parts before it gone.
  Shell("cp area/vol/SPLIT.ZIP area/LAST.ZIP");
  symlink(std::filesystem::canonical("area").c_str(), "area/sub/ROOT");
  symlink("..", "area/sub/UP");
  symlink("../sub", "area/sub/SELF");
  symlink("../../outside", "area/sub/OUT");
  symlink("vol", "area/VOLS");
  const std::string tooLongName = "area/" + std::string(NAME_MAX + 1, 'N') + ".ZIP";

  struct Case {
    std::string path;
    bool named;
    std::optional<VerdictKind> verdict;  // nullopt: handed over
    ArchiveType type;
    std::string says;  // a part of the detail
  };
  const Case cases[] = {
      {"area/PICTURE.JPG", true, VerdictKind::kPassedOver, ArchiveType::kNone, ""},
      {"area/INFO.NFO", true, VerdictKind::kPassedOver, ArchiveType::kNone, ""},
      {"area/NOTES.TXT.GZ", true, VerdictKind::kPassedOver, ArchiveType::kNone, ""},
      {"area/GAME.TGZ", true, std::nullopt, ArchiveType::kTar, ""},
      {"area/GAME.tar.bz2", false, std::nullopt, ArchiveType::kTar, ""},
      {"area/GAME.tar.xz", false, std::nullopt, ArchiveType::kTar, ""},
      {"area/NONAME", false, std::nullopt, ArchiveType::kTar, ""},
      {"area/FAKE.TGZ", false, VerdictKind::kNotArchive, ArchiveType::kNone, "a tar archive"},
      {"area/FAKE.ARJ", true, VerdictKind::kNotArchive, ArchiveType::kNone,
       "named like an arj archive, but"},
      {"area/FAKE.LZH", false, VerdictKind::kNotArchive, ArchiveType::kNone,
       "named like an lha archive, but"},
      {"area/LAST.ZIP", false, std::nullopt, ArchiveType::kZip, ""},
      {"area/vol/SPLIT.ZIP", false, VerdictKind::kPassedOver, ArchiveType::kZip, "multi-volume"},
      {"area/vol/SPLIT.z01", true, VerdictKind::kPassedOver, ArchiveType::kZip, "multi-volume"},
      {"area/vol/G.7z.001", false, VerdictKind::kPassedOver, ArchiveType::k7z, "multi-volume"},
      {"area/vol/G.7z.003", false, VerdictKind::kPassedOver, ArchiveType::k7z, "multi-volume"},
      {"area/vol/SET.ARJ", false, VerdictKind::kPassedOver, ArchiveType::kArj, "multi-volume"},
      {"area/vol/SET.A01", true, VerdictKind::kPassedOver, ArchiveType::kArj, "multi-volume"},
      {"area/vol/SET.A02", false, VerdictKind::kPassedOver, ArchiveType::kArj, "multi-volume"},
      {"area/vol/BIG.part1.rar", false, VerdictKind::kPassedOver, ArchiveType::kRar, "volume"},
      {"area/vol/OLD.RAR", false, VerdictKind::kPassedOver, ArchiveType::kRar, "multi-volume"},
      {"area/vol/OLD.R00", false, VerdictKind::kPassedOver, ArchiveType::kRar, "multi-volume"},
      {"area/vol/SOLO.ZIP", false, std::nullopt, ArchiveType::kZip, ""},
      {"area/docs/TOOL.JAR", true, VerdictKind::kPassedOver, ArchiveType::kNone, "document"},
      {"area/docs/LETTER.DOCX", false, VerdictKind::kPassedOver, ArchiveType::kNone, "document"},
      {"area/docs/PROGRAM.ZIP", false, std::nullopt, ArchiveType::kZip, "members"},
      {"area/docs/OFFICE.ZIP", true, std::nullopt, ArchiveType::kZip, "members"},
      {"area/docs/BOOK.ZIP", false, std::nullopt, ArchiveType::kZip, "members"},
      {"area/docs/GAME.ZIP", false, std::nullopt, ArchiveType::kZip, ""},
      // A walk passes every link over: what it leads to in the area is met under its own name.
      {"area/sub/ROOT", false, VerdictKind::kPassedOver, ArchiveType::kNone, "a link"},
      {"area/sub/UP", false, VerdictKind::kPassedOver, ArchiveType::kNone, "a link"},
      {"area/sub/OUT", false, VerdictKind::kPassedOver, ArchiveType::kNone, "a link"},
      // Named, a link is followed only to what lies beneath its own folder.
      {"area/VOLS", true, VerdictKind::kPassedOver, ArchiveType::kNone, "directory"},
      {"area/sub/ROOT", true, VerdictKind::kNotArchive, ArchiveType::kNone, "out of its folder"},
      {"area/sub/UP", true, VerdictKind::kNotArchive, ArchiveType::kNone, "out of its folder"},
      {"area/sub/SELF", true, VerdictKind::kNotArchive, ArchiveType::kNone, "out of its folder"},
      {"area/sub/OUT", true, VerdictKind::kNotArchive, ArchiveType::kNone, "out of its folder"},
      {tooLongName, true, VerdictKind::kNoAccess, ArchiveType::kNone, "longer than the system"},
  };
  for (const Case& c : cases) {
    const Classification file = Of(c.path, c.named);
    const std::string shown = c.path.substr(0, 40);
    EXPECT_EQ(file.type, c.type) << shown;
    if (!c.verdict) {
      EXPECT_FALSE(file.verdict) << shown << ": " << DescribeVerdict(*file.verdict);
      // A document in zip form is told by the members the batch reads before any work.
      std::vector<std::string> paths;
      for (const Member& member : ReadMembers(file.type, file.realPath).members) {
        paths.push_back(member.path);
      }
      EXPECT_EQ(IsZipBasedDocument(paths), c.says == "members") << shown;
      continue;
    }
    ASSERT_TRUE(file.verdict) << shown;
    EXPECT_EQ(file.verdict->kind, *c.verdict) << shown << ": " << file.verdict->detail;
    EXPECT_NE(file.verdict->detail.find(c.says), std::string::npos)
        << shown << ": " << file.verdict->detail;
    EXPECT_EQ(IsFailure(file.verdict->kind), *c.verdict != VerdictKind::kPassedOver) << shown;
  }
  // The last part is then told for what it is, as an arj volume is.
  const Members last = ReadMembers(ArchiveType::kZip, "area/LAST.ZIP");
  EXPECT_FALSE(last.readable);
  EXPECT_NE(last.problem.find("a part of a multi-volume set"), std::string::npos) << last.problem;
}

// A path deeper than PATH_MAX, as a walk can find one: it says so, not "missing".
TEST_F(ClassifyTest, APathLongerThanTheSystemTakesSaysSo) {
  const std::string part(200, 'd');
  // Holds an open descriptor for each level, area first. They are what makes the levels reachable,
  // both for building the tree and for taking it down.
  std::vector<int> fds = {open("area", O_RDONLY | O_DIRECTORY)};
  std::string path = "area";
  // Each round adds 201 characters to the 4 of "area". With a PATH_MAX of 4096 that takes 21
  // rounds and ends at 4225.
  while (path.size() <= PATH_MAX) {
    // Made relative to the level above, because the system would refuse the whole path as too long
    // once it passes the limit.
    ASSERT_EQ(mkdirat(fds.back(), part.c_str(), 0755), 0);
    fds.push_back(openat(fds.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
    path += "/" + part;
  }
  close(openat(fds.back(), "DEEP.ZIP", O_WRONLY | O_CREAT, 0644));
  const Classification file = Of(path + "/DEEP.ZIP", false);
  ASSERT_TRUE(file.verdict);
  EXPECT_EQ(file.verdict->kind, VerdictKind::kNoAccess);
  EXPECT_NE(file.verdict->detail.find("longer than the system takes"), std::string::npos)
      << file.verdict->detail;
  // Taken down from the bottom: the scratch directory's removal goes by whole paths.
  unlinkat(fds.back(), "DEEP.ZIP", 0);
  // Each directory is removed through the descriptor of its parent. The loop stops before index 0,
  // which is area itself and stays, and whose descriptor is closed last.
  for (std::size_t i = fds.size() - 1; i > 0; --i) {
    close(fds[i]);
    unlinkat(fds[i - 1], part.c_str(), AT_REMOVEDIR);
  }
  close(fds[0]);
}

TEST_F(ClassifyTest, PermissionDeniedSaysSo) {
  std::filesystem::create_directories("area/shut");
  std::filesystem::create_directories("area/fixed");
  WriteFile("area/shut/IN.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  WriteFile("area/fixed/IN.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  WriteFile("area/LOCKED.ZIP", "unreadable");
  WriteFile("area/LOCKED.TXT", "unreadable");
  WriteFile("area/THEIRS.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  WriteFile("area/MARKED.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  chmod("area/LOCKED.ZIP", 0);
  chmod("area/LOCKED.TXT", 0);
  chmod("area/THEIRS.ZIP", 0644);
  chmod("area/MARKED.ZIP", 0444);
  if (geteuid() == 0) {
    ASSERT_EQ(chown("area/THEIRS.ZIP", 65534, 65534), 0);
  }
  chmod("area/shut", 0);
  chmod("area/fixed", 0555);
  struct Case {
    std::string path;
    std::optional<VerdictKind> verdict;
    std::string says;
  };
  const Case cases[] = {
      {"area/LOCKED.ZIP", VerdictKind::kNoAccess, "permission denied"},
      {"area/LOCKED.TXT", VerdictKind::kPassedOver, "permission denied"},
      {"area/shut/IN.ZIP", VerdictKind::kNoAccess, "permission denied"},
      {"area/THEIRS.ZIP", std::nullopt, ""},  // its folder is writable: worked on a copy
      {"area/fixed/IN.ZIP", VerdictKind::kNoAccess, "may not write its directory"},
      {"area/MARKED.ZIP", std::nullopt, ""},  // the batch's own read-only verdict comes later
  };
  {
    hawklet::testing::PermissionBitsCount bits;
    if (!bits.active()) GTEST_SKIP() << "root cannot give up writing past permission bits here";
    for (const Case& c : cases) {
      const Classification file = Of(c.path, true);
      if (!c.verdict) {
        EXPECT_FALSE(file.verdict) << c.path << ": " << DescribeVerdict(*file.verdict);
        continue;
      }
      ASSERT_TRUE(file.verdict) << c.path;
      EXPECT_EQ(file.verdict->kind, *c.verdict) << c.path << ": " << file.verdict->detail;
      EXPECT_NE(file.verdict->detail.find(c.says), std::string::npos)
          << c.path << ": " << file.verdict->detail;
    }
  }
  chmod("area/shut", 0755);
  chmod("area/fixed", 0755);
}

}  // namespace
}  // namespace hawklet::batch
