// The batch's private work directory: reached through the descriptor it holds, so a folder
// swapped in under its name later is never used.
#include "batch/work_area.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support.h"

namespace hawklet::batch {
namespace {

namespace fs = std::filesystem;

TEST(WorkAreaTest, AWorkDirectorySwappedForAnotherIsNotUsed) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  fs::create_directories("elsewhere");
  fs::create_directories("setup");
  hawklet::testing::WriteFile("setup/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nAD.TXT\r\n");
  hawklet::testing::WriteFile("setup/AD.TXT", "ad");
  TypeSetup setup;
  setup.type = "zip";
  setup.folder = (scratch.path() / "setup").string();
  setup.masterAdFile = "AD.TXT";
  setup.adEntries = {"NEST.TXT"};
  const std::string area = (scratch.path() / "area").string();
  {
    WorkArea work("");
    const std::string run = work.RunFolder(area);
    struct stat info;
    ASSERT_EQ(stat((area + "/.hawklet-work").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Someone who may rename entries in the area moves the work directory away and puts a
    // link to a folder of theirs in its place.
    fs::rename(area + "/.hawklet-work", area + "/moved");
    fs::create_directory_symlink(scratch.path() / "elsewhere", area + "/.hawklet-work");
    const std::string folder = work.WorkerFolder(run, 0, setup);
    EXPECT_TRUE(fs::exists(scratch.path() / "area/moved" /
                           fs::path(folder).parent_path().filename() / "0-zip/HAWKLET.CFG"))
        << folder;
    EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
  }
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

}  // namespace
}  // namespace hawklet::batch
