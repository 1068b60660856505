/*
 * Checks the replacing of a file's whole content, and the clearing away of half-written files,
 * against a real file system. A replacement may go through a link, even a dangling one, and must
 * keep the file's owner, group and mode; a name that holds something other than a plain file is
 * refused and left as it was. Each test sets up its files by relative name, makes one call or two,
 * and then looks at the directory itself as well as at the content read back.
 */
#include "base/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support.h"

namespace hawklet {
namespace {

using testing::ErrorNumberOf;

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Every test gets a fresh fixture object from gtest, and so its own scratch directory. The tests
  // use bare relative names and count on it for where those land.
  testing::ScratchDirectory scratch;
};

TEST_F(ReplaceFileTest, ThroughALinkTheTargetIsReplacedAndTheLinkStays) {
  std::filesystem::create_directory("real");
  testing::WriteFile("real/HAWKLET.DEL", "OLD\r\n");
  std::filesystem::create_symlink("real/HAWKLET.DEL", "HAWKLET.DEL");
  ReplaceFileWhole("HAWKLET.DEL", "NEW\r\n\r\n\r\n\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink("HAWKLET.DEL"));
  EXPECT_EQ(std::filesystem::read_symlink("HAWKLET.DEL"), "real/HAWKLET.DEL");
  EXPECT_EQ(testing::ReadFile("real/HAWKLET.DEL"), "NEW\r\n\r\n\r\n\r\n\r\n");
  // A dangling link gets its target made, as opening it for writing would.
  std::filesystem::create_symlink("real/HAWKLET.LST", "HAWKLET.LST");
  ReplaceFileWhole("HAWKLET.LST", "A\r\n\r\n\r\n\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_symlink("HAWKLET.LST"));
  EXPECT_EQ(testing::ReadFile("real/HAWKLET.LST"), "A\r\n\r\n\r\n\r\n\r\n");
  // Counts names that begin with a dot too, so a temporary file left beside the targets would make
  // this 3 instead of 2.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("real")) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(ReplaceFileTest, KeepsOwnerGroupAndMode) {
  testing::WriteFile("HAWKLET.CFG", "a\r\nb\r\nc\r\n");
  ASSERT_EQ(chmod("HAWKLET.CFG", 0640), 0);
  // Only root may give a file to another user, so for anyone else the owner and group part is
  // skipped and the mode alone is checked.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown("HAWKLET.CFG", 65534, 65534), 0);
  }
  ReplaceFileWhole("HAWKLET.CFG", "x\r\ny\r\nz\r\n");
  struct stat info;
  ASSERT_EQ(stat("HAWKLET.CFG", &info), 0);
  // st_mode holds the file type as well; the mask keeps the permission, set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  EXPECT_EQ(testing::ReadFile("HAWKLET.CFG"), "x\r\ny\r\nz\r\n");
}

TEST_F(ReplaceFileTest, LeftoversOfGoneProcessesAreRemoved) {
  // A pid that is no process (beyond pid_max) and one that is (ours: no write of ours is going
  // on) are leftovers; a live process's new file, and names not of this pattern, stay.
  const std::string gone = ".HAWKLET.DEL.999999999.new";
  const std::string own = ".HAWKLET.DEL." + std::to_string(getpid()) + ".new";
  // Pid 1 exists as long as the system or container runs, so this name stands for a write still
  // going on.
  const std::string live = ".HAWKLET.DEL.1.new";
  for (const std::string& name : {gone, own, live, std::string(".HAWKLET.DEL.x.new"),
                                  std::string(".HAWKLET.LST.999999999.new")}) {
    testing::WriteFile(name, "half");
  }
  RemoveLeftoverWrites("HAWKLET.DEL");
  EXPECT_FALSE(testing::Exists(gone));
  EXPECT_FALSE(testing::Exists(own));
  EXPECT_TRUE(testing::Exists(live));
  EXPECT_TRUE(testing::Exists(".HAWKLET.DEL.x.new"));
  EXPECT_TRUE(testing::Exists(".HAWKLET.LST.999999999.new"));
}

TEST_F(ReplaceFileTest, ANonPlainFileIsNotReplaced) {
  ASSERT_EQ(mkfifo("HAWKLET.DEL", 0600), 0);
  EXPECT_EQ(ErrorNumberOf([] { ReplaceFileWhole("HAWKLET.DEL", "\r\n\r\n\r\n\r\n\r\n"); }), 75);
  struct stat info;
  // lstat looks at the name without opening it; reading the fifo back would block for want of a
  // writer.
  ASSERT_EQ(lstat("HAWKLET.DEL", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace hawklet
