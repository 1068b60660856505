// The setup root's files read once for every type folder that takes them: each folder gets the
// bytes and the problems of that one read.
#include "batch/setup_reads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/board_setup.h"
#include "batch/setup_problems.h"
#include "batch/type_setup.h"
#include "support.h"

namespace hawklet::batch {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveType;
using hawklet::testing::ScratchDirectory;
using hawklet::testing::Texts;
using hawklet::testing::WriteFile;

// What a file was when first asked for is what every later asker gets, its absence and a read
// that failed too.
TEST(SetupReads, EachFileIsLookedAtAndReadOnce) {
  ScratchDirectory scratch;
  SetupReads reads;
  WriteFile("HAWKLET.DEL", "JUNK.TXT\r\n\r\n");
  struct stat facts {};
  ASSERT_EQ(reads.Stat("HAWKLET.DEL", facts), 0);
  EXPECT_EQ(reads.Bytes("HAWKLET.DEL"), "JUNK.TXT\r\n\r\n");
  WriteFile("HAWKLET.DEL", "SPAM.NFO\r\nJUNK.TXT\r\n\r\n");
  struct stat again {};
  EXPECT_EQ(reads.Stat("HAWKLET.DEL", again), 0);
  EXPECT_EQ(again.st_size, facts.st_size);
  EXPECT_EQ(reads.Bytes("HAWKLET.DEL"), "JUNK.TXT\r\n\r\n");

  EXPECT_EQ(reads.Stat("HAWKLET.LST", facts), ENOENT);
  std::uint16_t number = 0;
  try {
    reads.Bytes("HAWKLET.LST");
    ADD_FAILURE() << "a missing file read";
  } catch (const Error& error) {
    number = error.number();
  }
  WriteFile("HAWKLET.LST", "NEST.TXT\r\n");
  EXPECT_EQ(reads.Stat("HAWKLET.LST", facts), ENOENT);
  try {
    reads.Bytes("HAWKLET.LST");
    ADD_FAILURE() << "a file made after its failed read was read";
  } catch (const Error& error) {
    EXPECT_EQ(error.number(), number);
  }
}

// Two folders loaded through one SetupReads take the root's files as the first read them, even
// when they change between the two; a load of its own reads them as they are now.
TEST(SetupReads, EveryFolderTakesTheOneRead) {
  ScratchDirectory scratch;
  for (const char* type : {"zip", "arj"}) {
    fs::create_directories(std::string("root/") + type);
    WriteFile(std::string("root/") + type + "/HAWKLET.CFG", "x -q\r\nx -q -d\r\nADVERT.TXT\r\n");
  }
  WriteFile("root/zip/HAWKLET.BRD", InitialTypeSettings(ArchiveType::kZip));
  WriteFile("root/arj/HAWKLET.BRD", InitialTypeSettings(ArchiveType::kArj));
  WriteFile("root/ADVERT.TXT", "The ad.\r\n");
  WriteFile("root/HAWKLET.LST", "NEST.TXT\r\n\r\n\r\n\r\n\r\n");
  WriteFile("root/HAWKLET.DEL", "JUNK.TXT\r\n\r\n\r\n\r\n\r\n");
  WriteFile("root/HAWKLET.CMT", "Nest BBS\r\n");
  WriteFile("root/HAWKLET.BRD", InitialRootSettings());
  SetupReads reads;
  std::vector<SetupProblem> problems;
  const TypeSetup zip = LoadTypeSetup("zip", "root/zip", problems, "root", reads);
  EXPECT_EQ(Texts(problems), std::vector<std::string>{});
  EXPECT_EQ(zip.deleteNames, std::vector<std::string>{"JUNK.TXT"});
  EXPECT_EQ(zip.adEntries, std::vector<std::string>{"NEST.TXT"});
  EXPECT_EQ(zip.board.commentLines, std::vector<std::string>{"Nest BBS"});

  WriteFile("root/HAWKLET.DEL", "SPAM.NFO\n");
  WriteFile("root/HAWKLET.LST", "VISIT.US\r\n\r\n\r\n\r\n\r\n");
  WriteFile("root/HAWKLET.CMT", "Elsewhere\r\n");
  WriteFile("root/HAWKLET.BRD", "uploader comment = sideways\r\n");
  const TypeSetup arj = LoadTypeSetup("arj", "root/arj", problems, "root", reads);
  EXPECT_EQ(Texts(problems), std::vector<std::string>{});
  EXPECT_EQ(arj.deleteNames, zip.deleteNames);
  EXPECT_EQ(arj.adEntries, zip.adEntries);
  EXPECT_EQ(arj.board.commentLines, zip.board.commentLines);
  EXPECT_EQ(arj.board.uploaderComment, zip.board.uploaderComment);

  SetupReads fresh;
  const TypeSetup alone = LoadTypeSetup("arj", "root/arj", problems, "root", fresh);
  EXPECT_EQ(alone.adEntries, std::vector<std::string>{"VISIT.US"});
  EXPECT_EQ(alone.board.commentLines, std::vector<std::string>{"Elsewhere"});
  EXPECT_EQ(Texts(problems),
            (std::vector<std::string>{"HAWKLET.DEL line 1: ends in a line feed alone; lines must "
                                      "end in CR LF (the reader would join it with the next line)",
                                      "HAWKLET.BRD line 1: uploader comment is \"sideways\"; it "
                                      "takes replace, above or leave"}));
}

}  // namespace
}  // namespace hawklet::batch
