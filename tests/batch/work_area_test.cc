// The batch's private work directory: reached through the descriptor it holds, so a folder
// swapped in under its name later is never used.
#include "batch/work_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_error.h"
#include "support.h"

namespace hawklet::batch {
namespace {

namespace fs = std::filesystem;

// A zip setup folder, setup/ in the scratch directory, with the master ad AD.TXT.
TypeSetup ZipSetup(const hawklet::testing::ScratchDirectory& scratch) {
  fs::create_directories("setup");
  hawklet::testing::WriteFile("setup/HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nAD.TXT\r\n");
  hawklet::testing::WriteFile("setup/AD.TXT", "ad");
  TypeSetup setup;
  setup.type = "zip";
  setup.folder = (scratch.path() / "setup").string();
  setup.masterAdFile = "AD.TXT";
  setup.config = hawklet::testing::ReadFile("setup/HAWKLET.CFG");
  return setup;
}

// The master ad as a run reads it when it starts.
SetupCopy MasterAd(const TypeSetup& setup) {
  struct stat info;
  stat(setup.MasterAdPath().c_str(), &info);
  return {hawklet::testing::ReadFile(setup.MasterAdPath()), info.st_mode & 07777};
}

TEST(WorkAreaTest, AWorkDirectorySwappedForAnotherIsNotUsed) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  fs::create_directories("elsewhere");
  TypeSetup setup = ZipSetup(scratch);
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
    // The first worker works in the run folder itself, the next in a folder of its own in it.
    const std::string first = work.WorkerFolder(run, 0, setup, MasterAd(setup));
    const std::string second = work.WorkerFolder(run, 1, setup, MasterAd(setup));
    EXPECT_EQ(first, run);
    EXPECT_EQ(second, run + "/1-zip");
    const fs::path moved = scratch.path() / "area/moved" / fs::path(run).filename();
    EXPECT_TRUE(fs::exists(moved / "HAWKLET.CFG")) << first;
    EXPECT_TRUE(fs::exists(moved / "1-zip/HAWKLET.CFG")) << second;
    EXPECT_TRUE(fs::exists(moved / "lock"));
    EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
  }
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

// A folder's attributes with FS_TOPDIR_FL ("T") set or cleared as apart says; true where the
// file system has the attribute and took the change.
bool SetApart(const fs::path& folder, bool apart) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = apart ? flags | FS_TOPDIR_FL : flags & ~FS_TOPDIR_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) close(fd);
  return done;
}

bool IsApart(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  const bool apart = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_TOPDIR_FL);
  if (fd >= 0) close(fd);
  return apart;
}

// The work directory and the run folder ask for the folders made in them to be placed apart
// on the disk, a run folder an earlier batch left (one from before this hint) as well.
TEST(WorkAreaTest, TheWorkersFoldersAreAskedToBePlacedApart) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area/probe");
  if (!SetApart("area/probe", true)) GTEST_SKIP() << "no such attribute on this file system";
  const std::string area = (scratch.path() / "area").string();
  fs::path run;
  {
    WorkArea work("");
    run = fs::canonical(work.RunFolder(area));
    EXPECT_TRUE(IsApart(area + "/.hawklet-work"));
    EXPECT_TRUE(IsApart(run));
  }
  ASSERT_TRUE(SetApart(area + "/.hawklet-work", false));
  ASSERT_TRUE(SetApart(run, false));
  WorkArea next("");
  ASSERT_EQ(fs::canonical(next.RunFolder(area)), run);
  EXPECT_TRUE(IsApart(area + "/.hawklet-work"));
  EXPECT_TRUE(IsApart(run));
}

// The run folder is the first worker's, unless the setup's ad could take a name of the run's
// own: its lock, or another worker's folder.
TEST(WorkAreaTest, AnAdNamedAsTheRunsOwnGetsAFolderOfItsOwn) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  TypeSetup setup = ZipSetup(scratch);
  const struct {
    const char* masterAd;
    const char* entry;
  } cases[] = {{"AD.TXT", "lock"}, {"lock", "NEST.TXT"}, {"AD.TXT", "1-zip"}};
  for (const auto& named : cases) {
    hawklet::testing::WriteFile("setup/" + std::string(named.masterAd), "ad");
    setup.masterAdFile = named.masterAd;
    setup.adEntries = {named.entry};
    WorkArea work("");
    const std::string run = work.RunFolder((scratch.path() / "area").string());
    // Asked twice: the second time finds the folder clean and keeps it.
    for (int ask = 0; ask < 2; ++ask) {
      EXPECT_EQ(work.WorkerFolder(run, 0, setup, MasterAd(setup)), run + "/0-zip") << named.entry;
      EXPECT_TRUE(fs::is_regular_file(fs::path(run) / "lock")) << named.masterAd;
    }
  }
}

ino_t InodeOf(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The run folder a batch left in area after asking for the folders of workers 0 to workers - 1.
fs::path LeftRunFolder(const std::string& area, const TypeSetup& setup, int workers) {
  WorkArea work("");
  const fs::path run = fs::canonical(work.RunFolder(area));
  for (int worker = 0; worker < workers; ++worker) {
    work.WorkerFolder(work.RunFolder(area), worker, setup, MasterAd(setup));
  }
  return run;
}

// A batch that ends leaves its folder with the setup copies and nothing else; the next batch
// takes it and its worker folders as they are, unless its setup changed meanwhile.
TEST(WorkAreaTest, TheNextBatchTakesTheFolderTheLastOneLeft) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  TypeSetup setup = ZipSetup(scratch);
  setup.adEntries = {"NEST.TXT"};
  const std::string area = (scratch.path() / "area").string();
  fs::path run;
  ino_t copy = 0;
  {
    WorkArea work("");
    run = fs::canonical(work.RunFolder(area));
    work.WorkerFolder(work.RunFolder(area), 0, setup, MasterAd(setup));
    work.WorkerFolder(work.RunFolder(area), 1, setup, MasterAd(setup));
    copy = InodeOf(run / "1-zip/HAWKLET.CFG");
    EXPECT_EQ(ModeOf(run / "lock"), 0600u);
    // What the archivers leave behind goes at the end: a temporary file, a backup.
    hawklet::testing::WriteFile((run / "zi123456").string(), "temporary");
    hawklet::testing::WriteFile((run / "1-zip/a.bak").string(), "backup");
  }
  EXPECT_EQ(ModeOf(run / "lock"), 0400u);
  EXPECT_FALSE(fs::exists(run / "zi123456"));
  EXPECT_FALSE(fs::exists(run / "1-zip/a.bak"));
  EXPECT_TRUE(fs::exists(run / "AD.TXT"));
  {
    WorkArea work("");
    EXPECT_EQ(fs::canonical(work.RunFolder(area)), run);
    EXPECT_EQ(ModeOf(run / "lock"), 0600u);
    EXPECT_EQ(work.WorkerFolder(work.RunFolder(area), 0, setup, MasterAd(setup)),
              work.RunFolder(area));
    EXPECT_EQ(work.WorkerFolder(work.RunFolder(area), 1, setup, MasterAd(setup)),
              work.RunFolder(area) + "/1-zip");
    EXPECT_EQ(InodeOf(run / "1-zip/HAWKLET.CFG"), copy) << "copied again";
    // The operator changes the ad: the next batch copies it again; a name put into a left
    // folder's HAWKLET.DEL (which the batch keeps blank) goes too.
    hawklet::testing::WriteFile("setup/AD.TXT", "the new ad");
    hawklet::testing::WriteFile((run / "1-zip/HAWKLET.DEL").string(),
                                "READ1.TXT\r\n\r\n\r\n\r\n\r\n");
  }
  {
    WorkArea work("");
    work.WorkerFolder(work.RunFolder(area), 0, setup, MasterAd(setup));
    work.WorkerFolder(work.RunFolder(area), 1, setup, MasterAd(setup));
    EXPECT_EQ(hawklet::testing::ReadFile((run / "AD.TXT").string()), "the new ad");
    EXPECT_EQ(hawklet::testing::ReadFile((run / "1-zip/AD.TXT").string()), "the new ad");
  }
  // A name put into a left folder's HAWKLET.DEL, which the batch keeps blank, goes.
  hawklet::testing::WriteFile((run / "1-zip/HAWKLET.DEL").string(), "READ1.TXT\r\n");
  {
    WorkArea work("");
    work.WorkerFolder(work.RunFolder(area), 0, setup, MasterAd(setup));
    work.WorkerFolder(work.RunFolder(area), 1, setup, MasterAd(setup));
    EXPECT_EQ(hawklet::testing::ReadFile((run / "1-zip/HAWKLET.DEL").string()),
              "\r\n\r\n\r\n\r\n\r\n");
    // Another batch beside this one gets a folder of its own.
    WorkArea beside("");
    EXPECT_NE(fs::canonical(beside.RunFolder(area)), run);
  }
}

// The operator changes the master ad or HAWKLET.CFG while a run works (a watch runs for days):
// every worker's folder, the ones made after the change and one an earlier batch left, holds
// the setup the run read (the ad whose size and CRC the check looks for, the commands and the
// ad's name the batch works by), never the files as they are by then.
TEST(WorkAreaTest, EveryWorkersSetupIsTheOneTheRunRead) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  TypeSetup setup = ZipSetup(scratch);
  setup.adEntries = {"NEST.TXT"};
  const std::string area = (scratch.path() / "area").string();
  const fs::path left = LeftRunFolder(area, setup, 2);  // holding "ad"
  hawklet::testing::WriteFile("setup/AD.TXT", "the ad this run read");
  fs::permissions("setup/AD.TXT", fs::perms(0640));
  hawklet::testing::WriteFile("setup/HAWKLET.CFG", "zip -q -9\r\nzip -q -d\r\nAD.TXT\r\n");
  const SetupCopy read = MasterAd(setup);
  setup.config = hawklet::testing::ReadFile("setup/HAWKLET.CFG");
  hawklet::testing::WriteFile("setup/AD.TXT", "changed after the run read it");
  hawklet::testing::WriteFile("setup/HAWKLET.CFG", "false\r\nfalse\r\nOTHER.TXT\r\n");
  WorkArea work("");
  ASSERT_EQ(fs::canonical(work.RunFolder(area)), left);
  for (int worker = 0; worker < 3; ++worker) {
    const std::string folder = work.WorkerFolder(work.RunFolder(area), worker, setup, read);
    // Its permissions too: the archivers give them to the member added.
    EXPECT_EQ(hawklet::testing::ReadFile(folder + "/AD.TXT"), read.bytes) << "worker " << worker;
    EXPECT_EQ(ModeOf(fs::path(folder) / "AD.TXT"), 0640u) << "worker " << worker;
    EXPECT_EQ(hawklet::testing::ReadFile(folder + "/HAWKLET.CFG"), setup.config)
        << "worker " << worker;
  }
}

// A folder whose lock is free but says a batch was in it was left by a killed batch, whose
// archivers may still be at work there: it goes whole (private links to archives, a worker's
// folder), and the batch makes a new one.
TEST(WorkAreaTest, WhatAKilledBatchLeftIsRemoved) {
  hawklet::testing::ScratchDirectory scratch;
  TypeSetup setup = ZipSetup(scratch);
  const fs::path run = scratch.path() / "area/.hawklet-work/run-KILLED";
  fs::create_directories(run / "1-zip");
  for (const char* name : {"lock", "HAWKLET.CFG", "a.zip", "1-zip/a.zip", "1-zip/HAWKLET.CFG"}) {
    hawklet::testing::WriteFile((run / name).string(), "left");
  }
  fs::permissions(run / "lock", fs::perms::owner_read | fs::perms::owner_write);
  WorkArea work("");
  const std::string taken = work.RunFolder((scratch.path() / "area").string());
  EXPECT_NE(fs::canonical(taken), run);
  EXPECT_FALSE(fs::exists(run));
  EXPECT_EQ(work.WorkerFolder(taken, 0, setup, MasterAd(setup)), taken);
  EXPECT_EQ(hawklet::testing::ReadFile(taken + "/HAWKLET.CFG"),
            hawklet::testing::ReadFile("setup/HAWKLET.CFG"));
}

// Only a folder as a batch that ended leaves it is taken: one that others may enter, or of
// another user's, is removed, whatever its lock says.
TEST(WorkAreaTest, AFolderOthersCouldChangeIsNeverTaken) {
  hawklet::testing::ScratchDirectory scratch;
  for (const bool theirs : {false, true}) {
    const fs::path area = scratch.path() / (theirs ? "theirs" : "open");
    const fs::path run = area / ".hawklet-work/run-PLANTD";
    fs::create_directories(run);
    hawklet::testing::WriteFile((run / "lock").string(), "");
    hawklet::testing::WriteFile((run / "HAWKLET.CFG").string(), "touch /tmp/owned; zip -q\r\n");
    fs::permissions(run / "lock", static_cast<fs::perms>(0400));
    fs::permissions(run, fs::perms::all);
    if (theirs && (chown(run.c_str(), 12345, 12345) != 0 || chmod(run.c_str(), 0700) != 0)) {
      continue;  // chown needs root
    }
    WorkArea work("");
    EXPECT_NE(fs::canonical(work.RunFolder(area.string())), run) << theirs;
    EXPECT_FALSE(fs::exists(run)) << theirs;
  }
}

// Another user's work directory (or anything else under its name) is never entered: the batch
// works in one of its own beside it.
TEST(WorkAreaTest, AnotherUsersWorkDirectoryIsLeftAlone) {
  hawklet::testing::ScratchDirectory scratch;
  TypeSetup setup = ZipSetup(scratch);
  const std::string own = ".hawklet-work-" + std::to_string(geteuid());
  const auto plant = [](const fs::path& named, bool fifo) {
    if (fifo) return mkfifo(named.c_str(), 0666) == 0;
    fs::create_directories(named);
    return chown(named.c_str(), 12345, 12345) == 0;
  };
  for (const bool fifo : {true, false}) {
    const fs::path area = scratch.path() / (fifo ? "fifo" : "theirs");
    fs::create_directories(area);
    if (!plant(area / ".hawklet-work", fifo)) continue;  // chown needs root
    WorkArea work("");
    const std::string run = work.RunFolder(area.string());
    EXPECT_EQ(fs::canonical(run).parent_path(), area / own) << fifo;
    EXPECT_EQ(work.WorkerFolder(run, 0, setup, MasterAd(setup)), run);
    if (!fifo) {
      EXPECT_TRUE(fs::is_empty(area / ".hawklet-work"));
    }
  }
}

// What is planted in a folder a batch left reaches nothing outside it: a lock that is a hard
// link to a file elsewhere (made 0400, so the folder passes for clean) keeps that file's mode,
// and a worker's folder that is a link to a folder elsewhere is neither worked in nor emptied.
TEST(WorkAreaTest, WhatIsPlantedInALeftFolderReachesNothingOutside) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  TypeSetup setup = ZipSetup(scratch);
  const std::string area = (scratch.path() / "area").string();
  const fs::path run = LeftRunFolder(area, setup, 2);
  const fs::path outside = scratch.path() / "outside";
  fs::copy(run / "1-zip", outside);
  hawklet::testing::WriteFile((outside / "precious.txt").string(), "kept");
  fs::remove_all(run / "1-zip");
  fs::create_directory_symlink(outside, run / "1-zip");
  hawklet::testing::WriteFile((scratch.path() / "script").string(), "#!/bin/sh\n");
  fs::remove(run / "lock");
  fs::create_hard_link(scratch.path() / "script", run / "lock");
  fs::permissions(scratch.path() / "script", static_cast<fs::perms>(0400));
  {
    WorkArea work("");
    const std::string taken = work.RunFolder(area);
    work.WorkerFolder(taken, 0, setup, MasterAd(setup));
    const std::string worker = work.WorkerFolder(taken, 1, setup, MasterAd(setup));
    EXPECT_NE(fs::canonical(worker), fs::canonical(outside));
    EXPECT_EQ(ModeOf(scratch.path() / "script"), 0400u) << "the lock's mode went outside";
  }
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// What takes a setup name in a folder a batch left, but is no plain file (a link, a folder, a
// FIFO), is gone or a plain file again once the next batch asks for the folder: hawklet's
// lock and the lists are opened by name, and a worker's folder is never left failing each
// archive batch after batch.
TEST(WorkAreaTest, WhatIsNoPlainFileUnderASetupNameIsHealed) {
  struct Case {
    const char* name;
    const char* kind;
  };
  const Case cases[] = {{"HAWKLET.LCK", "link"},   {"HAWKLET.LCK", "folder"},
                        {"HAWKLET.LCK", "fifo"},   {"HAWKLET.CFG", "folder"},
                        {"HAWKLET.DEL", "folder"}, {"HAWKLET.LST", "folder"}};
  for (const Case& planted : cases) {
    SCOPED_TRACE(std::string(planted.name) + " as a " + planted.kind);
    hawklet::testing::ScratchDirectory scratch;
    fs::create_directories("area");
    TypeSetup setup = ZipSetup(scratch);
    setup.adEntries = {"NEST.TXT"};
    const std::string area = (scratch.path() / "area").string();
    const fs::path run = LeftRunFolder(area, setup, 1);
    hawklet::testing::WriteFile((run / "HAWKLET.LCK").string(), "");
    const fs::path path = run / planted.name;
    fs::remove(path);
    if (std::string(planted.kind) == "link") {
      fs::create_symlink(scratch.path() / "elsewhere", path);
    } else if (std::string(planted.kind) == "folder") {
      fs::create_directory(path);
      hawklet::testing::WriteFile((path / "inside").string(), "");
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    WorkArea work("");
    EXPECT_NO_THROW(work.WorkerFolder(work.RunFolder(area), 0, setup, MasterAd(setup)));
    struct stat info;
    EXPECT_TRUE(lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode));
    EXPECT_FALSE(fs::exists(scratch.path() / "elsewhere"));
  }
}

}  // namespace
}  // namespace hawklet::batch

namespace hawklet::batch {
namespace {

// The folders of a run in the area, as found there: each "NAME MODE" of those made.
std::vector<std::string> PrivateFoldersIn(const std::string& area) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(area)) {
    struct stat info;
    lstat(entry.path().c_str(), &info);
    found.push_back(entry.path().filename().string().substr(0, 9) + " " +
                    std::to_string(info.st_mode & 07777));
  }
  return found;
}

TEST(AreaFoldersTest, FreshNamesGoneAtTheEndAndAKilledRunsFoundByItsRecord) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  // Names an uploader made beforehand take nothing from a run.
  fs::create_directories("area/.hawklet-work");
  const std::string area = (scratch.path() / "area").string();
  const UniqueFd place(open("area", O_RDONLY | O_DIRECTORY));
  {
    AreaFolders folders("records");
    const std::string run = folders.RunFolder(place.get(), area);
    EXPECT_EQ(folders.RunFolder(place.get(), area), run);
    const std::string second = folders.WorkerFolder(run, 1);
    EXPECT_EQ(folders.WorkerFolder(run, 0), run);
    EXPECT_TRUE(fs::is_directory(second));
    std::vector<std::string> found = PrivateFoldersIn(area);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{".hawklet- 448", ".hawklet- 493"}));
    struct stat info;
    ASSERT_EQ(stat(run.c_str(), &info), 0);
    EXPECT_TRUE(folders.Holds(info));
    // The batch's lock on an archive: one holder at a time.
    AreaFolders other("records");
    EXPECT_TRUE(folders.LockArchive(1, 2));
    EXPECT_FALSE(other.LockArchive(1, 2));
    EXPECT_TRUE(other.LockArchive(1, 3));
    folders.Unlock(1, 2);
    EXPECT_TRUE(other.LockArchive(1, 2));
  }
  EXPECT_EQ(PrivateFoldersIn(area), (std::vector<std::string>{".hawklet- 493"}));

  // A run killed with its folder in the area: the next finds it by the record it left.
  const auto killedRun = [&] {
    const pid_t killed = fork();
    if (killed == 0) {
      AreaFolders folders("records");
      const std::string run = folders.RunFolder(place.get(), area);
      hawklet::testing::WriteFile(run + "/a.zip", "a private link");
      _exit(0);  // no Close: as SIGKILL leaves it
    }
    int status = 0;
    waitpid(killed, &status, 0);
  };
  killedRun();
  ASSERT_EQ(PrivateFoldersIn(area).size(), 2u);
  // A dry run only reads the records.
  EXPECT_EQ(AreaFolders::OthersAndTidy("records", false).known.size(), 1u);
  EXPECT_EQ(PrivateFoldersIn(area).size(), 2u);
  // A run that takes the killed one's record removes its folder.
  AreaFolders alive("records");
  const std::string living = alive.RunFolder(place.get(), area);
  struct stat livingInfo;
  ASSERT_EQ(stat(living.c_str(), &livingInfo), 0);
  EXPECT_EQ(PrivateFoldersIn(area).size(), 2u);
  // And so does the start of the next, beside a run alive, which keeps its own.
  killedRun();
  ASSERT_EQ(PrivateFoldersIn(area).size(), 3u);
  const OwnDirectories others = AreaFolders::OthersAndTidy("records", true);
  ASSERT_EQ(others.known.size(), 1u);
  EXPECT_TRUE(others.Holds(livingInfo));
  EXPECT_EQ(PrivateFoldersIn(area).size(), 2u);
  EXPECT_TRUE(fs::is_directory(living));
  EXPECT_TRUE(fs::is_directory("area/.hawklet-work"));
}

// Where no folder of this user's can be had, nothing is made or worked in, and the failure
// says why in the system's words, from the call that found it.
TEST(AreaFoldersTest, WithoutAFolderOfItsOwnTheBatchSaysWhy) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("area");
  const std::string area = (scratch.path() / "area").string();
  const UniqueFd place(open("area", O_RDONLY | O_DIRECTORY));
  // A record folder others may enter, and a work directory, and this user's beside it, that
  // are no folders.
  fs::create_directories("records");
  fs::permissions("records", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const std::string own = area + "/.hawklet-work-" + std::to_string(geteuid());
  ASSERT_EQ(mkfifo((area + "/.hawklet-work").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(own.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void()> step;
    std::string said;
  };
  const Case cases[] = {
      {"the batch's locks", [] { AreaFolders("records").LockArchive(1, 2); },
       "cannot keep the batch's locks in records: Operation not permitted"},
      {"the run's record", [&] { AreaFolders("records").RunFolder(place.get(), area); },
       "cannot keep the run's record in records: Operation not permitted"},
      {"the work directory", [&] { WorkArea("").RunFolder(area); },
       own + " is not a directory of this user: Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errno = EEXIST;  // what an earlier call may have left
    try {
      c.step();
      ADD_FAILURE() << "no failure";
    } catch (const BatchError& error) {
      EXPECT_EQ(error.what(), c.said);
    }
  }
  EXPECT_TRUE(fs::is_empty("records"));
  // The folder made before the record failed is gone with it: each archive asks again.
  EXPECT_EQ(PrivateFoldersIn(area).size(), 2u);  // the two planted
}

}  // namespace
}  // namespace hawklet::batch
