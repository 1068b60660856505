// The run record's lines: what goes in comes back byte for byte, and a damaged record is read
// as far as it goes.
#include "base/run_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace hawklet {
namespace {

using namespace std::string_literals;

// Text a command line, a command's standard error or an error's doing may hold.
const std::vector<std::string> kHostileTexts = {
    "",
    "plain zip -q -d ARC.ZIP JUNK.TXT",
    "tab\there\tand\tthere",
    "line\nfeed\r\ncarriage\rreturn\n",
    "nul\0inside\0"s,
    "\x01\x02\x1b[31mred\x1b[0m\x7f\x1f",
    "invalid utf-8 \xff\xfe\xc3\x28 \xe2\x82",
    "valid utf-8 \xc3\xa9t\xc3\xa9",
    "looks escaped \\t \\n \\x41 \\\\ \\",
    "trailing backslash \\",
    "start\t1\tfake line\nresult\t0\t",
    std::string(5000, '\t'),
};

// The first newline has to be the last byte, so an unescaped newline inside the text fails, and so
// does a line without its end.
bool OneLine(const std::string& line) {
  return !line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1;
}

TEST(RunRecord, HostileTextComesBackByteForByteInEachKindOfLine) {
  for (const std::string& text : kHostileTexts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string start = StartLine(4242, text);
    const std::string end = EndLine(false, 12, text);
    const std::string result = ResultLine(53, text);
    for (const std::string* line : {&start, &end, &result}) {
      EXPECT_TRUE(OneLine(*line));
      // Three or four fields: the text holds no tab of its own.
      const auto tabs = std::count(line->begin(), line->end(), '\t');
      // An end line has one field more than the others: its kind, how the command ended, the
      // status and the text make three tabs, while start and result lines have two.
      EXPECT_EQ(tabs, line == &end ? 3 : 2);
    }
    // The order matters: an end line belongs to the command started before it. The same text sits
    // in all three lines, so a leak from one into the next would show as a wrong command count or
    // field.
    const RunRecord record = ParseRunRecord(start + end + result);
    ASSERT_EQ(record.commands.size(), 1u);
    EXPECT_EQ(record.commands[0].line, text);
    EXPECT_EQ(record.commands[0].processGroup, 4242);
    EXPECT_TRUE(record.commands[0].ended);
    EXPECT_FALSE(record.commands[0].bySignal);
    EXPECT_EQ(record.commands[0].status, 12);
    EXPECT_EQ(record.commands[0].errorOutput, text);
    EXPECT_TRUE(record.finished);
    EXPECT_EQ(record.errorNumber, 53);
    EXPECT_EQ(record.doing, text);
  }
}

TEST(RunRecord, LinesAreAsDocumented) {
  EXPECT_EQ(StartLine(77, "zip -q ARC.ZIP 'A B'"), "start\t77\tzip -q ARC.ZIP 'A B'\n");
  // The s suffix keeps the NUL in the string; as a plain literal it would stop before it. The
  // backslash is doubled so that a real one cannot be taken for the beginning of an escape when
  // read back.
  EXPECT_EQ(EndLine(true, 15, "a\tb\\c\n\0"s), "end\tsignal\t15\ta\\tb\\\\c\\n\\x00\n");
  EXPECT_EQ(EndLine(false, 0, "\r\x1b\x7f"), "end\texit\t0\t\\r\\x1b\\x7f\n");
  EXPECT_EQ(ResultLine(0, ""), "result\t0\t\n");
}

TEST(RunRecord, AWholeRunOfCommandsAndAnEndBySignal) {
  const RunRecord record =
      ParseRunRecord(StartLine(10, "del one") + EndLine(false, 0, "") + StartLine(11, "del two") +
                     EndLine(false, 12, "zip error") + StartLine(12, "add") + EndLine(true, 9, "") +
                     ResultLine(143, "ending on signal 15"));
  // Each end line closes the latest start, so the three commands keep their own statuses: 0, 12
  // and signal 9. The result's 143 is apart from them all.
  ASSERT_EQ(record.commands.size(), 3u);
  EXPECT_EQ(record.commands[1].line, "del two");
  EXPECT_EQ(record.commands[1].status, 12);
  EXPECT_EQ(record.commands[1].errorOutput, "zip error");
  EXPECT_TRUE(record.commands[2].bySignal);
  EXPECT_EQ(record.commands[2].status, 9);
  EXPECT_EQ(record.commands[2].processGroup, 12);
  EXPECT_TRUE(record.finished);
  EXPECT_EQ(record.errorNumber, 143);
}

// Cuts one record at every length short of the full one and works out from the kept bytes what the
// parser should find.
TEST(RunRecord, ARecordCutShortKeepsWhatWasWhole) {
  const std::string whole = StartLine(10, "del one") + EndLine(false, 0, "") +
                            StartLine(11, "add") + EndLine(false, 0, "") + ResultLine(0, "");
  // Cut at every byte: the lines written whole are read, the line cut off is not.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string_view kept = std::string_view(whole).substr(0, cut);
    // With no newline kept, rfind gives npos, and npos + 1 wraps to 0, which leaves an empty view.
    // Otherwise the view ends just after the last newline.
    const std::string_view wholeLines = kept.substr(0, kept.rfind('\n') + 1);
    std::size_t starts = 0, ends = 0;
    // Steps from line start to line start. The view ends in a newline, so find succeeds each time
    // and the last step lands exactly on size(), which ends the loop.
    for (std::size_t at = 0; at < wholeLines.size(); at = wholeLines.find('\n', at) + 1) {
      starts += wholeLines.substr(at).starts_with("start\t");
      ends += wholeLines.substr(at).starts_with("end\t");
    }
    const RunRecord record = ParseRunRecord(kept);
    // The result line comes last and the loop stops one byte short of the whole, so even the
    // longest cut lacks its newline and must not count as finished.
    EXPECT_FALSE(record.finished);
    ASSERT_EQ(record.commands.size(), starts);
    for (std::size_t n = 0; n < starts; ++n) {
      EXPECT_EQ(record.commands[n].line, n == 0 ? "del one" : "add");
      // Starts and ends alternate, so command n has ended exactly when more than n end lines are
      // whole: with two starts and one end, the first has ended and the second has not.
      EXPECT_EQ(record.commands[n].ended, n < ends);
    }
  }
  // Started, never ended: the command is there, not ended.
  const RunRecord started = ParseRunRecord(StartLine(10, "del one") + "end\texit\t0\tcut of");
  ASSERT_EQ(started.commands.size(), 1u);
  EXPECT_FALSE(started.commands[0].ended);
  EXPECT_FALSE(started.finished);
}

TEST(RunRecord, LinesItCannotReadArePassedOver) {
  // Start lines here fail by field count, by a group that is not a plain positive number in range,
  // or by a broken escape. Reading any one of them would add a command and break the count of one
  // below.
  const std::vector<std::string> garbage = {
      "",
      "garbage",
      "start",
      "start\t\tno group",
      "start\t-5\tnegative group",
      "start\t0\tgroup zero",
      "start\t+5\tsigned group",
      "start\t5x\tgroup with junk",
      "start\t99999999999999999999\tgroup too big",
      "start\t5\ttoo\tmany fields",
      "start\t5\tbad escape \\q",
      "start\t5\tshort hex \\x4",
      "start\t5\tnot hex \\xzz",
      "start\t5\tlone backslash \\",
      "end\texit\t0\tno command started",  // comes before any start
      "result\t70000\ttoo big for a number",
      "result\t-1\tnegative",
      "result\t0",
      "START\t5\tupper case",
      "\xff\xfe\x00 binary"s,
  };
  std::string text;
  for (const std::string& line : garbage) text += line + "\n";
  text += StartLine(5, "real");
  // The next two end lines are unreadable and must leave the command open, so that the good one
  // after them still closes it with status 3.
  text += "end\tkilled\t9\tunknown way to end\n";
  text += "end\texit\tnine\tnot a number\n";
  text += EndLine(false, 3, "real end");
  // A well-formed end with no open command left: taking it would turn status 3 into 4.
  text += EndLine(false, 4, "a second end of one command");
  text += "result\t1\tbad \\escape\n";
  text += ResultLine(0, "");
  const RunRecord record = ParseRunRecord(text);
  // Just the one good start line counts, though it stands after all the garbage.
  ASSERT_EQ(record.commands.size(), 1u);
  EXPECT_EQ(record.commands[0].line, "real");
  EXPECT_EQ(record.commands[0].processGroup, 5);
  EXPECT_TRUE(record.commands[0].ended);
  EXPECT_EQ(record.commands[0].status, 3);
  EXPECT_EQ(record.commands[0].errorOutput, "real end");
  EXPECT_TRUE(record.finished);
  EXPECT_EQ(record.errorNumber, 0);
  EXPECT_TRUE(ParseRunRecord("").commands.empty());
  EXPECT_FALSE(ParseRunRecord("").finished);
}

TEST(ArchiveRequest, EveryFolderAndArchiveNameComesBackByteForByte) {
  for (const std::string& folder : kHostileTexts) {
    // The second round uses the hostile text for both fields at once, so that a tab or newline in
    // either one would shift the split.
    for (const std::string& archive : {"ARC.ZIP"s, folder}) {
      SCOPED_TRACE(::testing::PrintToString(folder + " / " + archive));
      const std::string line = RequestLine(folder, archive);
      ASSERT_TRUE(OneLine(line));
      EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1);
      // ParseRequest is given the line without its newline, as a reader that splits on newlines
      // would hand it over.
      const auto request = ParseRequest(std::string_view(line).substr(0, line.size() - 1));
      ASSERT_TRUE(request.has_value());
      EXPECT_EQ(request->folder, folder);
      EXPECT_EQ(request->archive, archive);
    }
  }
  EXPECT_EQ(RequestLine("/srv/files/new", "A B.ZIP"), "/srv/files/new\tA B.ZIP\n");
  EXPECT_EQ(RequestLine("a\tb", "c\nd"), "a\\tb\tc\\nd\n");
}

TEST(ArchiveRequest, ALineThatIsNoRequestIsRefused) {
  // A request needs exactly one tab and whole escapes on both sides of it: none, two, an unknown
  // escape, a cut hex escape and a lone backslash all fail.
  for (const std::string& line : {""s, "no tab"s, "one\ttwo\tthree"s, "bad \\q escape\tA.ZIP"s,
                                  "dir\tcut \\x4"s, "dir\ttrailing \\"s}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_FALSE(ParseRequest(line).has_value());
  }
  // Empty fields are a request; what an empty name means is the worker's to say.
  const auto empty = ParseRequest("\t");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->folder, "");
  EXPECT_EQ(empty->archive, "");
}

}  // namespace
}  // namespace hawklet
