// The board's comment and FILE_ID.DIZ lines: the texts read from the setup, their checks, the
// stored forms (tried against the real zip and arj), what each archive should get, and the
// setup's commands run against the real archivers.
#include "batch/board_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "batch/board_setup.h"
#include "batch/result_check.h"
#include "batch/setup_problems.h"
#include "batch/type_setup.h"
#include "support.h"

namespace hawklet::batch {

using archive::ArchiveType;
using archive::ContentFacts;
using archive::Crc16;
using archive::CrcKind;
using archive::Member;
using archive::Members;
using archive::TypeName;
using archive::TypeNamed;

namespace {

namespace fs = std::filesystem;
using hawklet::testing::ReadFile;
using hawklet::testing::ScratchDirectory;
using hawklet::testing::Texts;
using hawklet::testing::WriteFile;

// One folder's board setup on its own, through reads of its own.
BoardSetup LoadAlone(ArchiveType type, const std::string& root, const std::string& typeFolder,
                     std::vector<SetupProblem>& problems, std::vector<SetupProblem>& notes) {
  SetupReads reads;
  return LoadBoardSetup(type, root, typeFolder, problems, notes, reads);
}

// Problems go into the caller's list, which is not emptied here: a test that loads a second type
// has to clear the list between the two loads. The board's own part of the result is reached
// through its board field.
TypeSetup LoadTypeAlone(const std::string& type, const std::string& folder,
                        std::vector<SetupProblem>& problems, const std::string& sharedRoot) {
  SetupReads reads;
  return LoadTypeSetup(type, folder, problems, sharedRoot, reads);
}

using Lines = std::vector<std::string>;

// Asks the shell itself: command -v ends with 0 when the name can be run, and what it prints is
// thrown away. The name goes into the command unquoted, so it must be a plain word, as the names
// in the tests' tables are.
bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives std::system's status as it is: 0 means the shell ran and the command ended with 0,
// anything else is a failure of one of the two. The shell starts in the test's current directory,
// so relative names mean the same files as in the C++ code.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Three results to keep apart: no value when the file cannot be opened or the reader finds no
// valid header, an empty string for a good archive without a comment, and otherwise the comment's
// bytes as stored.
std::optional<std::string> CommentOf(CommentKind kind, const std::string& path) {
  // Close-on-exec keeps the descriptor out of programs started while it is open; the tests here
  // run archivers through the shell.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return ReadArchiveComment(kind, fd.get());
}

// A line ends at a line feed, with or without a CR before it, and the line end is not part of the
// line. Only lines with nothing in them are dropped, and only before the first and after the last
// text: "\r\n\r\nA\r\n\r\nB\r\n\r\n\r\n" gives "A", "", "B". Blanks count as text and stay, since
// a board may centre its lines with them.
TEST(BoardText, LinesOfTheSetupFile) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"CR LF lines", "Nest BBS\r\n+1 555 0100\r\n", {"Nest BBS", "+1 555 0100"}},
      {"line feeds alone", "Nest BBS\n+1 555 0100\n", {"Nest BBS", "+1 555 0100"}},
      {"no line end after the last", "Nest BBS\r\nlast", {"Nest BBS", "last"}},
      {"empty lines at the ends dropped, inside kept",
       "\r\n\r\nA\r\n\r\nB\r\n\r\n\r\n",
       {"A", "", "B"}},
      {"byte order mark skipped", "\xEF\xBB\xBFNest\r\n", {"Nest"}},
      {"Ctrl+Z ends the text",
       "Nest\r\n\x1A"
       "garbage\r\n",
       {"Nest"}},
      {"blanks kept", "  Nest  \r\n", {"  Nest  "}},
      {"empty file", "", {}},
      {"only empty lines", "\r\n\n\r\n", {}},
  };
  // EXPECT rather than ASSERT, so one wrong case does not hide those after it; the case's name
  // tells which it was.
  for (const Case& c : cases) EXPECT_EQ(BoardTextLines(c.bytes), c.lines) << c.name;
}

// The two kinds differ in where line ends go. Zip's form has CR LF between lines and nothing after
// the last; arj's has a line feed after each line, the last included. The feed is what the
// archiver reads: for zip, line feeds alone and one more at the end, for arj the stored bytes
// untouched, even when they hold CR LF.
TEST(BoardText, StoredFormAndFeed) {
  EXPECT_EQ(StoredComment(CommentKind::kZip, {"Nest BBS", "", "+1 555"}), "Nest BBS\r\n\r\n+1 555");
  EXPECT_EQ(StoredComment(CommentKind::kZip, {"one"}), "one");
  EXPECT_EQ(StoredComment(CommentKind::kArj, {"Nest BBS", "", "+1 555"}), "Nest BBS\n\n+1 555\n");
  EXPECT_EQ(CommentFeed(CommentKind::kZip, "Nest BBS\r\n\r\n+1 555"), "Nest BBS\n\n+1 555\n");
  EXPECT_EQ(CommentFeed(CommentKind::kArj, "Nest BBS\r\n\r\n+1 555"), "Nest BBS\r\n\r\n+1 555");
  EXPECT_EQ(CommentKindOf(ArchiveType::kZip), CommentKind::kZip);
  EXPECT_EQ(CommentKindOf(ArchiveType::kArj), CommentKind::kArj);
  // Types without an archive comment map to kNone, for which CommentProblem refuses a text instead
  // of letting it through.
  for (ArchiveType none : {ArchiveType::k7z, ArchiveType::kLha, ArchiveType::kArc}) {
    EXPECT_EQ(CommentKindOf(none), CommentKind::kNone);
  }
}

// CommentProblem takes the stored form, not the lines, and answers with an empty string when the
// archiver can keep the text. The cases sit on both sides of each limit: 255 and 256 bytes a line,
// 65,535 and 65,536 bytes in all for zip, 2,043 and 2,044 for arj.
TEST(BoardText, CommentProblems) {
  struct Case {
    const char* name;
    CommentKind kind;
    std::string stored;
    std::string problem;  // a piece of it; "" for none
  };
  const std::string line255(255, 'L');
  const Case cases[] = {
      {"plain zip comment", CommentKind::kZip, "Nest BBS\r\n\r\n+1 555", ""},
      {"a dot in a line is fine", CommentKind::kZip, "Nest BBS.\r\n. dot", ""},
      {"a line of only a dot", CommentKind::kZip, "Nest\r\n.\r\nmore", "line 2 holds only \".\""},
      {"a last line of only a dot", CommentKind::kZip, "Nest\r\n.", "line 2 holds only"},
      {"255 bytes a line", CommentKind::kZip, line255, ""},
      {"256 bytes a line", CommentKind::kZip, "x\r\n" + line255 + "L", "line 2 is 256 bytes"},
      {"a line feed alone", CommentKind::kZip, "Nest\nBBS", "line 1 holds a CR or a line feed"},
      {"a CR alone", CommentKind::kZip, "Nest\rBBS", "holds a CR"},
      {"an empty first line", CommentKind::kZip, "\r\nNest", "begins with an empty line"},
      {"a NUL", CommentKind::kZip, std::string("Ne") + '\0' + "st", "NUL"},
      {"65,535 bytes", CommentKind::kZip,
       [] {
         // Five bytes a round, and 65,535 is 13,107 times five, so the loop ends exactly on the
         // limit and the filler after it adds nothing. The text therefore ends in CR LF, which is
         // accepted too.
         std::string s;
         while (s.size() + 5 <= 65535) s += "LLL\r\n";
         return s + std::string(65535 - s.size(), 'L');
       }(),
       ""},
      {"65,536 bytes", CommentKind::kZip,
       [] {
         // Lines of 253 bytes stay under the line limit, so that the total is the one thing left
         // to refuse.
         std::string s = std::string(253, 'L');
         // Each full round adds 255 bytes: 253 + 256 * 255 = 65,533. The last round then has room
         // for min(253, 65534 - 65533) = 1 letter after its CR LF and lands on 65,536, one byte
         // over. The subtraction is unsigned, so other line lengths must not let the size reach
         // 65,535 inside the loop.
         while (s.size() < 65536)
           s += "\r\n" + std::string(std::min<std::size_t>(253, 65534 - s.size()), 'L');
         return s;
       }(),
       "65536 bytes, and a zip comment holds no more than 65535"},
      {"arj keeps a dot line", CommentKind::kArj, "Nest\r\n.\r\nmore", ""},
      {"arj keeps a long line", CommentKind::kArj, std::string(2043, 'L'), ""},
      {"arj 2,043 bytes", CommentKind::kArj, std::string(2041, 'L') + "\r\n", ""},
      {"arj 2,044 bytes", CommentKind::kArj, std::string(2044, 'L'), "2044 bytes"},
      {"arj a NUL", CommentKind::kArj, std::string("a") + '\0' + "b", "NUL"},
      {"7z takes none", CommentKind::kNone, "Nest", "takes no comment"},
  };
  for (const Case& c : cases) {
    // Only a piece of the message is looked for, but where none is expected the answer must be
    // exactly empty: a search for "" would succeed in any text.
    const std::string problem = CommentProblem(c.kind, c.stored);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
  }
}

// What the check lets through, the archiver stores exactly so; what it refuses, the archiver
// would store otherwise. Both told by the real zip and arj, read back from the headers.
TEST(BoardText, TheArchiversStoreTheStoredForm) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::string stored;
  };
  // No case says which archiver should refuse it; CommentProblem is asked for that further down.
  // The same text may go either way: a line of 256 is too long for zip and fine for arj. The last
  // two are measured for arj, 2041 + 2 = 2,043 bytes and 1000 + 2 + 1043 = 2,045, and zip refuses
  // both for their long lines.
  const Case cases[] = {
      {"one line", "Nest BBS"},
      {"lines with an empty one", "Nest BBS\r\n\r\n  +1 555 0100  "},
      {"a tab and high bytes", "Nest\tBBS \xC9\xCD\xBB"},
      {"a line of 255", std::string(255, 'L') + "\r\nend"},
      {"a line of 256", std::string(256, 'L')},
      {"a dot line", "Nest\r\n.\r\nmore"},
      {"an empty first line", "\r\nNest"},
      {"a line feed alone", "Nest\nBBS"},
      {"arj's most", std::string(2041, 'L') + "\r\n"},
      {"past arj's most", std::string(1000, 'L') + "\r\n" + std::string(1043, 'L')},
  };
  WriteFile("A.TXT", "hello\r\n");
  struct Archiver {
    const char* program;
    CommentKind kind;
    const char* make;
    std::string name;
  };
  const Archiver archivers[] = {
      {"zip", CommentKind::kZip, "zip -q -X base.zip A.TXT", "base.zip"},
      {"arj", CommentKind::kArj, "arj a -y base.arj A.TXT >/dev/null", "base.arj"},
  };
  for (const Archiver& archiver : archivers) {
    // A missing archiver makes the test fail rather than pass unnoticed, yet the loop goes on, so
    // the other one is still tried.
    if (!Have(archiver.program)) {
      ADD_FAILURE() << archiver.program << " is not installed";
      continue;
    }
    ASSERT_EQ(Shell(archiver.make), 0);
    // A new archive reads as an empty comment, not as no value. This shows that the header can be
    // read before any comment is set, and that text found later came from the command.
    EXPECT_EQ(CommentOf(archiver.kind, archiver.name), "") << archiver.program;
    const ArchiveType type =
        archiver.kind == CommentKind::kZip ? ArchiveType::kZip : ArchiveType::kArj;
    for (const Case& c : cases) {
      const std::string copy = std::string("copy.") + archiver.program;
      // Each case starts from the archive without a comment. Were the copy used again, a command
      // that stored nothing would leave the previous case's comment to be read.
      fs::copy_file(archiver.name, copy, fs::copy_options::overwrite_existing);
      // The file serves both ways of giving a comment: its name fills {comment} where the command
      // has one, and it is also the command's standard input, which zip -z reads.
      WriteFile("COMMENT", CommentFeed(archiver.kind, c.stored));
      const std::string line = BoardCommandLine(DefaultCommentCommand(type), copy, "COMMENT", "") +
                               " <COMMENT >/dev/null 2>&1";
      // Asserted for the refused texts as well: the archiver reports success and still stores
      // something else. Its exit status cannot replace CommentProblem.
      ASSERT_EQ(Shell(line), 0) << line;
      // Here the check's answer becomes the expectation. Too lax a check fails the equality below,
      // too strict a one the inequality, so its limits are held from both sides.
      const bool refused = !CommentProblem(archiver.kind, c.stored).empty();
      const std::optional<std::string> read = CommentOf(archiver.kind, copy);
      // Must stop the test when nothing was read, as the value is dereferenced right after.
      ASSERT_TRUE(read) << archiver.program << ": " << c.name;
      if (refused) {
        EXPECT_NE(*read, c.stored) << archiver.program << " stores it whole after all: " << c.name;
      } else {
        EXPECT_EQ(*read, c.stored) << archiver.program << ": " << c.name;
      }
    }
  }
}

// A damaged or foreign file has to give no value, never an empty comment: an empty one would look
// like an archive that is ready to be given ours.
TEST(BoardText, CommentReadFromBrokenHeaders) {
  ScratchDirectory scratch;
  // Four bytes, the signature alone: the fixed part of an end record is 22 bytes, so a reader must
  // check the room left before it reads the comment's length.
  WriteFile("short.zip", "PK\x05\x06");
  WriteFile("noend.zip", std::string(100, 'x'));
  // An end record whose comment length runs past the file's end is no end record.
  WriteFile("long.zip", "PK\x05\x06" + std::string(16, '\0') + "\x09" + '\0' + "abc");
  // A main header whose CRC does not match.
  WriteFile("bad.arj", "\x60\xEA\x1E" + std::string(1, '\0') + std::string(34, 'x'));
  WriteFile("none.arj", "");
  for (const char* name : {"short.zip", "noend.zip", "long.zip"}) {
    EXPECT_FALSE(CommentOf(CommentKind::kZip, name)) << name;
  }
  // bad.arj gives 0x1E = 30 as its header size and brings 34 bytes after it, thirty and the four
  // of the CRC. It is long enough, then, and the CRC is what turns it down.
  for (const char* name : {"bad.arj", "none.arj"}) {
    EXPECT_FALSE(CommentOf(CommentKind::kArj, name)) << name;
  }
  // A comment that holds a whole end record of its own: the record is the last one whose
  // comment runs exactly to the end.
  const std::string inner = "PK\x05\x06" + std::string(18, '\0');
  // "see " is 4 bytes, the inner record 22 and "inside" 6: 32 in all. Searching back from the end
  // meets the inner record first; it claims a comment of 0 bytes while 6 follow, so it is passed
  // over. The outer one claims 32 and has exactly 32.
  const std::string comment = "see " + inner + "inside";
  std::string zip = "PK\x05\x06" + std::string(16, '\0');
  // The low byte of the two-byte length, the zero after it being the high one. This holds for
  // comments up to 255 bytes; a longer one would need both bytes worked out.
  zip += static_cast<char>(comment.size());
  zip += '\0';
  zip += comment;
  WriteFile("sign.zip", zip);
  EXPECT_EQ(CommentOf(CommentKind::kZip, "sign.zip"), comment);
}

// DecideComment gets the current comment and facts of the texts the board used before. It first
// settles which part at the start is the board's, then applies the choice to what is left, the
// uploader's part.
TEST(BoardText, WhatCommentAnArchiveGets) {
  using Action = CommentDecision::Action;
  // Both texts are 16 bytes long, so size alone cannot tell the present one from the earlier one;
  // the checksums have to.
  const std::string ours = "Nest BBS\r\n+1 555";
  const std::string old = "Old Nest\r\n+1 444";
  // Earlier texts are known by their facts and not by their words. The present text is in the list
  // too, and finding it must still give kUnchanged, not a needless second write.
  const std::vector<ContentFacts> earlier = {TextFacts(old), TextFacts(ours)};
  struct Case {
    const char* name;
    UploaderComment choice;
    std::string current;
    Action action;
    std::string comment;
  };
  const auto Above = UploaderComment::kAbove;
  const auto Replace = UploaderComment::kReplace;
  const auto Leave = UploaderComment::kLeave;
  // A text of ours counts only at the very start and only as whole lines. With old + "\r\nUploaded
  // by Z" the first 16 bytes match and a line end follows, so they are exchanged for ours. With
  // ours + "X" they match but an X follows: the whole is the uploader's and ours goes above it.
  // kCannot comes from the joined text failing zip's rules, which is why replace, dropping theirs,
  // has no trouble with the same dot line.
  const Case cases[] = {
      {"above, none", Above, "", Action::kSet, ours},
      {"above, theirs", Above, "Uploaded by Z", Action::kSet, ours + "\r\nUploaded by Z"},
      {"above, ours alone", Above, ours, Action::kUnchanged, ""},
      {"above, ours above theirs", Above, ours + "\r\nUploaded by Z", Action::kUnchanged, ""},
      {"above, an earlier text of ours", Above, old, Action::kSet, ours},
      {"above, an earlier text above theirs", Above, old + "\r\nUploaded by Z", Action::kSet,
       ours + "\r\nUploaded by Z"},
      {"above, theirs only begins like ours", Above, ours + "X", Action::kSet,
       ours + "\r\n" + ours + "X"},
      {"above, an earlier text not at the start", Above, "Z\r\n" + old, Action::kSet,
       ours + "\r\nZ\r\n" + old},
      {"replace, none", Replace, "", Action::kSet, ours},
      {"replace, theirs", Replace, "Uploaded by Z", Action::kSet, ours},
      {"replace, ours", Replace, ours, Action::kUnchanged, ""},
      {"replace, ours above theirs", Replace, ours + "\r\nZ", Action::kSet, ours},
      {"replace, earlier", Replace, old, Action::kSet, ours},
      {"leave, none", Leave, "", Action::kSet, ours},
      {"leave, theirs", Leave, "Uploaded by Z", Action::kLeft, ""},
      {"leave, ours", Leave, ours, Action::kUnchanged, ""},
      {"leave, earlier alone", Leave, old, Action::kSet, ours},
      {"leave, earlier above theirs", Leave, old + "\r\nZ", Action::kSet, ours + "\r\nZ"},
      {"above, theirs with a dot line cannot go through zip -z", Above, "Z\r\n.", Action::kCannot,
       ""},
      {"above, theirs with line feeds alone", Above, "Z\nY", Action::kCannot, ""},
      {"replace, whatever theirs holds", Replace, "Z\r\n.", Action::kSet, ours},
  };
  for (const Case& c : cases) {
    // The comment is compared for every action, so a decision that writes nothing must also leave
    // its comment empty.
    const CommentDecision decision =
        DecideComment(CommentKind::kZip, c.choice, ours, c.current, earlier);
    EXPECT_EQ(decision.action, c.action) << c.name;
    EXPECT_EQ(decision.comment, c.comment) << c.name;
    // Only the presence of a note is held, not its wording: someone has to be told why the archive
    // went without the comment.
    if (c.action == Action::kCannot) {
      EXPECT_NE(decision.note, "") << c.name;
    }
  }
  // arj's lines each end in a line feed, ours the first of them; it keeps what zip -z cannot
  // take, but no more than its most.
  const std::string arjOurs = "Nest BBS\n+1 555\n";
  const std::string arjOld = "Old Nest\n";
  const std::vector<ContentFacts> arjEarlier = {TextFacts(arjOld)};
  // Ties down all but the choice and the current comment. The earlier list holds only the old text
  // here, so ours is recognized without being listed.
  const auto arj = [&](UploaderComment choice, const std::string& current) {
    return DecideComment(CommentKind::kArj, choice, arjOurs, current, arjEarlier);
  };
  EXPECT_EQ(arj(Above, "").comment, arjOurs);
  EXPECT_EQ(arj(Above, "Z\r\nY").comment, arjOurs + "Z\r\nY");
  EXPECT_EQ(arj(Above, arjOurs + "Z\r\nY").action, Action::kUnchanged);
  EXPECT_EQ(arj(Above, arjOld + "Z\r\nY").comment, arjOurs + "Z\r\nY");
  // The earlier arj text includes its line feed, nine bytes in all. Here the ninth byte is a
  // comma, so nothing matches and the line stays as the uploader's.
  EXPECT_EQ(arj(Above, "Old Nest, and more\n").comment, arjOurs + "Old Nest, and more\n");
  EXPECT_EQ(arj(Replace, arjOurs + "Z").comment, arjOurs);
  EXPECT_EQ(arj(Leave, "Z").action, Action::kLeft);
  EXPECT_EQ(arj(Leave, arjOld).comment, arjOurs);
  // Ours is 16 bytes, and 16 + 2030 = 2,046 is over arj's 2,043. The uploader's text would fit
  // alone; the limit applies to the two together.
  EXPECT_EQ(arj(Above, std::string(2030, 'Z')).action, Action::kCannot);
  // Without the record of earlier texts an earlier one is taken as the uploader's.
  EXPECT_EQ(DecideComment(CommentKind::kZip, Above, ours, old, {}).comment, ours + "\r\n" + old);
}

// The board's lines go to the end of FILE_ID.DIZ, not above it as in a comment, so that the
// description itself still comes first. Earlier blocks are accordingly looked for at the end
// alone.
TEST(BoardText, WhatFileIdDizBecomes) {
  const std::string ours = DizBlock({"-=[ Nest BBS ]=-", "+1 555"});
  const std::string old = DizBlock({"-=[ Old Nest ]=-"});
  const std::vector<ContentFacts> earlier = {TextFacts(old)};
  // Asserted first because the cases are put together from this block: with a wrong line end in
  // it, each of them would fail or pass for the wrong reason.
  ASSERT_EQ(ours, "-=[ Nest BBS ]=-\r\n+1 555\r\n");
  struct Case {
    const char* name;
    std::optional<std::string> current;
    bool addDiz;
    bool change;
    std::string text;
  };
  const std::string desc = "GAME v1.0 - a game\r\nof skill\r\n";
  // No value means the archive has no FILE_ID.DIZ, an empty string that it has one with nothing in
  // it; the second gets the block even when adding is not asked for. A missing last line end is
  // supplied first, or the block would run on from the uploader's words. A closing Ctrl+Z stays
  // last, since text after it would not be read.
  const Case cases[] = {
      {"appended", desc, false, true, desc + ours},
      {"already at its end", desc + ours, false, false, ""},
      {"ours alone already", ours, false, false, ""},
      {"an earlier block replaced", desc + old, false, true, desc + ours},
      {"an earlier block alone replaced", old, false, true, ours},
      {"an earlier block not at the end is theirs", old + desc, false, true, old + desc + ours},
      {"no line end after the last line", "GAME v1.0", false, true, "GAME v1.0\r\n" + ours},
      {"line feeds alone kept", "GAME\nv1\n", false, true, "GAME\nv1\n" + ours},
      {"before a closing Ctrl+Z", desc + "\x1A", false, true, desc + ours + "\x1A"},
      {"ours before a closing Ctrl+Z is done", desc + ours + "\x1A", false, false, ""},
      {"ours at the end of a longer line is not ours", "X" + ours, false, true, "X" + ours + ours},
      {"an empty one", std::string(), false, true, ours},
      {"none, not asked for", std::nullopt, false, false, ""},
      {"none, asked for", std::nullopt, true, true, ours},
  };
  for (const Case& c : cases) {
    // When nothing changes the text must be empty, so a caller has to look at change first and not
    // take the text for the member's present content.
    const DizDecision decision = DecideDiz(c.current, ours, earlier, c.addDiz);
    EXPECT_EQ(decision.change, c.change) << c.name;
    EXPECT_EQ(decision.text, c.text) << c.name;
    if (c.change) {
      // The facts must describe the whole new text, not the block alone: CheckResult later
      // compares them with the archive's listing. They are worked out afresh here, the CRC-32 by
      // zlib.
      EXPECT_EQ(decision.facts.size, c.text.size()) << c.name;
      EXPECT_EQ(decision.facts.crc32, crc32(0, reinterpret_cast<const Bytef*>(c.text.data()),
                                            static_cast<uInt>(c.text.size())))
          << c.name;
      EXPECT_EQ(decision.facts.crc16, Crc16(c.text)) << c.name;
    }
  }
  // No board lines, no change, even with adding asked for; otherwise an archive could be given an
  // empty FILE_ID.DIZ.
  EXPECT_FALSE(DecideDiz(desc, "", earlier, true).change);
}

// FindDiz goes by the listing alone. It gives an index only for a single plain member at the top
// level; in doubtful cases it gives kLeftAlone with a note for the sysop, and kNone stays silent.
TEST(BoardText, FileIdDizAmongTheMembers) {
  using Found = DizMember::Found;
  struct Case {
    const char* name;
    std::vector<Member> members;
    bool encrypted;
    Found found;
    std::size_t index;
    std::string note;
  };
  // Put first in some cases so that the right index is 1, which a default of 0 could not pass for.
  const Member readme{"README.TXT", 10, 1, false};
  // Names are compared without regard to letter case, so two spellings are two candidates and
  // neither is picked. Encryption is known for the archive as a whole, which is enough to leave
  // the member alone. The size limit includes 65,536 itself.
  const Case cases[] = {
      {"none", {readme}, false, Found::kNone, 0, ""},
      {"upper case", {readme, {"FILE_ID.DIZ", 40, 2, false}}, false, Found::kOne, 1, ""},
      {"lower case", {{"file_id.diz", 40, 2, false}}, false, Found::kOne, 0, ""},
      {"mixed case", {readme, {"File_Id.Diz", 40, 2, false}}, false, Found::kOne, 1, ""},
      {"in a folder it is no description",
       {{"sub/FILE_ID.DIZ", 40, 2, false}},
       false,
       Found::kNone,
       0,
       ""},
      {"a longer name", {{"FILE_ID.DIZ.BAK", 40, 2, false}}, false, Found::kNone, 0, ""},
      {"a folder",
       {{"FILE_ID.DIZ", 0, 0, true}},
       false,
       Found::kLeftAlone,
       0,
       "FILE_ID.DIZ is a folder: it is left as it is"},
      {"a link",
       {{"FILE_ID.DIZ", 8, 2, false, "", true}},
       false,
       Found::kLeftAlone,
       0,
       "FILE_ID.DIZ is stored as a link: it is left as it is"},
      {"twice",
       {{"FILE_ID.DIZ", 4, 2, false}, {"file_id.diz", 4, 3, false}},
       false,
       Found::kLeftAlone,
       0,
       "FILE_ID.DIZ is there 2 times, in other letter cases: it is left as it is"},
      {"encrypted",
       {{"FILE_ID.DIZ", 4, 2, false}},
       true,
       Found::kLeftAlone,
       0,
       "the archive has encrypted members, FILE_ID.DIZ may be one: it is left as it is"},
      {"64 KiB", {{"FILE_ID.DIZ", 65536, 2, false}}, false, Found::kOne, 0, ""},
      {"past 64 KiB",
       {{"FILE_ID.DIZ", 65537, 2, false}},
       false,
       Found::kLeftAlone,
       0,
       "FILE_ID.DIZ is over 64 KiB: it is left as it is"},
  };
  for (const Case& c : cases) {
    // Filled in by hand as a reader would leave it; the index FindDiz returns points into this
    // members list.
    Members members;
    members.readable = true;
    members.encrypted = c.encrypted;
    members.members = c.members;
    const DizMember found = FindDiz(members);
    EXPECT_EQ(found.found, c.found) << c.name;
    EXPECT_EQ(found.index, c.index) << c.name;
    EXPECT_EQ(found.note, c.note) << c.name;
  }
}

// The note is advice and stops nothing: ten lines and 45 columns are the most that pass without
// one. A last line counts with or without its line end, and nothing after a Ctrl+Z counts.
TEST(BoardText, DizConvention) {
  struct Case {
    const char* name;
    std::string text;
    std::string note;
  };
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line\r\n";
  // In the UTF-8 case the line is 46 bytes but 45 columns, as the two bytes of its first letter
  // make one. Counting bytes would give a false note. With both limits passed, the line count is
  // named first.
  const Case cases[] = {
      {"ten lines", ten, ""},
      {"eleven lines", ten + "more\r\n", "11 lines, over 10"},
      {"eleven without the last line end", ten + "more", "11 lines, over 10"},
      {"45 columns", std::string(45, 'x') + "\r\n", ""},
      {"46 columns", std::string(46, 'x') + "\r\n", "a line of 46 columns, over 45"},
      {"45 UTF-8 characters", "\xC3\xA9" + std::string(44, 'x') + "\r\n", ""},
      {"both", ten + std::string(50, 'x'), "11 lines, over 10; a line of 50 columns, over 45"},
      {"Ctrl+Z ends it", ten + "\x1A" + ten, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DizConventionNote(c.text), c.note) << c.name;
  // Five bytes, three characters.
  EXPECT_EQ(TextColumns("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(TextColumns("\x82t\x82"), 3u);  // code page 437 bytes, no UTF-8
  // The first byte of a UTF-8 pair without its second: the text is no valid UTF-8, so it is
  // counted by bytes.
  EXPECT_EQ(TextColumns("\xC3"), 1u);
}

TEST(BoardSetup, Settings) {
  struct Case {
    const char* name;
    std::string bytes;
    UploaderComment choice;
    bool addDiz;
    std::string problem;
  };
  const Case cases[] = {
      {"defaults", "", UploaderComment::kAbove, false, ""},
      {"replace and add", "uploader comment = replace\r\nadd diz = yes\r\n",
       UploaderComment::kReplace, true, ""},
      {"leave, blanks and comments", "; why\r\n# why\r\n\r\n  uploader comment=leave  \r\n",
       UploaderComment::kLeave, false, ""},
      {"an unknown choice", "uploader comment = below\r\n", UploaderComment::kAbove, false,
       "B line 1: uploader comment is \"below\"; it takes replace, above or leave"},
      {"add diz takes yes or no", "add diz = 1\r\n", UploaderComment::kAbove, false,
       "B line 1: add diz is \"1\"; it takes yes or no"},
      {"an unknown setting", "\r\ncomment = x\r\n", UploaderComment::kAbove, false,
       "B line 2: \"comment\" is no setting of HAWKLET.BRD"},
      {"no equals sign", "add diz\r\n", UploaderComment::kAbove, false,
       "B line 1: is no setting (name = value)"},
      {"a command without the archive", "comment command = zip -z\r\n", UploaderComment::kAbove,
       false, "B line 1: comment command has no {archive} for the archive's name"},
  };
  for (const Case& c : cases) {
    // A new setup each time, so the expected values of a faulty case are really the defaults and
    // not left from the case before.
    BoardSetup setup;
    std::vector<SetupProblem> problems;
    // "B" is just the name to put before the line number in messages; the bytes are passed in and
    // no file is needed.
    ReadBoardSettings(c.bytes, "B", setup, problems);
    EXPECT_EQ(setup.uploaderComment, c.choice) << c.name;
    EXPECT_EQ(setup.addDiz, c.addDiz) << c.name;
    // Compares the first problem alone, so a case should hold one fault.
    EXPECT_EQ(problems.empty() ? "" : problems.front().Text(), c.problem) << c.name;
  }
}

// Texts are chosen file by file and settings one by one: a type folder with its own comment still
// takes the shared FILE_ID.DIZ lines, and one that says nothing about add diz takes the root's
// answer.
TEST(BoardSetup, TheTypeFolderOwnFileWins) {
  ScratchDirectory scratch;
  fs::create_directories("root/zip");
  fs::create_directories("root/7z");
  fs::create_directories("root/arj");
  WriteFile("root/HAWKLET.CMT", "Nest BBS\r\n");
  WriteFile("root/HAWKLET.DIZ", "-= Nest =-\r\n");
  // The root says yes. The zip folder does not contradict it and gets yes, the 7z folder says no
  // for itself.
  WriteFile("root/HAWKLET.BRD", InitialRootSettings() + "add diz = yes\r\n");
  WriteFile("root/zip/HAWKLET.BRD", InitialTypeSettings(ArchiveType::kZip));
  WriteFile("root/zip/HAWKLET.CMT", "Nest BBS, zip\r\n");
  WriteFile("root/7z/HAWKLET.BRD", InitialTypeSettings(ArchiveType::k7z) + "add diz = no\r\n");
  std::vector<SetupProblem> problems;
  std::vector<SetupProblem> notes;
  const BoardSetup zip = LoadAlone(ArchiveType::kZip, "root", "root/zip", problems, notes);
  EXPECT_EQ(zip.commentLines, Lines{"Nest BBS, zip"});
  // The source is kept relative to the root. It is used in messages and also tells a type's own
  // file from the shared one, on which CheckBoardSetup's notes depend.
  EXPECT_EQ(zip.commentFrom, "zip/HAWKLET.CMT");
  EXPECT_EQ(zip.dizLines, Lines{"-= Nest =-"});
  EXPECT_EQ(zip.dizFrom, "HAWKLET.DIZ");
  EXPECT_TRUE(zip.addDiz);
  EXPECT_EQ(zip.commentCommand, "zip -q -z {archive}");
  EXPECT_EQ(zip.extractCommand, "unzip -p {archive} {member}");
  // The 7z folder has no comment file of its own and so ends up with the shared one, although the
  // type takes no comment. That alone must raise neither a problem nor a note.
  const BoardSetup sevenZip = LoadAlone(ArchiveType::k7z, "root", "root/7z", problems, notes);
  EXPECT_EQ(sevenZip.commentFrom, "HAWKLET.CMT");
  EXPECT_FALSE(sevenZip.addDiz);
  EXPECT_EQ(sevenZip.extractCommand, "7zz e -so {archive} {member}");
  // Both loads wrote to the same lists. They have to be empty at this point for the arj messages
  // below to be arj's alone.
  EXPECT_EQ(Texts(problems), std::vector<std::string>{});
  EXPECT_EQ(Texts(notes), std::vector<std::string>{});
  // A folder of an older setup, without the commands the texts need.
  const BoardSetup arj = LoadAlone(ArchiveType::kArj, "root", "root/arj", problems, notes);
  // root/arj is an empty folder, so no command was read. Each text that is set needs its own
  // command, the comment one to store and FILE_ID.DIZ one to extract, and each lack is a problem
  // of its own.
  EXPECT_EQ(Texts(problems),
            (std::vector<std::string>{
                "arj/HAWKLET.BRD: has no comment command, and HAWKLET.CMT asks for a comment",
                "arj/HAWKLET.BRD: has no extract command, and HAWKLET.DIZ asks for FILE_ID.DIZ "
                "lines"}));
}

// The setup check of a type folder takes the board's files in: a comment zip cannot keep is a
// problem of the zip folder, a note of nothing for 7z, which takes none.
TEST(BoardSetup, TheSetupCheckTakesTheBoardFilesIn) {
  ScratchDirectory scratch;
  // Both folders get the same files apart from their own commands, so a difference in the outcome
  // comes from the type.
  for (const char* type : {"zip", "7z"}) {
    fs::create_directories(std::string("root/") + type);
    WriteFile(std::string("root/") + type + "/HAWKLET.CFG", "x -q\r\nx -q -d\r\nADVERT.TXT\r\n");
    WriteFile(std::string("root/") + type + "/HAWKLET.BRD", InitialTypeSettings(TypeNamed(type)));
  }
  WriteFile("root/ADVERT.TXT", "The ad.\r\n");
  WriteFile("root/HAWKLET.LST", "NEST.TXT\r\n\r\n\r\n\r\n\r\n");
  WriteFile("root/HAWKLET.DEL", "JUNK.TXT\r\n\r\n\r\n\r\n\r\n");
  // The second line is a lone dot, which zip -z takes as the end of its input: the comment would
  // be cut to "Nest BBS".
  WriteFile("root/HAWKLET.CMT", "Nest BBS\r\n.\r\n");
  std::vector<SetupProblem> problems;
  const TypeSetup zip = LoadTypeAlone("zip", "root/zip", problems, "root");
  // The whole list is compared, so the other setup files written above must be free of problems
  // too.
  EXPECT_EQ(Texts(problems),
            std::vector<std::string>{"HAWKLET.CMT: for zip: the comment line 2 "
                                     "holds only \".\", which ends zip -z's input"});
  // The refused text stays in the setup as it was read. The problem is what has to stop its use;
  // the lines are not trimmed to fit.
  EXPECT_EQ(zip.board.commentLines, (Lines{"Nest BBS", "."}));
  // The zip folder's problem is still in the list and would otherwise be taken for one of 7z's.
  problems.clear();
  const TypeSetup sevenZip = LoadTypeAlone("7z", "root/7z", problems, "root");
  EXPECT_EQ(Texts(problems), std::vector<std::string>{});
  EXPECT_EQ(Texts(sevenZip.notes), std::vector<std::string>{});
}

// Checks the rules on a setup put together in memory, without files. A problem means the text
// cannot be stored as written; a note lets the work go on.
TEST(BoardSetup, Checks) {
  struct Case {
    const char* name;
    ArchiveType type;
    Lines comment;
    std::string commentFrom;
    Lines diz;
    std::vector<std::string> problems;
    std::vector<std::string> notes;
  };
  // One more than the ten lines DizConventionNote accepts.
  const Lines eleven(11, "x");
  // The arj case is 700 lines of three letters and a line feed, 700 * 4 = 2,800 bytes in stored
  // form. The two 7z cases turn on where the comment came from: the shared file is passed over in
  // silence, while one in 7z's own folder was meant for 7z, so a note says that it has no effect.
  const Case cases[] = {
      {"a good zip", ArchiveType::kZip, {"Nest"}, "HAWKLET.CMT", {"-= Nest =-"}, {}, {}},
      {"a dot line for zip",
       ArchiveType::kZip,
       {"Nest", "."},
       "HAWKLET.CMT",
       {},
       {"HAWKLET.CMT: for zip: the comment line 2 holds only \".\", which ends zip -z's input"},
       {}},
      {"a dot line for arj is fine", ArchiveType::kArj, {"Nest", "."}, "HAWKLET.CMT", {}, {}, {}},
      {"too long for arj",
       ArchiveType::kArj,
       Lines(700, "xxx"),
       "arj/HAWKLET.CMT",
       {},
       {"arj/HAWKLET.CMT: for arj: the comment 2800 bytes, and arj keeps no more than 2043"},
       {}},
      {"the shared comment passes 7z by",
       ArchiveType::k7z,
       {"Nest", "."},
       "HAWKLET.CMT",
       {},
       {},
       {}},
      {"7z's own comment",
       ArchiveType::k7z,
       {"Nest"},
       "7z/HAWKLET.CMT",
       {},
       {},
       {"7z/HAWKLET.BRD: 7z takes no archive comment: none is set"}},
      {"eleven DIZ lines are a note",
       ArchiveType::kLha,
       {},
       "",
       eleven,
       {},
       {"HAWKLET.DIZ: 11 lines, over 10 (still added; upload processors may cut it)"}},
  };
  for (const Case& c : cases) {
    BoardSetup setup;
    setup.commentLines = c.comment;
    setup.commentFrom = c.commentFrom;
    setup.dizLines = c.diz;
    setup.dizFrom = "HAWKLET.DIZ";
    // The default commands are filled in so that a missing command does not add a problem to those
    // the case is about.
    setup.commentCommand = DefaultCommentCommand(c.type);
    setup.extractCommand = DefaultExtractCommand(c.type);
    std::vector<SetupProblem> problems;
    std::vector<SetupProblem> notes;
    CheckBoardSetup(c.type, TypeName(c.type), setup, problems, notes);
    EXPECT_EQ(Texts(problems), c.problems) << c.name;
    EXPECT_EQ(Texts(notes), c.notes) << c.name;
  }
}

// The values are quoted for the shell as they are put in, so a template must not have quotes of
// its own around a placeholder. Plain names stay bare; others go in single quotes, and a quote
// inside becomes '\'': "it's here" turns into 'it'\''s here'.
TEST(BoardSetup, CommandLines) {
  EXPECT_EQ(BoardCommandLine("arj c {archive} -y -z{comment}", "A.ARJ", "it's here", ""),
            "arj c A.ARJ -y -z'it'\\''s here'");
  EXPECT_EQ(BoardCommandLine("unzip -p {archive} {member}", "a b.zip", "", "file_id.diz"),
            "unzip -p 'a b.zip' file_id.diz");
  // The dollar sign must be quoted or the shell would put a variable's value there. Each {archive}
  // is filled, even two side by side, and a name in braces that is not known stays as it is.
  EXPECT_EQ(BoardCommandLine("x {archive}{archive} {other}", "$A", "", ""), "x '$A''$A' {other}");
}

// Each type's extract command writes FILE_ID.DIZ's bytes alone, whatever they are: a form feed
// at its end (arc's own end mark), CR LF lines, no line end after the last.
TEST(BoardSetup, ExtractCommandsGiveTheMemberAlone) {
  ScratchDirectory scratch;
  struct Case {
    ArchiveType type;
    const char* program;
    const char* make;
    const char* archive;
  };
  // A.TXT is packed beside the description, so a command that writes every member, or the wrong
  // one, is caught by the comparison.
  const Case cases[] = {
      {ArchiveType::kZip, "zip", "zip -q t.zip A.TXT file_id.diz", "t.zip"},
      {ArchiveType::k7z, "7zz", "7zz a -bd t.7z A.TXT file_id.diz >/dev/null", "t.7z"},
      {ArchiveType::kArj, "arj", "arj a -y t.arj A.TXT file_id.diz >/dev/null", "t.arj"},
      {ArchiveType::kLha, "lha", "lha aq t.lzh A.TXT file_id.diz >/dev/null", "t.lzh"},
      {ArchiveType::kArc, "arc", "arc a t.arc A.TXT file_id.diz >/dev/null", "t.arc"},
  };
  // The second text is the plain one. The others would show a command that trims, adds a line end
  // or stops at the form feed; the last is nothing but that byte.
  const std::string contents[] = {"GAME v1.0\r\n::::::::\r\nlast\f", "one\r\ntwo\r\n", "\f"};
  WriteFile("A.TXT", "hello\r\n");
  for (const Case& c : cases) {
    if (!Have(c.program)) {
      ADD_FAILURE() << c.program << " is not installed";
      continue;
    }
    for (const std::string& content : contents) {
      // With the old archive still there the archiver would update it instead of making a new one,
      // and the result would depend on the case before.
      fs::remove(c.archive);
      WriteFile("file_id.diz", content);
      ASSERT_EQ(Shell(c.make), 0) << c.make;
      const std::string line =
          BoardCommandLine(DefaultExtractCommand(c.type), c.archive, "", "file_id.diz");
      // The parentheses make the redirections cover the whole command, even if it is a pipeline.
      // Error output is dropped, but a heading or progress line on standard output ends up in the
      // file and fails the comparison. The empty input keeps an archiver from waiting for an
      // answer.
      ASSERT_EQ(Shell("( " + line + " ) >out 2>/dev/null </dev/null"), 0) << line;
      EXPECT_EQ(ReadFile("out"), content) << line;
    }
  }
}

// The check after the work allows FILE_ID.DIZ one change: to the content worked out for it.
TEST(BoardCheck, FileIdDizHoldsWhatWasWorkedOut) {
  // Builds a listing that counts as read. The CRC kind tells the check which checksum the members
  // carry, here the one to compare with the facts' crc32.
  const auto listed = [](std::vector<Member> members) {
    Members listing;
    listing.readable = true;
    listing.crcKind = CrcKind::kCrc32;
    listing.members = std::move(members);
    return listing;
  };
  // Size, CRC-32 and CRC-16, made up: no content is hashed here, and what matters is whether the
  // values in the listing equal these.
  const ContentFacts ad{42, 0xADADADAD, 0xAD};
  const ContentFacts made{60, 0x60606060, 0x60};
  const Member game{"GAME.EXE", 200, 8, false};
  const Member oldDiz{"file_id.diz", 30, 3, false};
  const Member newDiz{"file_id.diz", made.size, made.crc32, false};
  const Member adMember{"NEST.TXT", ad.size, ad.crc32, false};
  // The work asked for is the ad alone, under NEST.TXT. FILE_ID.DIZ is not part of it and reaches
  // the check as an argument of its own.
  ArchiveWork work;
  work.addAd = true;
  work.freeEntries = {"NEST.TXT"};
  struct Case {
    const char* name;
    Members before;
    Members after;
    std::optional<RewrittenMember> diz;
    std::string says;  // "" for kDone
  };
  // The last field of RewrittenMember tells a new member from a changed one. With true, two
  // additions are right, the ad and FILE_ID.DIZ; with false only the ad is, so a second spelling
  // beside the changed member gives "2 members were added". The permission covers that one member:
  // GAME.EXE with CRC 9 in place of 8 is still a fault.
  const Case cases[] = {
      {"appended", listed({game, oldDiz}), listed({game, newDiz, adMember}),
       RewrittenMember{"file_id.diz", made, false}, ""},
      {"not told of it, a change is a fault", listed({game, oldDiz}),
       listed({game, newDiz, adMember}), std::nullopt, "changed file_id.diz"},
      {"other content", listed({game, oldDiz}), listed({game, oldDiz, adMember}),
       RewrittenMember{"file_id.diz", made, false}, "file_id.diz is not the text worked out"},
      {"gone", listed({game, oldDiz}), listed({game, adMember}),
       RewrittenMember{"file_id.diz", made, false}, "file_id.diz is not in it"},
      {"put in under another case as well", listed({game, oldDiz}),
       listed({game, newDiz, {"FILE_ID.DIZ", made.size, made.crc32, false}, adMember}),
       RewrittenMember{"file_id.diz", made, false}, "2 members were added"},
      {"added", listed({game}),
       listed({game, {"FILE_ID.DIZ", made.size, made.crc32, false}, adMember}),
       RewrittenMember{"FILE_ID.DIZ", made, true}, ""},
      {"added with other content", listed({game}),
       listed({game, {"FILE_ID.DIZ", 5, 5, false}, adMember}),
       RewrittenMember{"FILE_ID.DIZ", made, true}, "not the text worked out"},
      {"not added", listed({game}), listed({game, adMember}),
       RewrittenMember{"FILE_ID.DIZ", made, true}, "FILE_ID.DIZ is not in it"},
      {"another member changed beside it", listed({game, oldDiz}),
       listed({{"GAME.EXE", 200, 9, false}, newDiz, adMember}),
       RewrittenMember{"file_id.diz", made, false}, "changed GAME.EXE"},
  };
  for (const Case& c : cases) {
    const Verdict verdict = CheckResult(c.before, c.after, work, ad, nullptr, c.diz);
    if (c.says.empty()) {
      EXPECT_EQ(verdict.kind, VerdictKind::kDone) << c.name << ": " << verdict.detail;
    } else {
      // The faults share one kind, so the piece of the detail is what proves that the right one
      // was found.
      EXPECT_EQ(verdict.kind, VerdictKind::kArchiverFailed) << c.name;
      EXPECT_NE(verdict.detail.find(c.says), std::string::npos) << c.name << ": " << verdict.detail;
    }
  }
}

}  // namespace
}  // namespace hawklet::batch
