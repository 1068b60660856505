// Types by content, by MIME type and by name, and a listing read from an arc's own headers.
#include "archive/archive_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/members.h"
#include "support.h"

namespace hawklet::archive {
namespace {

using hawklet::testing::WriteFile;

// Covers each signature by the first bytes alone; no file is written and no name is given, so only
// the content can decide.
TEST(ArchiveTypeTest, Signatures) {
  struct Case {
    std::string head;
    ArchiveType type;
  };
  // The literal ends before A.TXT because a hex escape takes every hex digit after it: "\x08A"
  // would be one escape. The head is 2 + 5 + 40 = 47 bytes, and its zeros end the name.
  const std::string arcHead = std::string("\x1a\x08", 2) + "A.TXT" + std::string(40, '\0');
  // The method id -lh5- starts at offset 2, after two bytes that differ from header to header, so
  // the match cannot begin at byte 0.
  const std::string lhaHead = std::string("\x22\x1b", 2) + "-lh5-" + std::string(30, 'x');
  // Heads with a zero byte are built with an explicit length; from a bare literal the string would
  // stop at the first zero, leaving "MSCF" with 4 bytes instead of 8.
  const Case cases[] = {
      {std::string("PK\x03\x04", 4) + "rest", ArchiveType::kZip},
      {std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), ArchiveType::k7z},
      {std::string("\x60\xEA\x2a\x00", 4) + std::string(40, 'x'), ArchiveType::kArj},
      {lhaHead, ArchiveType::kLha},
      {arcHead, ArchiveType::kArc},
      {std::string("\x1a\x00", 2) + std::string(40, '\0'), ArchiveType::kNone},  // end marker
      {std::string("Rar!\x1A\x07\x00", 7), ArchiveType::kRar},
      {std::string("MSCF\0\0\0\0", 8), ArchiveType::kCab},
      {"Just a text file named like an archive.\r\n", ArchiveType::kNone},
      {"", ArchiveType::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeFromSignature(c.head), c.type) << "head of " << c.head.size() << " bytes";
  }
}

TEST(ArchiveTypeTest, MimeTypesAndNames) {
  EXPECT_EQ(TypeFromMime("application/zip"), ArchiveType::kZip);
  // Parameters after the semicolon must not spoil the match.
  EXPECT_EQ(TypeFromMime("application/x-arj; charset=binary"), ArchiveType::kArj);
  EXPECT_EQ(TypeFromMime("application/x-lzh-compressed"), ArchiveType::kLha);
  // A word processor file is a zip inside, but no archive of a board's.
  EXPECT_EQ(TypeFromMime("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
            ArchiveType::kNone);
  EXPECT_EQ(TypeFromName("GAME.ZIP"), ArchiveType::kZip);
  // Only the last path component counts: the .zip here belongs to the folder.
  EXPECT_EQ(TypeFromName("dir.zip/FILES.BBS"), ArchiveType::kNone);
  EXPECT_EQ(TypeFromName("Game.Lzh"), ArchiveType::kLha);
  // A numbered extension such as .A01 is a later volume of an arj set.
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
  // Same layout as the first member: 2 marker bytes, a 13-byte name field padded with zeros, 14
  // bytes of sizes, date, time and CRC, then the data. That makes 15 + 14 + 5 = 34 bytes here and
  // 32 for A.TXT.
  const std::string member2 = std::string(
                                  "\x1a\x02"
                                  "JUNK.TXT\0\0\0\0\0",
                                  15) +
                              std::string("\x05\0\0\0\x96\x5d\x98\x99\xcc\xef\x05\0\0\0", 14) +
                              "junk\n";
  WriteFile("T.ARC", member1 + member2 + std::string("\x1a\0", 2));
  const Members listing = ReadMembers(ArchiveType::kArc, "T.ARC");
  ASSERT_TRUE(listing.readable) << listing.problem;
  // Stops the test here on a wrong count, since the lines below index both members.
  ASSERT_EQ(listing.members.size(), 2u);
  EXPECT_EQ(listing.members[0].path, "A.TXT");
  EXPECT_EQ(listing.members[1].path, "JUNK.TXT");
  EXPECT_EQ(listing.members[1].size, 5u);
  // The header stores the CRC low byte first, so cc ef must read as 0xefcc and equal the CRC
  // computed from the content.
  EXPECT_EQ(listing.members[1].crc, Crc16("junk\n"));
  // The cuts leave 1, 31 and 52 bytes: a lone marker byte, the first member's data one byte short,
  // and the second member's header broken off after 20 of its 29 bytes.
  for (std::size_t cut : {std::size_t{1}, member1.size() - 1, member1.size() + 20}) {
    WriteFile("CUT.ARC", (member1 + member2).substr(0, cut));
    EXPECT_FALSE(ReadMembers(ArchiveType::kArc, "CUT.ARC").readable) << cut;
  }
  WriteFile("NOT.ARJ", "no header");
  EXPECT_FALSE(ReadMembers(ArchiveType::kArj, "NOT.ARJ").readable);
}

TEST(ArchiveTypeTest, ZipBasedDocumentsByNameAndMembers) {
  struct Case {
    std::vector<std::string> members;
    bool document;
  };
  // A manifest counts at the archive's root only; the same path below docs/ leaves an ordinary
  // archive.
  const Case cases[] = {
      {{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}, true},
      {{"word/document.xml", "[content_types].xml"}, true},  // anywhere, any case
      {{"META-INF/MANIFEST.MF", "Main.class"}, true},
      {{"mimetype", "content.xml"}, true},
      {{"content.xml", "mimetype"}, false},  // only a leading one tells
      {{"GAME.EXE", "docs/META-INF/MANIFEST.MF", "README.TXT"}, false},
      {{"GAME.EXE", "FILE_ID.DIZ"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsZipBasedDocument(c.members), c.document)
        << (c.members.empty() ? "" : c.members.front());
  }
  for (const char* name : {"TOOL.JAR", "letter.docx", "Sheet.XLSX", "talk.pptx", "a.odt", "b.ods",
                           "c.odp", "book.epub", "app.apk", "site.war", "x.ear", "addon.xpi"}) {
    EXPECT_TRUE(IsZipDocumentName(name)) << name;
  }
  // No dot, an extension on the folder only, and a longer extension that merely begins with a
  // known one.
  for (const char* name : {"GAME.ZIP", "jar", "docs.jar/FILE", "GAME.JARS"}) {
    EXPECT_FALSE(IsZipDocumentName(name)) << name;
  }
  EXPECT_EQ(TypeFromName("GAME.TGZ"), ArchiveType::kTar);
  EXPECT_EQ(TypeFromName("game.tar.bz2"), ArchiveType::kTar);
  EXPECT_EQ(TypeFromName("Game.Tar.Xz"), ArchiveType::kTar);
  // A .gz name is a tar only when .tar stands before it; otherwise it is one compressed file
  // without members.
  EXPECT_EQ(TypeFromName("NOTES.TXT.GZ"), ArchiveType::kNone);
  // A name that is nothing but the extension has no stem and gets no type.
  EXPECT_EQ(TypeFromName(".tgz"), ArchiveType::kNone);
}

}  // namespace
}  // namespace hawklet::archive
