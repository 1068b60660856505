// The watcher on real directories: what counts as a complete upload, trees moved in, what it
// cannot watch, a lost event queue and the batch's own work directory.
#include "batch/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "batch/permission_bits.h"
#include "support.h"

namespace hawklet::batch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using hawklet::testing::WriteFile;

constexpr auto kQuiet = 150ms;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    up = (scratch.path() / "up").string();
    fs::create_directories(up);
    fs::create_directories(scratch.path() / "outside");
  }

  std::unique_ptr<Watcher> Start(bool recursive = true) {
    return std::make_unique<Watcher>(std::vector<std::string>{up}, recursive, kQuiet,
                                     [this](const std::string& note) { notes.push_back(note); });
  }

  // Runs the watcher as the batch does (poll on its descriptor, with its own timeout) until
  // done says so or the deadline passes; what it reports is appended to reported.
  void Pump(
      Watcher& watcher, Clock::duration atMost,
      const std::function<bool()>& done = [] { return false; }) {
    const auto deadline = Clock::now() + atMost;
    while (!done()) {
      const auto now = Clock::now();
      if (now >= deadline) return;
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (const auto due = watcher.NextDue(now)) wait = std::min(wait, *due);
      pollfd events{watcher.fd(), POLLIN, 0};
      poll(&events, 1, static_cast<int>(wait.count()));
      watcher.Read();
      for (std::string& path : watcher.TakeComplete()) {
        reported.push_back(std::move(path));
        reportedAt.push_back(Clock::now());
      }
    }
  }
  void PumpUntilReported(Watcher& watcher, const std::string& path) {
    Pump(watcher, 5s, [&] { return Count(path) > 0; });
  }
  int Count(const std::string& path) const {
    return static_cast<int>(std::count(reported.begin(), reported.end(), path));
  }
  std::string In(const std::string& relative) const { return up + "/" + relative; }

  hawklet::testing::ScratchDirectory scratch;
  std::string up;
  std::vector<std::string> notes;
  std::vector<std::string> reported;
  std::vector<Clock::time_point> reportedAt;
};

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST_F(WatcherTest, WhatWasThereAtTheStartIsReported) {
  fs::create_directories(In("sub"));
  WriteFile(In("OLD.ZIP"), "zip");
  WriteFile(In("sub/OLD.ARJ"), "arj");
  auto watcher = Start();
  EXPECT_EQ(watcher->Waiting(), 2u);
  ASSERT_TRUE(watcher->NextDue(Clock::now()));
  EXPECT_LE(*watcher->NextDue(Clock::now()), kQuiet);
  Pump(*watcher, 5s, [&] { return reported.size() >= 2; });
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{In("OLD.ZIP"), In("sub/OLD.ARJ")}));
  EXPECT_FALSE(watcher->NextDue(Clock::now()));
  // Without -r only the directory itself.
  reported.clear();
  auto flat = Start(false);
  Pump(*flat, 5s, [&] { return !reported.empty(); });
  EXPECT_EQ(reported, (std::vector<std::string>{In("OLD.ZIP")}));
}

// A wake that comes late finds several uploads due at once: they are handed on in the order
// they came, not by name, so one job takes the first upload first.
TEST_F(WatcherTest, UploadsDueAtOnceComeInTheOrderTheyCame) {
  auto watcher = Start();
  const auto start = Clock::now();
  for (const char* name : {"ZULU.ZIP", "MIKE.ZIP", "ALFA.ZIP"}) {
    WriteFile(In(name), name);
    watcher->Read(Clock::now());
  }
  EXPECT_TRUE(watcher->TakeComplete(start).empty());
  EXPECT_EQ(watcher->TakeComplete(Clock::now() + 10 * kQuiet),
            (std::vector<std::string>{In("ZULU.ZIP"), In("MIKE.ZIP"), In("ALFA.ZIP")}));
}

// Written in parts with pauses shorter than the quiet interval, or held open for longer: the
// upload counts once, a quiet interval after its last close.
TEST_F(WatcherTest, AnUploadInPartsCountsOnceAfterItsLastClose) {
  auto watcher = Start();
  const std::string parts = In("PARTS.ZIP");
  Clock::time_point lastClose;
  for (int part = 0; part < 4; ++part) {
    Append(parts, std::string(1000, static_cast<char>('a' + part)));
    lastClose = Clock::now();
    Pump(*watcher, kQuiet / 2);
  }
  EXPECT_EQ(Count(parts), 0);

  const std::string held = In("HELD.ZIP");
  const int fd = open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  // Open, unchanged for three quiet intervals: not complete while the writer holds it.
  Pump(*watcher, 3 * kQuiet);
  EXPECT_EQ(Count(held), 0);
  ASSERT_EQ(write(fd, "y", 1), 1);
  close(fd);
  const auto heldClosed = Clock::now();
  PumpUntilReported(*watcher, held);

  ASSERT_EQ(Count(parts), 1);
  ASSERT_EQ(Count(held), 1);
  const auto at = [&](const std::string& path) {
    return reportedAt[std::find(reported.begin(), reported.end(), path) - reported.begin()];
  };
  EXPECT_GE(at(parts) - lastClose, kQuiet);
  EXPECT_GE(at(held) - heldClosed, kQuiet);
  Pump(*watcher, 3 * kQuiet);
  EXPECT_EQ(Count(parts), 1);
  EXPECT_EQ(Count(held), 1);
}

TEST_F(WatcherTest, ATreeMovedInIsWalkedAndWatched) {
  auto watcher = Start();
  const fs::path tree = scratch.path() / "outside/tree";
  fs::create_directories(tree / "sub/deeper");
  WriteFile((tree / "A.ZIP").string(), "a");
  WriteFile((tree / "sub/B.ZIP").string(), "b");
  WriteFile((tree / "sub/deeper/C.ZIP").string(), "c");
  fs::rename(tree, In("tree"));
  Pump(*watcher, 5s, [&] { return reported.size() >= 3; });
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{In("tree/A.ZIP"), In("tree/sub/B.ZIP"),
                                                In("tree/sub/deeper/C.ZIP")}));
  // Its folders are watched now, and one made in it is too.
  WriteFile(In("tree/sub/deeper/NEW.ZIP"), "new");
  fs::create_directories(In("tree/made"));
  WriteFile(In("tree/made/MADE.ZIP"), "made");
  PumpUntilReported(*watcher, In("tree/sub/deeper/NEW.ZIP"));
  PumpUntilReported(*watcher, In("tree/made/MADE.ZIP"));
  // Moved within the area: reported under its new name, and watched there.
  fs::rename(In("tree/sub"), In("moved"));
  WriteFile(In("moved/deeper/AFTER.ZIP"), "after");
  PumpUntilReported(*watcher, In("moved/deeper/AFTER.ZIP"));
  EXPECT_EQ(Count(In("tree/sub/deeper/AFTER.ZIP")), 0);
  EXPECT_TRUE(notes.empty()) << notes.front();
}

TEST_F(WatcherTest, AFileRenamedAwayBeforeItIsQuietIsNotReported) {
  auto watcher = Start();
  WriteFile(In("GONE.ZIP"), "gone");
  WriteFile(In("FIRST.ZIP"), "renamed");
  WriteFile(In("DELETED.ZIP"), "deleted");
  Pump(*watcher, kQuiet / 3);
  fs::rename(In("GONE.ZIP"), scratch.path() / "outside/GONE.ZIP");
  fs::rename(In("FIRST.ZIP"), In("SECOND.ZIP"));
  fs::remove(In("DELETED.ZIP"));
  PumpUntilReported(*watcher, In("SECOND.ZIP"));
  Pump(*watcher, 2 * kQuiet);
  EXPECT_EQ(reported, (std::vector<std::string>{In("SECOND.ZIP")}));
  EXPECT_EQ(watcher->Waiting(), 0u);
}

// The batch's own folders are told by their identity, not their names: an upload named like
// one is an upload, and a folder of the batch's is passed over whatever it is called.
TEST_F(WatcherTest, TheBatchsOwnWorkIsNeverWalkedOrWatched) {
  fs::create_directories(In("own/1"));
  fs::create_directories(In(".hawklet-work"));
  WriteFile(In("own/1/OLD.ZIP"), "old");
  WriteFile(In(".hawklet-work/OLD.ZIP"), "an upload named like the batch's");
  struct stat own;
  ASSERT_EQ(stat(In("own").c_str(), &own), 0);
  std::vector<std::pair<dev_t, ino_t>> owned{{own.st_dev, own.st_ino}};
  const auto isOwn = [&owned](const struct stat& info) {
    return std::find(owned.begin(), owned.end(), std::make_pair(info.st_dev, info.st_ino)) !=
           owned.end();
  };
  auto watcher = std::make_unique<Watcher>(
      std::vector<std::string>{up}, true, kQuiet,
      [this](const std::string& note) { notes.push_back(note); }, isOwn);
  EXPECT_EQ(watcher->Waiting(), 1u);
  // One made while it watches, known as the batch's the moment it is made.
  fs::create_directories(In("later"));
  struct stat later;
  ASSERT_EQ(stat(In("later").c_str(), &later), 0);
  owned.emplace_back(later.st_dev, later.st_ino);
  WriteFile(In("later/NEW.ZIP"), "new");
  WriteFile(In("own/1/NEW.ZIP"), "new");
  WriteFile(In(".hawklet-put.ZIP"), "an upload named like a private name");
  PumpUntilReported(*watcher, In(".hawklet-put.ZIP"));
  PumpUntilReported(*watcher, In(".hawklet-work/OLD.ZIP"));
  Pump(*watcher, 2 * kQuiet);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported,
            (std::vector<std::string>{In(".hawklet-put.ZIP"), In(".hawklet-work/OLD.ZIP")}));
}

TEST_F(WatcherTest, ADirectoryThatCannotBeWatchedIsTold) {
  hawklet::testing::PermissionBitsCount bits;
  if (!bits.active()) GTEST_SKIP() << "root cannot give up reading past permission bits here";
  fs::create_directories(In("locked"));
  WriteFile(In("locked/HIDDEN.ZIP"), "x");
  chmod(In("locked").c_str(), 0);
  auto watcher = Start();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "cannot watch " + In("locked") + ": permission denied");
  // One made while it watches, closed before its watch could begin.
  fs::create_directories(In("later"));
  chmod(In("later").c_str(), 0);
  WriteFile(In("MARK.ZIP"), "an upload");
  PumpUntilReported(*watcher, In("MARK.ZIP"));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "cannot watch " + In("later") + ": permission denied");
  // Told once, not on every walk.
  watcher->WalkAll();
  EXPECT_EQ(notes.size(), 2u);
  chmod(In("locked").c_str(), 0755);
  chmod(In("later").c_str(), 0755);
  // A root that cannot be watched stops the watch at once.
  chmod(up.c_str(), 0);
  EXPECT_THROW(Start(), std::runtime_error);
  chmod(up.c_str(), 0755);
}

std::size_t MaxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  std::size_t limit = 0;
  in >> limit;
  return limit;
}

// More events than the queue holds: the events are lost, the uploads are not.
TEST_F(WatcherTest, AnOverflowingQueueLeadsToAWalk) {
  const std::size_t limit = MaxQueuedEvents();
  if (limit == 0 || limit > 40000) GTEST_SKIP() << "the event queue holds " << limit;
  auto watcher = Start();
  // Each file sends two events (made, closed): half the queue's length and some more.
  const std::size_t files = limit / 2 + 500;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string path = In("F" + std::to_string(i));
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  // Made after the queue is full: its own event is lost too.
  fs::create_directories(In("late"));
  WriteFile(In("late/LATE.ZIP"), "late");
  Pump(*watcher, 20s, [&] { return reported.size() >= files + 1; });
  ASSERT_FALSE(notes.empty());
  EXPECT_NE(notes[0].find("too many events"), std::string::npos) << notes[0];
  EXPECT_EQ(reported.size(), files + 1);
  EXPECT_EQ(Count(In("late/LATE.ZIP")), 1);
  EXPECT_EQ(Count(In("F0")), 1);
  EXPECT_EQ(Count(In("F" + std::to_string(files - 1))), 1);
  // The directory found in the walk is watched from then on.
  WriteFile(In("late/AFTER.ZIP"), "after");
  PumpUntilReported(*watcher, In("late/AFTER.ZIP"));
}

}  // namespace
}  // namespace hawklet::batch
