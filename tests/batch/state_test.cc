// What a batch remembers and shares: the state file, the content hash, the archive lock,
// the verdicts read from hawklet's exit status, and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "batch/archive_lock.h"
#include "batch/content_hash.h"
#include "batch/options.h"
#include "batch/report.h"
#include "batch/state_file.h"
#include "batch/verdict.h"
#include "support.h"

namespace hawklet::batch {
namespace {

using hawklet::testing::WriteFile;

TEST(ContentHashTest, KnownDigests) {
  const auto digest = [](const std::string& text) {
    Sha256 hash;
    hash.Update(text);
    return HexDigest(hash.Finish());
  };
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(digest(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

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
  std::vector<std::string> notes;
  {
    StateFile state("state", notes);
    EXPECT_FALSE(state.MayKnow(gamePath, game));
    EXPECT_TRUE(state.Record(gamePath, game, *HashFile(gamePath)));
    EXPECT_TRUE(state.Record(odd, other, *HashFile(odd)));
    EXPECT_TRUE(state.Knows(gamePath, game, *HashFile(gamePath)));
  }
  StateFile state("state", notes);
  EXPECT_TRUE(state.Knows(gamePath, game, *HashFile(gamePath)));
  EXPECT_TRUE(state.Knows(odd, other, *HashFile(odd)));

  // The same size and time with other bytes is a changed archive.
  WriteFile("GAME.ZIP", "archive bytez");
  const timespec times[2] = {game.st_atim, game.st_mtim};
  utimensat(AT_FDCWD, "GAME.ZIP", times, 0);
  struct stat changed;
  stat("GAME.ZIP", &changed);
  EXPECT_TRUE(state.MayKnow(gamePath, changed));
  EXPECT_FALSE(state.Knows(gamePath, changed, *HashFile(gamePath)));

  // The last line for a path counts; lines that cannot be read are passed over.
  EXPECT_TRUE(state.Record(gamePath, changed, *HashFile(gamePath)));
  {
    std::ofstream out("state", std::ios::app);
    out << "garbage line\n";
  }
  EXPECT_TRUE(StateFile("state", notes).Knows(gamePath, changed, *HashFile(gamePath)));
  EXPECT_EQ(notes, (std::vector<std::string>{"the state file state: line 4 cannot be read; passed over"}));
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

TEST_F(StateTest, OneBatchAtATimeOnAnArchive) {
  std::filesystem::create_directory("locks");
  ArchiveLock first, second;
  EXPECT_TRUE(first.TryAcquire("locks", "/area/GAME.ZIP"));
  EXPECT_FALSE(second.TryAcquire("locks", "/area/GAME.ZIP"));
  EXPECT_TRUE(second.TryAcquire("locks", "/area/OTHER.ZIP"));
  first.Release();
  EXPECT_TRUE(first.TryAcquire("locks", "/area/GAME.ZIP"));
  first.Release();
  second.Release();
  EXPECT_TRUE(std::filesystem::is_empty("locks"));  // each lock file goes with its lock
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
  EXPECT_EQ(Printable("a\nb\x01"), "a\\nb\\x01");
}

// Whatever reaches a terminal or a log from a name, an archiver or a listing cannot drive it.
TEST(VerdictTest, NothingReachesTheTerminalRaw) {
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"\x1b]0;x\x07", "\\x1B]0;x\\x07"},
      {"a\xc2\x9b"
       "2J",
       "a\\u009B2J"},                               // a C1 CSI
      {"x\xe2\x80\xaegpj.exe", "x\\u202Egpj.exe"},  // a right-to-left override
      {"\xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xc2\xa0\xe2\x82\xac"},  // kept
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.raw), c.shown) << c.shown;
  const Verdict damaged{VerdictKind::kDamaged, 0, "bad \x1b[2J header"};
  EXPECT_EQ(DescribeVerdict(damaged).find('\x1b'), std::string::npos);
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
  EXPECT_EQ(parse({}).exitNow, 2);
}

}  // namespace
}  // namespace hawklet::batch
