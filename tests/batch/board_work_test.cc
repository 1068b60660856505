// The board's work on real archives with the real archivers: FILE_ID.DIZ taken out, our lines
// added and put back, the comment set, each result checked as the job checks it and read back
// by the archiver itself.
#include "batch/board_work.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "batch/board_text.h"
#include "batch/result_check.h"
#include "support.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Members;
using archive::ReadMembers;

namespace {

namespace fs = std::filesystem;
using hawklet::testing::ReadFile;
using hawklet::testing::ScratchDirectory;
using hawklet::testing::WriteFile;

// The shell in the current folder, as the job's runner starts it there.
class ShellRunner : public BoardRunner {
 public:
  std::string Run(const std::string& shellLine) override {
    lines.push_back(shellLine);
    if (failing) return "the command ended with status 1";
    const int status = std::system(shellLine.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return "the command ended with status " + std::to_string(status);
  }
  std::vector<std::string> lines;
  bool failing = false;
};

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The member as the archiver itself unpacks it into a folder of its own.
std::string Unpacked(const std::string& command, const std::string& member) {
  fs::remove_all("x");
  fs::create_directory("x");
  std::string line = command;
  line.replace(line.find('@'), 1, member);
  EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line;
  return ReadFile("x/" + member);
}

struct Archiver {
  ArchiveType type;
  const char* program;
  const char* name;
  const char* make;    // makes name from the files given after it
  const char* add;     // the type's add command, as the examples give it
  const char* unpack;  // unpacks the member @ into x/
};
const Archiver kArchivers[] = {
    {ArchiveType::kZip, "zip", "a.zip", "zip -q -X a.zip", "zip -q", "unzip -q -o a.zip @ -d x"},
    {ArchiveType::k7z, "7zz", "a.7z", "7zz a -bso0 -bsp0 a.7z", "7zz a -bso0 -bsp0",
     "7zz e -bso0 -bsp0 -ox a.7z @"},
    {ArchiveType::kArj, "arj", "a.arj", "arj a -y a.arj >/dev/null", "arj a -y",
     "arj e a.arj @ -y -htx"},
    {ArchiveType::kLha, "lha", "a.lzh", "lha aq a.lzh", "lha aq", "lha eqw=x a.lzh @"},
    {ArchiveType::kArc, "arc", "a.arc", "arc a a.arc >/dev/null", "arc a",
     "cd x && arc x ../a.arc @"},
};

BoardSetup Board(ArchiveType type) {
  BoardSetup board;
  board.dizLines = {"-=[ Nest BBS ]=-", "+1 555 0100"};
  board.commentLines = {"Downloaded from the Nest BBS", "+1 555 0100"};
  board.commentCommand = DefaultCommentCommand(type);
  board.extractCommand = DefaultExtractCommand(type);
  return board;
}

struct WorkRun {
  BoardWork work;
  Members before;
  Members after;
  Verdict checked;
};

WorkRun Work(const Archiver& archiver, const BoardSetup& board, ShellRunner& runner,
             const std::vector<ContentFacts>& earlierDiz = {}) {
  WorkRun run;
  const UniqueFd folder(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  run.before = ReadMembers(archiver.type, archiver.name);
  BoardWorkInputs in;
  in.type = archiver.type;
  in.board = &board;
  in.addCommand = archiver.add;
  in.folder = folder.get();
  in.archive = archiver.name;
  in.members = &run.before;
  in.earlierDizBlocks = earlierDiz;
  run.work = DoBoardWork(in, runner);
  run.after = ReadMembers(archiver.type, archiver.name);
  ArchiveWork nothing;
  run.checked = CheckResult(run.before, run.after, nothing, {}, nullptr, run.work.diz);
  return run;
}

// A zip, a 7z, an arj, an lha and an arc with FILE_ID.DIZ in either case: our lines at its end,
// every other member as it was, the DIZ as the archiver itself prints it.
TEST(BoardWork, FileIdDizGetsTheLinesOnce) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::string member;
    std::string content;
    std::string after;  // "" : unchanged
  };
  const std::string ours = "-=[ Nest BBS ]=-\r\n+1 555 0100\r\n";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"upper case", "FILE_ID.DIZ", "GAME v1.0\r\nof skill\r\n",
       "GAME v1.0\r\nof skill\r\n" + ours},
      {"lower case", "file_id.diz", "GAME v1.0\r\n", "GAME v1.0\r\n" + ours},
      {"already ends with ours", "FILE_ID.DIZ", "GAME\r\n" + ours, ""},
      {"at ten lines", "FILE_ID.DIZ", ten, ten + ours},
  };
  WriteFile("GAME.EXE", std::string(3000, 'g'));
  for (const Archiver& archiver : kArchivers) {
    if (!Have(archiver.program)) {
      ADD_FAILURE() << archiver.program << " is not installed";
      continue;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(archiver.program) + ", " + c.name);
      fs::remove(archiver.name);
      fs::create_directory("in");
      WriteFile("in/" + c.member, c.content);
      fs::copy_file("GAME.EXE", "in/GAME.EXE");
      const std::string make = std::string("cd in && ") + archiver.make + " GAME.EXE " + c.member;
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      fs::rename(std::string("in/") + archiver.name, archiver.name);
      fs::remove_all("in");
      ShellRunner runner;
      BoardSetup board = Board(archiver.type);
      board.commentLines.clear();
      const WorkRun run = Work(archiver, board, runner);
      ASSERT_EQ(run.work.failedStep, "") << run.work.failure;
      EXPECT_EQ(run.checked.kind, VerdictKind::kDone) << run.checked.detail;
      EXPECT_EQ(run.after.members.size(), run.before.members.size());
      const std::string expected = c.after.empty() ? c.content : c.after;
      EXPECT_EQ(Unpacked(archiver.unpack, c.member), expected);
      EXPECT_EQ(run.work.diz.has_value(), !c.after.empty());
      EXPECT_EQ(run.work.dizDone, c.after.empty() ? "already" : "appended");
      EXPECT_EQ(run.work.dizSet, TextFacts(ours));
      if (c.member != "FILE_ID.DIZ" || c.after.empty()) continue;
      // Done once: a second run changes nothing.
      const WorkRun again = Work(archiver, board, runner);
      EXPECT_FALSE(again.work.Changes());
      EXPECT_EQ(again.checked.kind, VerdictKind::kDone);
      EXPECT_FALSE(fs::exists(c.member)) << "the work's own file is left";
    }
  }
}

// What the archiver itself shows as the comment: unzip -z after its first line, arj l between
// its dates line and the listing's heading.
std::string ShownComment(ArchiveType type) {
  const std::string out = "shown.txt";
  if (type == ArchiveType::kZip) {
    EXPECT_EQ(std::system(("unzip -z a.zip >" + out).c_str()), 0);
    const std::string text = ReadFile(out);
    return text.substr(text.find('\n') + 1);
  }
  std::system(("arj l a.arj >" + out).c_str());
  const std::string text = ReadFile(out);
  const std::size_t dates = text.find("Archive created:");
  const std::size_t from = text.find('\n', dates) + 1;
  return text.substr(from, text.find("Filename ") - from);
}

// zip and arj, with and without an uploader's comment, under each choice; the comment read back
// by our reader and shown by the archiver, the members as they were.
TEST(BoardWork, TheCommentUnderEachChoice) {
  ScratchDirectory scratch;
  using Choice = UploaderComment;
  enum class After { kOurs, kOursAbove, kTheirs };
  struct Case {
    const char* name;
    Choice choice;
    bool theirs;  // the uploader's comment is there
    After after;
  };
  const Case cases[] = {
      {"above, none", Choice::kAbove, false, After::kOurs},
      {"above, theirs", Choice::kAbove, true, After::kOursAbove},
      {"replace, none", Choice::kReplace, false, After::kOurs},
      {"replace, theirs", Choice::kReplace, true, After::kOurs},
      {"leave, none", Choice::kLeave, false, After::kOurs},
      {"leave, theirs", Choice::kLeave, true, After::kTheirs},
  };
  WriteFile("GAME.EXE", std::string(3000, 'g'));
  for (const Archiver& archiver : kArchivers) {
    if (CommentKindOf(archiver.type) == CommentKind::kNone) continue;
    if (!Have(archiver.program)) {
      ADD_FAILURE() << archiver.program << " is not installed";
      continue;
    }
    const CommentKind kind = CommentKindOf(archiver.type);
    const std::string ours = StoredComment(kind, Board(archiver.type).commentLines);
    // An uploader's from DOS, as arj keeps it, and as zip does.
    const std::string theirs =
        kind == CommentKind::kArj ? "Uploaded by Zed\r\nenjoy\r\n" : "Uploaded by Zed\r\nenjoy";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(archiver.program) + ", " + c.name);
      fs::remove(archiver.name);
      ASSERT_EQ(std::system((std::string(archiver.make) + " GAME.EXE").c_str()), 0);
      ShellRunner runner;
      if (c.theirs) {
        WriteFile("theirs.txt", CommentFeed(kind, theirs));
        const std::string line =
            BoardCommandLine(DefaultCommentCommand(archiver.type), archiver.name, "theirs.txt", "");
        ASSERT_EQ(runner.Run(BoardShellLine(line, "theirs.txt", "", 0)), "");
      }
      const std::string shownBefore = ShownComment(archiver.type);
      BoardSetup board = Board(archiver.type);
      board.dizLines.clear();
      board.uploaderComment = c.choice;
      const WorkRun run = Work(archiver, board, runner);
      ASSERT_EQ(run.work.failedStep, "") << run.work.failure;
      EXPECT_EQ(run.checked.kind, VerdictKind::kDone) << run.checked.detail;
      EXPECT_EQ(run.after.members.size(), run.before.members.size());
      const UniqueFd made(open(archiver.name, O_RDONLY | O_CLOEXEC));
      const std::string expected = c.after == After::kTheirs ? theirs
                                   : c.after == After::kOurs
                                       ? ours
                                       : ours + (kind == CommentKind::kZip ? "\r\n" : "") + theirs;
      EXPECT_EQ(ReadArchiveComment(kind, made.get()), expected);
      EXPECT_EQ(run.work.comment.has_value(), c.after != After::kTheirs);
      EXPECT_EQ(run.work.commentDone, c.after == After::kTheirs      ? "left"
                                      : c.after == After::kOursAbove ? "set-above"
                                                                     : "set");
      if (run.work.comment) {
        EXPECT_EQ(CheckBoardComment(archiver.type, made.get(), *run.work.comment), "");
      }
      // As the archiver shows it: unzip makes each CR LF a line feed and ends the last line;
      // arj shows it as it is.
      std::string shown = expected;
      if (kind == CommentKind::kZip) {
        for (std::size_t at; (at = shown.find('\r')) != std::string::npos;) shown.erase(at, 1);
        shown += '\n';
      }
      if (c.after == After::kTheirs) {
        EXPECT_EQ(ShownComment(archiver.type), shownBefore);
      } else {
        EXPECT_EQ(ShownComment(archiver.type), shown);
      }
      // Done once: a second run sets nothing.
      EXPECT_FALSE(Work(archiver, board, runner).work.Changes());
    }
  }
}

// A command that fails, or a DIZ taken out otherwise than the archive holds it, fails its step;
// an archive without FILE_ID.DIZ gets one only when the setup asks.
TEST(BoardWork, FailuresAndAnArchiveWithoutFileIdDiz) {
  ScratchDirectory scratch;
  const Archiver& zip = kArchivers[0];
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  WriteFile("GAME.EXE", "game\r\n");
  WriteFile("FILE_ID.DIZ", "GAME\r\n");
  const auto make = [&](const char* files) {
    fs::remove(zip.name);
    ASSERT_EQ(std::system((std::string(zip.make) + " " + files).c_str()), 0);
  };
  ShellRunner runner;
  BoardSetup board = Board(ArchiveType::kZip);
  {
    make("GAME.EXE");
    board.commentLines.clear();
    const WorkRun without = Work(zip, board, runner);
    EXPECT_FALSE(without.work.Changes());
    EXPECT_TRUE(runner.lines.empty());
    board.addDiz = true;
    fs::remove("FILE_ID.DIZ");
    const WorkRun added = Work(zip, board, runner);
    ASSERT_EQ(added.work.failedStep, "") << added.work.failure;
    EXPECT_EQ(added.checked.kind, VerdictKind::kDone) << added.checked.detail;
    EXPECT_EQ(added.after.members.size(), 2u);
    EXPECT_EQ(Unpacked(zip.unpack, "FILE_ID.DIZ"), "-=[ Nest BBS ]=-\r\n+1 555 0100\r\n");
    EXPECT_EQ(added.work.dizDone, "added");
    EXPECT_FALSE(Work(zip, board, runner).work.Changes());
  }
  // A FILE_ID.DIZ stored as a link is left as it is: unpacked, it would be a link again.
  fs::remove("FILE_ID.DIZ");
  fs::create_symlink("GAME.EXE", "FILE_ID.DIZ");
  fs::remove(zip.name);
  ASSERT_EQ(std::system("zip -q -X -y a.zip GAME.EXE FILE_ID.DIZ"), 0);
  {
    const std::string linked = ReadFile(zip.name);
    const WorkRun run = Work(zip, board, runner);
    EXPECT_EQ(run.work.failedStep, "") << run.work.failure;
    EXPECT_EQ(run.work.dizDone, "left");
    EXPECT_EQ(run.work.notes,
              std::vector<std::string>{"FILE_ID.DIZ is stored as a link: it is left as it is"});
    EXPECT_EQ(ReadFile(zip.name), linked);
  }
  fs::remove("FILE_ID.DIZ");
  WriteFile("FILE_ID.DIZ", "GAME\r\n");
  make("GAME.EXE FILE_ID.DIZ");
  const std::string original = ReadFile(zip.name);
  {
    BoardSetup other = board;
    other.extractCommand = "printf 'GAME\\r\\nmore\\r\\n' #{archive}";
    const WorkRun run = Work(zip, other, runner);
    EXPECT_EQ(run.work.failedStep, "FILE_ID.DIZ");
    EXPECT_EQ(run.work.failure, "taking it out gave other bytes than the archive holds");
    // No more than the bound is written.
    other.extractCommand = "head -c 70000 /dev/zero #{archive}";
    const WorkRun big = Work(zip, other, runner);
    EXPECT_EQ(big.work.failedStep, "FILE_ID.DIZ");
    // The command itself is stopped at the bound: the file never grows past it.
    EXPECT_EQ(big.work.failure.rfind("taking it out: ", 0), 0u) << big.work.failure;
  }
  {
    board.dizLines.clear();
    board.commentLines = {"Nest"};
    runner.failing = true;
    const WorkRun run = Work(zip, board, runner);
    EXPECT_EQ(run.work.failedStep, "the comment");
    EXPECT_FALSE(run.work.comment.has_value());
  }
  EXPECT_EQ(ReadFile(zip.name), original);
  EXPECT_FALSE(fs::exists("hawklet-comment.txt"));
}

// Today's texts, as the records keep them: a comment a type's stored form, once each, none for a
// type that takes none; the DIZ block once.
TEST(BoardWork, TodaysTexts) {
  const BoardSetup zip = Board(ArchiveType::kZip), arj = Board(ArchiveType::kArj),
                   sevenZip = Board(ArchiveType::k7z);
  BoardSetup none;
  const KnownBoardTexts texts = TodaysBoardTexts({{ArchiveType::kZip, &zip},
                                                  {ArchiveType::k7z, &sevenZip},
                                                  {ArchiveType::kArj, &arj},
                                                  {ArchiveType::kLha, &none},
                                                  {ArchiveType::kZip, &zip}});
  EXPECT_EQ(texts.comments,
            (std::vector<ContentFacts>{TextFacts("Downloaded from the Nest BBS\r\n+1 555 0100"),
                                       TextFacts("Downloaded from the Nest BBS\n+1 555 0100\n")}));
  EXPECT_EQ(texts.dizBlocks,
            std::vector<ContentFacts>{TextFacts("-=[ Nest BBS ]=-\r\n+1 555 0100\r\n")});
}

// The job's runner: the shell line in the archive's folder, and what went wrong in a few words.
TEST(BoardWork, TheJobsRunner) {
  ScratchDirectory scratch;
  const std::vector<std::string> environment = ChildEnvironment(scratch.path().string());
  const ChildLimits limits{std::chrono::milliseconds(10000), 0};
  CancelHandle cancel;
  ChildBoardRunner runner(scratch.path().string(), environment, limits, cancel);
  struct Case {
    std::string line;
    std::string said;
  };
  const Case cases[] = {
      {"true", ""},
      {"exit 3", "ended with status 3"},
      {"echo first >&2; echo 'no such member' >&2; exit 1", "ended with status 1 (no such member)"},
      {"kill -9 $$", "ended by signal 9"},
      {BoardShellLine("printf 'GAME\\r\\n'", "", "out.txt", 100), ""},
      // The shell's own status for its command ended by SIGXFSZ.
      {BoardShellLine("head -c 1000 /dev/zero", "", "big.txt", 100),
       "ended with status 153 (File size limit exceeded)"},
  };
  for (const Case& c : cases) EXPECT_EQ(runner.Run(c.line), c.said) << c.line;
  EXPECT_EQ(ReadFile("out.txt"), "GAME\r\n");
  EXPECT_LE(fs::file_size("big.txt"), 1024u);
}

}  // namespace
}  // namespace hawklet::batch
