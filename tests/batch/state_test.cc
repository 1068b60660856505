// What a batch remembers and shares: the state file, the verdicts read from hawklet's exit
// status, and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "batch/batch_error.h"
#include "batch/options.h"
#include "batch/report.h"
#include "batch/state_file.h"
#include "batch/verdict.h"
#include "support.h"

namespace hawklet::batch {

using archive::ContentFacts;

namespace {

using hawklet::testing::ReadFile;
using hawklet::testing::WriteFile;

class StateTest : public ::testing::Test {
 protected:
  hawklet::testing::ScratchDirectory scratch;
};

TEST_F(StateTest, ALaterBatchKnowsWhatIsUnchanged) {
  WriteFile("GAME.ZIP", "archive bytes");
  const std::string odd = (scratch.path() / "new\nline \\ name.zip").string();
  WriteFile(odd, "other bytes");
  struct stat game, other;
  stat("GAME.ZIP", &game);
  stat(odd.c_str(), &other);
  const std::string gamePath = (scratch.path() / "GAME.ZIP").string();
  const StateRecord done{StateOutcome::kDone, 7};
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    EXPECT_EQ(state.Find(game), std::nullopt);
    EXPECT_TRUE(state.Record(gamePath, game, done));
    EXPECT_TRUE(state.Record(odd, other, {StateOutcome::kFailed, 7}));
    ASSERT_NE(state.Find(game), std::nullopt);
  }
  StateFile state("state", notes);
  ASSERT_NE(state.Find(game), std::nullopt);
  ASSERT_NE(state.Find(other), std::nullopt);
  EXPECT_EQ(state.Find(other)->outcome, StateOutcome::kFailed);

  // Another modification time is a changed archive.
  const timespec times[2] = {game.st_atim, {game.st_mtim.tv_sec + 1, game.st_mtim.tv_nsec}};
  utimensat(AT_FDCWD, "GAME.ZIP", times, 0);
  struct stat changed;
  stat("GAME.ZIP", &changed);
  EXPECT_EQ(state.Find(changed), std::nullopt);

  // The last line for an archive counts; lines that cannot be read are passed over.
  EXPECT_TRUE(state.Record(gamePath, changed, {StateOutcome::kFailed, 7}));
  {
    std::ofstream out("state", std::ios::app);
    out << "garbage line\n";
  }
  StateFile again("state", notes);
  ASSERT_NE(again.Find(changed), std::nullopt);
  EXPECT_EQ(again.Find(changed)->outcome, StateOutcome::kFailed);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("cannot be read; passed over"), std::string::npos) << notes[0];
}

// A line the disk refused for a moment is written by the compaction at the batch's end, even
// when the file is far too short to be worth compacting otherwise.
TEST_F(StateTest, ALineTheDiskRefusedIsWrittenAtTheEnd) {
  WriteFile("A.ZIP", "first archive");
  WriteFile("B.ZIP", "second archive");
  struct stat a, b;
  ASSERT_EQ(stat("A.ZIP", &a), 0);
  ASSERT_EQ(stat("B.ZIP", &b), 0);
  const std::string aPath = (scratch.path() / "A.ZIP").string();
  const std::string bPath = (scratch.path() / "B.ZIP").string();
  const StateRecord done{StateOutcome::kDone, 7};
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    ASSERT_TRUE(state.Record(aPath, a, done));
    // No byte more fits: the file size limit stands for a full disk (EFBIG, not ENOSPC, but
    // the same short write).
    struct stat written;
    ASSERT_EQ(stat("state", &written), 0);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit full = old;
    full.rlim_cur = static_cast<rlim_t>(written.st_size);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const bool recorded = state.Record(bPath, b, done);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(recorded);
    EXPECT_EQ(ReadFile("state").size(), static_cast<std::size_t>(written.st_size));
    // This batch still knows it did the archive.
    EXPECT_NE(state.Find(b), std::nullopt);
    state.CompactIfWorthIt();
  }
  StateFile later("state", notes);
  EXPECT_NE(later.Find(a), std::nullopt);
  EXPECT_NE(later.Find(b), std::nullopt);
  EXPECT_TRUE(notes.empty()) << notes.front();
}

// A state file that is no file stops the batch at once instead of hanging it on a FIFO.
TEST_F(StateTest, OnlyAPlainFileIsRead) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  std::filesystem::create_directory("dir");
  std::vector<std::string> notes;
  for (const char* path : {"fifo", "dir", "/dev/null"}) {
    try {
      StateFile state(path, notes);
      ADD_FAILURE() << path << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("is not a plain file"), std::string::npos);
    }
  }
  EXPECT_NO_THROW(StateFile("none yet", notes));
}

// An archive as the state file sees it: device, inode, size and modification time.
struct stat Archive(std::uint64_t device, std::uint64_t inode, std::int64_t size,
                    std::int64_t mtimeNs) {
  struct stat info {};
  info.st_dev = device;
  info.st_ino = inode;
  info.st_size = size;
  info.st_mtim.tv_sec = mtimeNs / 1000000000;
  info.st_mtim.tv_nsec = mtimeNs % 1000000000;
  if (info.st_mtim.tv_nsec < 0) {
    info.st_mtim.tv_nsec += 1000000000;
    --info.st_mtim.tv_sec;
  }
  return info;
}

// The first line of every state file this version writes.
const std::string kVersionLine = "# hawklet-batch state v2";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(StateTest, RecordsComeBackAsTheyWereWritten) {
  const struct Case {
    const char* what;
    std::string path;
    std::uint64_t device, inode;
    std::int64_t size, mtimeNs;
    StateRecord record;
  } cases[] = {
      {"plain",
       "/area/GAME.ZIP",
       2049,
       12,
       1000,
       1700000000123456789,
       {StateOutcome::kDone, 0x0123456789abcdef}},
      {"failed", "/area/BAD.ARJ", 2049, 13, 5, 1, {StateOutcome::kFailed, 1}},
      {"odd bytes",
       "/area/new\nline \\ x\x01\x7f\\x41.zip",
       2049,
       14,
       0,
       0,
       {StateOutcome::kDone, ~0ull}},
      {"utf-8", "/area/\xc3\xa9t\xc3\xa9.lzh", 2049, 15, 7, 42, {StateOutcome::kDone, 9}},
      {"before 1970", "/area/OLD.ARC", 2049, 16, 7, -1500000000, {StateOutcome::kDone, 9}},
      {"the board's texts set",
       "/area/BBS.ZIP",
       2049,
       17,
       9,
       9,
       {StateOutcome::kDone, 9, {16, 0xcd146ffa, 0x9d51}, {12, 0x34eea701, 0x98c2}}},
      {"same inode, other device",
       "/mnt/GAME.ZIP",
       2050,
       12,
       1000,
       1700000000123456789,
       {StateOutcome::kFailed, 7}},
  };
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    for (const Case& c : cases) {
      const struct stat info = Archive(c.device, c.inode, c.size, c.mtimeNs);
      EXPECT_EQ(state.Find(info), std::nullopt) << c.what;
      EXPECT_TRUE(state.Record(c.path, info, c.record)) << c.what;
      // Seen at once, without reading the file again.
      const std::optional<StateRecord> found = state.Find(info);
      ASSERT_NE(found, std::nullopt) << c.what;
      EXPECT_EQ(found->outcome, c.record.outcome) << c.what;
      EXPECT_EQ(found->setupDigest, c.record.setupDigest) << c.what;
    }
  }
  const std::vector<std::string> lines = Lines(ReadFile("state"));
  ASSERT_EQ(lines.size(), 1 + std::size(cases));
  EXPECT_EQ(lines[0], kVersionLine);
  EXPECT_EQ(lines[1], "v2 2049 12 1000 1700000000123456789 done 0123456789abcdef /area/GAME.ZIP");
  EXPECT_EQ(lines[3],
            "v2 2049 14 0 0 done ffffffffffffffff /area/new\\x0Aline\\x20\\\\\\x20x\\x01\\x7F"
            "\\\\x41.zip");
  EXPECT_EQ(lines[6],
            "v2 2049 17 9 9 done 0000000000000009 /area/BBS.ZIP board 16 cd146ffa 12 34eea701");

  StateFile state("state", notes);
  for (const Case& c : cases) {
    const struct stat info = Archive(c.device, c.inode, c.size, c.mtimeNs);
    const std::optional<StateRecord> found = state.Find(info);
    ASSERT_NE(found, std::nullopt) << c.what;
    EXPECT_EQ(found->outcome, c.record.outcome) << c.what;
    EXPECT_EQ(found->setupDigest, c.record.setupDigest) << c.what;
    // Changed in any of its marks, it is another archive.
    const struct stat changed[] = {Archive(c.device, c.inode + 100, c.size, c.mtimeNs),
                                   Archive(c.device + 100, c.inode, c.size, c.mtimeNs),
                                   Archive(c.device, c.inode, c.size + 1, c.mtimeNs),
                                   Archive(c.device, c.inode, c.size, c.mtimeNs + 1)};
    for (const struct stat& other : changed) EXPECT_EQ(state.Find(other), std::nullopt) << c.what;
  }

  // The last line for an archive counts; a field a later version adds after the path is read
  // past.
  const Case& first = cases[0];
  const struct stat info = Archive(first.device, first.inode, first.size, first.mtimeNs);
  EXPECT_TRUE(state.Record(first.path, info, {StateOutcome::kFailed, 5}));
  {
    std::ofstream out("state", std::ios::app);
    out << "v2 1 2 3 4 done 00000000000000ab /area/LATER.ZIP some-later-field 17\n";
  }
  StateFile again("state", notes);
  ASSERT_NE(again.Find(info), std::nullopt);
  EXPECT_EQ(again.Find(info)->outcome, StateOutcome::kFailed);
  EXPECT_EQ(again.Find(info)->setupDigest, 5u);
  ASSERT_NE(again.Find(Archive(1, 2, 3, 4)), std::nullopt);
  EXPECT_EQ(again.Find(Archive(1, 2, 3, 4))->setupDigest, 0xabu);
  EXPECT_EQ(notes, std::vector<std::string>{});
}

// A record holds under the setup it was made with: a failure, its setup mended, is tried
// again by the next batch.
TEST_F(StateTest, ARecordHoldsOnlyUnderItsSetup) {
  const std::uint64_t failedUnder = 0x1111222233334444, mended = 0x5555666677778888;
  const struct stat bad = Archive(2049, 12, 1000, 42);
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    EXPECT_TRUE(state.Record("/area/BAD.ZIP", bad, {StateOutcome::kFailed, failedUnder}));
  }
  StateFile state("state", notes);
  const std::optional<StateRecord> failed = state.Find(bad);
  ASSERT_NE(failed, std::nullopt);
  EXPECT_EQ(failed->outcome, StateOutcome::kFailed);
  EXPECT_TRUE(failed->HoldsUnder(failedUnder));
  EXPECT_FALSE(failed->HoldsUnder(mended));
  EXPECT_EQ(notes, std::vector<std::string>{});
}

// A failure is tried again once the archive's mode or owner changes, as a permission put right
// changes neither its size nor its time; a done archive is not. Lines without them match any.
TEST_F(StateTest, AFailureIsLookedAtAgainWhenItsModeOrOwnerChanges) {
  WriteFile("UP.ZIP", "an upload");
  WriteFile("DONE.ZIP", "a done one");
  const std::string up = (scratch.path() / "UP.ZIP").string();
  const std::string done = (scratch.path() / "DONE.ZIP").string();
  chmod("UP.ZIP", 0600);
  struct stat upInfo, doneInfo;
  stat("UP.ZIP", &upInfo);
  stat("DONE.ZIP", &doneInfo);
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    state.Record(up, upInfo, {StateOutcome::kFailed, 7});
    state.Record(done, doneInfo, {StateOutcome::kDone, 7});
  }
  const auto now = [](const char* name) {
    struct stat info;
    stat(name, &info);
    return info;
  };
  const auto known = [&](const struct stat& info) {
    return StateFile("state", notes).Find(info).has_value();
  };
  EXPECT_TRUE(known(now("UP.ZIP")));
  chmod("UP.ZIP", 0644);
  chmod("DONE.ZIP", 0600);
  EXPECT_FALSE(known(now("UP.ZIP")));
  EXPECT_TRUE(known(now("DONE.ZIP")));
  chmod("UP.ZIP", 0600);
  EXPECT_TRUE(known(now("UP.ZIP")));
  // Another owner, the same mode (without root, a changed group stands in for it).
  struct stat other = now("UP.ZIP");
  other.st_uid += 1;
  EXPECT_FALSE(known(other));
  other.st_uid -= 1;
  other.st_gid += 1;
  EXPECT_FALSE(known(other));
  // The line a batch of the version before wrote, without them, and one of a later version
  // with fields of its own after them.
  const std::string line = Lines(ReadFile("state"))[1];
  const std::string fields = " 600 " + std::to_string(upInfo.st_uid) + " " +
                             std::to_string(upInfo.st_gid) + " " + std::to_string(geteuid());
  ASSERT_TRUE(line.ends_with(fields)) << line;
  const std::string old = line.substr(0, line.size() - fields.size());
  for (const std::string& written : {old + "\n", line + " later 1\n"}) {
    WriteFile("state", written);
    EXPECT_EQ(known(now("UP.ZIP")), true) << written;
    chmod("UP.ZIP", 0640);
    EXPECT_EQ(known(now("UP.ZIP")), written == old + "\n") << written;
    chmod("UP.ZIP", 0600);
  }
  EXPECT_EQ(notes, std::vector<std::string>{});
}

TEST_F(StateTest, EachMasterAdIsKeptOnce) {
  const ContentFacts first{310, 0xdeadbeef, 0x1234}, second{4096, 0x00000001, 0x0000};
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    EXPECT_TRUE(state.Ads().empty());
    for (const ContentFacts& ad : {first, second, first, second}) EXPECT_TRUE(state.RecordAd(ad));
    EXPECT_EQ(state.Ads(), (std::vector<ContentFacts>{first, second}));
  }
  EXPECT_EQ(ReadFile("state"), kVersionLine + "\nad 310 deadbeef 1234\nad 4096 00000001 0000\n");
  StateFile state("state", notes);
  EXPECT_EQ(state.Ads(), (std::vector<ContentFacts>{first, second}));
  EXPECT_TRUE(state.RecordAd(first));
  EXPECT_EQ(Lines(ReadFile("state")).size(), 3u);
  EXPECT_EQ(notes, std::vector<std::string>{});
}

// The first line names the file's version. A file without one is of this version from
// before the line, read as it is and given the line by its next compaction; a file of another
// version is set aside whole by the first write, with one note, and the batch starts over
// with its ads alone.
TEST_F(StateTest, TheFirstLineTellsTheVersion) {
  enum class Write { kRecord, kCompaction };
  const struct Case {
    const char* what;
    std::string first;  // the file's first line, "" for none
    const char* aside;  // where it is set aside, nullptr when it is read
    Write by;
  } cases[] = {
      {"none", "", nullptr, Write::kCompaction},
      {"a comment", "# kept by hand", nullptr, Write::kCompaction},
      {"ours", kVersionLine, nullptr, Write::kCompaction},
      {"a later version", "# hawklet-batch state v9", "state.v9", Write::kRecord},
      {"a later version, nothing recorded", "# hawklet-batch state v10", "state.v10",
       Write::kCompaction},
      {"a version of no number", "# hawklet-batch state v2beta", "state.old", Write::kRecord},
  };
  const ContentFacts ad{310, 0xdeadbeef, 0x1234};
  std::string body = "v2 1 1 1 1 done 0 /a\nad 310 deadbeef 1234\n";
  // Enough lines of one archive to make the file worth compacting.
  for (int i = 0; i < 1100; ++i) body += "v2 9 9 " + std::to_string(i) + " 1 done 0 /W\n";
  for (const Case& c : cases) {
    std::filesystem::remove("state");
    const std::string text = (c.first.empty() ? "" : c.first + "\n") + body;
    WriteFile("state", text);
    std::vector<std::string> notes;
    {
      StateFile state("state", notes);
      EXPECT_EQ(state.Ads(), std::vector<ContentFacts>{ad}) << c.what;
      EXPECT_EQ(state.Find(Archive(1, 1, 1, 1)).has_value(), c.aside == nullptr) << c.what;
      if (c.aside == nullptr) {
        EXPECT_EQ(notes, std::vector<std::string>{}) << c.what;
      } else {
        EXPECT_EQ(notes, std::vector<std::string>{"the state file state is of another version: "
                                                  "this batch starts over, and sets it aside as " +
                                                  std::string(c.aside) +
                                                  " when it first writes the state"})
            << c.what;
      }
      EXPECT_EQ(ReadFile("state"), text) << c.what << ": nothing written before the first write";
      if (c.by == Write::kRecord) {
        EXPECT_TRUE(state.Record("/b", Archive(1, 2, 1, 1), StateRecord{})) << c.what;
      }
      state.CompactIfWorthIt();
    }
    const std::vector<std::string> lines = Lines(ReadFile("state"));
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines[0], kVersionLine) << c.what;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ad 310 deadbeef 1234"), lines.end()) << c.what;
    notes.clear();
    const StateFile again("state", notes);
    EXPECT_EQ(notes, std::vector<std::string>{}) << c.what;
    EXPECT_EQ(again.Ads(), std::vector<ContentFacts>{ad}) << c.what;
    EXPECT_EQ(again.Find(Archive(1, 1, 1, 1)).has_value(), c.aside == nullptr) << c.what;
    EXPECT_EQ(again.Find(Archive(1, 2, 1, 1)).has_value(), c.by == Write::kRecord) << c.what;
    if (c.aside == nullptr) {
      EXPECT_EQ(lines.size(), 4u) << c.what << ": compacted";
      EXPECT_TRUE(again.Find(Archive(9, 9, 1099, 1)).has_value()) << c.what;
    } else {
      EXPECT_EQ(ReadFile(c.aside), text) << c.what << ": set aside as it was";
      std::filesystem::remove(c.aside);
    }
  }
  // A file of this version from before the line gets none from a mere append.
  WriteFile("state", "v2 1 1 1 1 done 0 /a\n");
  std::vector<std::string> notes;
  EXPECT_TRUE(StateFile("state", notes).Record("/b", Archive(1, 2, 1, 1), StateRecord{}));
  EXPECT_EQ(ReadFile("state"), "v2 1 1 1 1 done 0 /a\nv2 1 2 1 1 done 0000000000000000 /b\n");
}

// The batch's threads share one StateFile, which keeps its own lock: records made and looked
// up at once from several threads are all kept, in memory and in the file.
TEST_F(StateTest, ThreadsShareOneStateFile) {
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const struct stat info = Archive(t + 1, i, i, i);
          state.Record("/area/A.ZIP", info, StateRecord{});
          if (!state.Find(info)) ++missing;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(missing, 0);
  }
  EXPECT_EQ(Lines(ReadFile("state")).size(), 1u + kThreads * kEach);
  const StateFile again("state", notes);
  int found = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) found += again.Find(Archive(t + 1, i, i, i)).has_value();
  }
  EXPECT_EQ(found, kThreads * kEach);
  EXPECT_EQ(notes, std::vector<std::string>{});
}

TEST_F(StateTest, DamagedLinesArePassedOverWithOneNote) {
  using namespace std::string_literals;
  const std::string damaged[] = {
      "garbage line",
      "v2 1 2 3 4 done 0",                        // no path
      "v2 1 2 3 4 maybe 0 /a",                    // no such outcome
      "v2 1 2 x 4 done 0 /a",                     // no number
      "v2 1 2 +3 4 done 0 /a",                    // not as written
      "v2 18446744073709551616 2 3 4 done 0 /a",  // too large
      "v2 1 2 3 4 done 00000000000000000 /a",     // a digest longer than its 16 digits
      "v2 1 2 3 4 done 0 /a\\q",                  // an escape never written
      "v2 1 2 3 4 done 0 /a\\x4",                 // cut inside an escape
      "v2  1 2 3 4 done 0 /a",                    // an empty field
      "v2 1 2 3 4 done 0 /a\0b"s,                 // a NUL byte
      "v2 1 2 3 4 done 0 /a\tb",                  // a control character unescaped
      "ad 1 zz 0",                                // no hex number
      "ad 1 123456789 0",                         // longer than a CRC-32
      "abc 13 77 /x",                             // no kind of line this version writes
      std::string(64, 'A') + " 13 77 /x",
      std::string(64, 'a') + " 13 77",
      std::string(64, 'a') + " 13 77 /x",  // the line of the format before this one: not read
      std::string(20000, 'x'),             // longer than any line of ours
      std::string(20000, '\0'),
  };
  const std::string before = "v2 1 1 1 1 done 0 /before", after = "v2 1 3 1 1 done 0 /after";
  std::vector<std::string> notes;
  for (const std::string& line : damaged) {
    const std::string shown = Printable(line.substr(0, 40));
    WriteFile("state", before + "\n" + line + "\n" + after + "\n");
    notes.clear();
    StateFile state("state", notes);
    EXPECT_EQ(notes, std::vector<std::string>{"the state file state: line 2 cannot be read; "
                                              "passed over"})
        << shown;
    EXPECT_NE(state.Find(Archive(1, 1, 1, 1)), std::nullopt) << shown;
    EXPECT_NE(state.Find(Archive(1, 3, 1, 1)), std::nullopt) << shown;
  }
  // Many damaged lines make one note, however many there are.
  std::string all = "# a comment, and an empty line, are no damage\n\n" + before + "\n";
  for (const std::string& line : damaged) all += line + "\n";
  all += after + "\n";
  WriteFile("state", all);
  notes.clear();
  StateFile state("state", notes);
  EXPECT_EQ(notes,
            std::vector<std::string>{"the state file state: " + std::to_string(std::size(damaged)) +
                                     " damaged lines passed over (the first is line 4)"});
  EXPECT_NE(state.Find(Archive(1, 3, 1, 1)), std::nullopt);

  // A last line without its line feed may be one another batch is writing: not read, and no
  // damage. Once a line follows it, it is a line a crash cut, and only it is lost.
  WriteFile("state", before + "\nv2 1 2 3");
  notes.clear();
  {
    StateFile cut("state", notes);
    EXPECT_EQ(notes, std::vector<std::string>{});
    EXPECT_TRUE(cut.Record("/next", Archive(1, 4, 1, 1), StateRecord{}));
  }
  StateFile read("state", notes);
  EXPECT_EQ(notes, std::vector<std::string>{"the state file state: line 2 cannot be read; "
                                            "passed over"});
  EXPECT_NE(read.Find(Archive(1, 1, 1, 1)), std::nullopt);
  EXPECT_NE(read.Find(Archive(1, 4, 1, 1)), std::nullopt);
}

// The peak of this process's resident memory, in KiB, after starting it afresh where the
// kernel lets it be (otherwise the peak so far).
long PeakKib(bool reset) {
  if (reset) {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A crash can leave a state file of NUL bytes without a line feed: it is one damaged line,
// read through a fixed buffer, however large.
TEST_F(StateTest, AFileOfNulBytesIsReadInBoundedMemory) {
  const struct {
    const char* what;
    off_t size;
    bool sparse;
    char fill;
  } cases[] = {
      {"64 MiB of NUL bytes written", off_t{64} << 20, false, '\0'},
      {"256 MiB of NUL bytes sparse", off_t{256} << 20, true, '\0'},
      {"64 MiB of one line", off_t{64} << 20, false, 'x'},
  };
  for (const auto& c : cases) {
    {
      const int fd = open("state", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      if (c.sparse) {
        ASSERT_EQ(ftruncate(fd, c.size), 0);
      } else {
        const std::vector<char> bytes(1 << 20, c.fill);
        for (off_t done = 0; done < c.size; done += static_cast<off_t>(bytes.size())) {
          ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
      }
      close(fd);
    }
    std::vector<std::string> notes;
    const long before = PeakKib(true);
    const auto start = std::chrono::steady_clock::now();
    {
      StateFile state("state", notes);
      EXPECT_EQ(state.Find(Archive(1, 1, 1, 1)), std::nullopt);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long grown = PeakKib(false) - before;
    std::printf("[ measured ] %s: read in %.3f s, peak memory grew by %ld KiB\n", c.what, seconds,
                grown);
    EXPECT_EQ(notes, std::vector<std::string>{"the state file state: line 1 cannot be read; "
                                              "passed over"})
        << c.what;
    EXPECT_LT(grown, 4096) << c.what;
    EXPECT_LT(seconds, 5.0) << c.what;
  }
  // A hole inside the file is one damaged line among good ones.
  const std::string first = "v2 1 1 1 1 done 0 /first\n", last = "\nv2 1 2 1 1 done 0 /last\n";
  WriteFile("state", first);
  ASSERT_EQ(truncate("state", off_t{64} << 20), 0);
  {
    std::ofstream out("state", std::ios::app | std::ios::binary);
    out << last;
  }
  std::vector<std::string> notes;
  StateFile state("state", notes);
  EXPECT_EQ(notes, std::vector<std::string>{"the state file state: line 2 cannot be read; "
                                            "passed over"});
  EXPECT_NE(state.Find(Archive(1, 1, 1, 1)), std::nullopt);
  EXPECT_NE(state.Find(Archive(1, 2, 1, 1)), std::nullopt);
  // Such a file is worth compacting: what it knows is kept, the NUL bytes go.
  state.CompactIfWorthIt();
  EXPECT_EQ(Lines(ReadFile("state")),
            (std::vector<std::string>{kVersionLine, first.substr(0, first.size() - 1),
                                      last.substr(1, last.size() - 2)}));
  StateFile compacted("state", notes);
  EXPECT_NE(compacted.Find(Archive(1, 1, 1, 1)), std::nullopt);
  EXPECT_NE(compacted.Find(Archive(1, 2, 1, 1)), std::nullopt);
  EXPECT_EQ(notes.size(), 1u);
}

// Another batch's lines appended since this one read the file are kept by its compaction, and
// a batch still holding the old file appends to the new one. A link to the state file shares
// the lock and stays a link.
TEST_F(StateTest, ACompactionKeepsWhatOthersAppended) {
  std::vector<std::string> notes;
  WriteFile("state", "");
  ASSERT_EQ(chmod("state", 0640), 0);
  ASSERT_EQ(symlink("state", "link"), 0);
  StateFile mine("link", notes), theirs("state", notes);
  const ContentFacts ourAd{1, 2, 3}, theirAd{4, 5, 6};
  EXPECT_TRUE(mine.RecordAd(ourAd));
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(mine.Record("/area/A.ZIP", Archive(1, 1, i, i), StateRecord{}));
    if (i == 500) {
      ASSERT_TRUE(theirs.Record("/area/B.ZIP", Archive(1, 2, 7, 7), StateRecord{}));
    }
  }
  EXPECT_TRUE(theirs.RecordAd(theirAd));
  mine.CompactIfWorthIt();
  EXPECT_EQ(Lines(ReadFile("state")).size(), 5u) << ReadFile("state");
  EXPECT_NE(mine.Find(Archive(1, 2, 7, 7)), std::nullopt);  // merged in
  EXPECT_EQ(mine.Ads(), (std::vector<ContentFacts>{ourAd, theirAd}));

  ASSERT_TRUE(theirs.Record("/area/C.ZIP", Archive(1, 3, 7, 7), StateRecord{}));
  StateFile later("state", notes);
  EXPECT_NE(later.Find(Archive(1, 1, 1099, 1099)), std::nullopt);
  EXPECT_EQ(later.Find(Archive(1, 1, 1098, 1098)), std::nullopt);
  EXPECT_NE(later.Find(Archive(1, 2, 7, 7)), std::nullopt);
  EXPECT_NE(later.Find(Archive(1, 3, 7, 7)), std::nullopt);
  EXPECT_EQ(later.Ads(), (std::vector<ContentFacts>{ourAd, theirAd}));
  EXPECT_EQ(notes, std::vector<std::string>{});

  struct stat info;
  ASSERT_EQ(lstat("link", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat("state", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(lstat("state.lock", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A compaction leaves no file of its own behind.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 3);  // state, link, state.lock

  // Not worth it with few more lines than archives: the file stays as it is.
  const std::string text = ReadFile("state");
  later.CompactIfWorthIt();
  EXPECT_EQ(ReadFile("state"), text);
}

// Two batches append while a third compacts again and again: every line is kept, and a reader
// at any moment finds a file of whole lines.
TEST_F(StateTest, BatchesSharingTheFileLoseNoLine) {
  constexpr int kLines = 2000;
  constexpr std::uint64_t kDevices[] = {11, 12};
  // Waste before they start, so the first compaction comes while they write.
  {
    std::string waste;
    for (int i = 0; i < 3000; ++i) waste += "v2 99 1 " + std::to_string(i) + " 1 done 0 /W\n";
    WriteFile("state", waste);
  }
  int started[2];
  ASSERT_EQ(pipe(started), 0);
  std::vector<pid_t> appenders;
  for (const std::uint64_t device : kDevices) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::string> notes;
      StateFile state("state", notes);
      bool written = true;
      for (int i = 0; i < kLines; ++i) {
        written &= state.Record("/area/" + std::to_string(i), Archive(device, i, i, i),
                                {StateOutcome::kDone, static_cast<std::uint64_t>(i) + 1});
        if (i == 100 && write(started[1], "x", 1) != 1) written = false;
      }
      _exit(written ? 0 : 1);
    }
    appenders.push_back(pid);
  }
  close(started[1]);
  char byte;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(read(started[0], &byte, 1), 1);
  close(started[0]);

  const auto count = [&](const StateFile& state) {
    int found = 0;
    for (const std::uint64_t device : kDevices) {
      for (int i = 0; i < kLines; ++i) found += state.Find(Archive(device, i, i, i)).has_value();
    }
    return found;
  };
  std::vector<std::string> notes;
  int compactions = 0, whileWriting = 0, seenBefore = 0;
  std::size_t running = appenders.size();
  StateFile compactor("state", notes);
  // Rounds go on until two compactions were seen: on a busy machine the appenders may be far
  // along before the first round, and that round then finds nothing worth compacting.
  for (int round = 0; running > 0 || ((round < 2 || compactions < 2) && round < 50); ++round) {
    for (pid_t& pid : appenders) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        pid = 0;
        --running;
      }
    }
    struct stat was, now;
    ASSERT_EQ(stat("state", &was), 0);
    compactor.CompactIfWorthIt();
    ASSERT_EQ(stat("state", &now), 0);
    if (now.st_ino != was.st_ino) {
      ++compactions;
      whileWriting += running > 0;
    }
    // A reader now finds whole lines only, and never fewer than before.
    StateFile reader("state", notes);
    ASSERT_EQ(notes, std::vector<std::string>{}) << "round " << round;
    const int seen = count(reader);
    EXPECT_GE(seen, seenBefore) << "round " << round;
    seenBefore = seen;
    // Waste enough to make the next round worth compacting.
    for (int i = 0; i < seen + 1100; ++i) {
      ASSERT_TRUE(compactor.Record("/W", Archive(99, 1, i, 1), StateRecord{}));
    }
  }
  std::printf("[ measured ] %d compactions, %d of them while the others appended\n", compactions,
              whileWriting);
  EXPECT_GE(compactions, 2);
  StateFile last("state", notes);
  EXPECT_EQ(notes, std::vector<std::string>{});
  EXPECT_EQ(count(last), kLines * 2);
  for (const std::uint64_t device : kDevices) {
    for (int i = 0; i < kLines; i += 97) {
      ASSERT_NE(last.Find(Archive(device, i, i, i)), std::nullopt);
      EXPECT_EQ(last.Find(Archive(device, i, i, i))->setupDigest,
                static_cast<std::uint64_t>(i) + 1);
    }
  }
}

TEST_F(StateTest, LookupsStayQuickAtAHundredThousandArchives) {
  constexpr int kArchives = 100000;
  {
    std::string text;
    for (int i = 0; i < kArchives; ++i) {
      text += "v2 2049 " + std::to_string(i) + " " + std::to_string(i) +
              " 1700000000000000000 done "
              "00000000000000ab /area/files/UPLOAD" +
              std::to_string(i) + ".ZIP\n";
    }
    WriteFile("state", text);
  }
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<std::string> notes;
  auto start = Clock::now();
  StateFile state("state", notes);
  const double read = since(start);
  start = Clock::now();
  int found = 0;
  for (int i = 0; i < kArchives; ++i) {
    found += state.Find(Archive(2049, i, i, 1700000000000000000)).has_value();
    found += state.Find(Archive(2049, i + kArchives, i, 1700000000000000000)).has_value();
  }
  const double lookups = since(start);
  // Recorded by this batch, found the same way.
  constexpr int kRecorded = 5000;
  start = Clock::now();
  for (int i = 0; i < kRecorded; ++i) {
    ASSERT_TRUE(state.Record("/area/NEW.ZIP", Archive(2050, i, 1, 1), StateRecord{}));
  }
  const double records = since(start);
  for (int i = 0; i < kRecorded; ++i) {
    found += state.Find(Archive(2050, i, 1, 1)).has_value();
  }
  EXPECT_EQ(found, kArchives + kRecorded);
  std::printf("[ measured ] %d archives: read in %.3f s; %.3f us a lookup; %.1f us a record\n",
              kArchives, read, lookups * 1e6 / (2 * kArchives), records * 1e6 / kRecorded);
  EXPECT_LT(lookups, 1.0);
}

TEST(VerdictTest, FromHawkletsExitStatus) {
  const auto exited = [](int status) { return status << 8; };  // as waitpid gives it
  EXPECT_EQ(VerdictFromStatus(exited(0)).kind, VerdictKind::kDone);
  const Verdict taken = VerdictFromStatus(exited(58));
  EXPECT_EQ(taken.kind, VerdictKind::kHawkletError);
  EXPECT_EQ(DescribeVerdict(taken),
            "hawklet error 58 (File already exists: an ad entry's name is taken or the directory "
            "is not writable)");
  const Verdict stopped = VerdictFromStatus(exited(143));
  EXPECT_EQ(stopped.kind, VerdictKind::kInterrupted);
  EXPECT_EQ(stopped.detail, "hawklet ended by SIGTERM");
  EXPECT_EQ(VerdictFromStatus(SIGKILL).kind, VerdictKind::kInterrupted);  // WIFSIGNALED
  EXPECT_TRUE(IsFailure(VerdictKind::kArchiverFailed));
  EXPECT_FALSE(IsFailure(VerdictKind::kAlreadyDone));
  EXPECT_EQ(Printable("a\nb\x01"), "a\\x0Ab\\x01");
}

// Whatever reaches a terminal or a log from a name, an archiver or a listing cannot drive it:
// every byte that is no printable character of the charset is written in the one form \xNN.
TEST(VerdictTest, NothingReachesTheTerminalRaw) {
  const struct {
    const char* what;
    std::string raw;
    OutputCharset charset;
    std::string shown;
  } cases[] = {
      {"C0: an OSC to set the title", "\x1b]0;x\x07", OutputCharset::kUtf8, "\\x1B]0;x\\x07"},
      {"C0: line feed, tab, NUL", std::string("a\nb\t\0c", 6), OutputCharset::kUtf8,
       "a\\x0Ab\\x09\\x00c"},
      {"DEL",
       "a\x7f"
       "b",
       OutputCharset::kUtf8, "a\\x7Fb"},
      {"a raw 0x9B, an 8-bit CSI",
       "a\x9b"
       "2J",
       OutputCharset::kUtf8, "a\\x9B2J"},
      {"C1 in UTF-8 form",
       "a\xc2\x9b"
       "2J",
       OutputCharset::kUtf8, "a\\xC2\\x9B2J"},
      {"C1 NEL in UTF-8 form", "a\xc2\x85", OutputCharset::kUtf8, "a\\xC2\\x85"},
      {"a right-to-left override", "x\xe2\x80\xaegpj.exe", OutputCharset::kUtf8,
       "x\\xE2\\x80\\xAEgpj.exe"},
      {"invalid UTF-8: a lone Latin-1 byte", "caf\xe9.zip", OutputCharset::kUtf8, "caf\\xE9.zip"},
      {"invalid UTF-8: cut short", "cut \xc2", OutputCharset::kUtf8, "cut \\xC2"},
      {"invalid UTF-8: an overlong slash",
       "a\xc0\xaf"
       "b",
       OutputCharset::kUtf8, "a\\xC0\\xAFb"},
      {"invalid UTF-8: a surrogate", "\xed\xa0\x80", OutputCharset::kUtf8, "\\xED\\xA0\\x80"},
      {"the backslash, so no name reads as another", "a\\x41", OutputCharset::kUtf8, "a\\x5Cx41"},
      {"valid non-ASCII kept", "\xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x8e\xae",
       OutputCharset::kUtf8, "\xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x8e\xae"},
      {"non-ASCII on an ASCII output", "\xc3\xa9.zip", OutputCharset::kAscii, "\\xC3\\xA9.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.raw, c.charset), c.shown) << c.what;
  const Verdict damaged{VerdictKind::kDamaged, 0, "bad \x1b[2J header \x9b"};
  EXPECT_EQ(DescribeVerdict(damaged), "damaged archive, left as it is: bad \\x1B[2J header \\x9B");
}

TEST(OptionsTest, TheUsualConventions) {
  const auto parse = [](std::vector<const char*> args) {
    args.insert(args.begin(), "hawklet-batch");
    return ParseOptions(static_cast<int>(args.size()), args.data());
  };
  const ParsedOptions all = parse({"-r0", "-j", "3", "--json", "--setup", "/s", "-", "area"});
  ASSERT_FALSE(all.exitNow);
  EXPECT_TRUE(all.options.recursive);
  EXPECT_TRUE(all.options.nulSeparated);
  EXPECT_EQ(all.options.jobs, 3);
  EXPECT_EQ(all.options.setup, "/s");
  EXPECT_EQ(all.options.paths, (std::vector<std::string>{"-", "area"}));
  EXPECT_EQ(parse({"--", "-dash.zip"}).options.paths, (std::vector<std::string>{"-dash.zip"}));
  EXPECT_EQ(parse({"--jobs=0", "x"}).exitNow, 2);
  EXPECT_EQ(parse({"--no-such-option"}).exitNow, 2);
  // Nothing to do is the batch's own usage error, told by main as the others are.
  try {
    parse({});
    ADD_FAILURE() << "a command line without a PATH was taken";
  } catch (const BatchError& error) {
    EXPECT_STREQ(error.what(), "no PATH given (see --help)");
  }
  // The settle time under its name, and its first one still taken; --check and --ads need
  // no PATH, --forget only with --ads.
  EXPECT_EQ(parse({"--settle", "0.5", "--watch", "d"}).options.settleSeconds, 0.5);
  EXPECT_EQ(parse({"--quiet", "7", "--watch", "d"}).options.settleSeconds, 7);
  EXPECT_FALSE(parse({"--check"}).exitNow);
  EXPECT_FALSE(parse({"--ads", "--forget", "2"}).exitNow);
  EXPECT_EQ(parse({"--ads", "--forget", "2"}).options.forget, "2");
  EXPECT_EQ(parse({"--forget", "2"}).exitNow, 2);
}

}  // namespace
}  // namespace hawklet::batch
