/*
 * Checks what the user sees at the start and end of a run, and how the argument list becomes one
 * command string. The screen tests run a Console over a RecordingDisplay and ScriptedKeys, then
 * read its cells back. Rows and columns count from 1, but the string from Row is indexed from 0,
 * so column c is index c - 1.
 */
#include <gtest/gtest.h>

#include "driver/banner.h"
#include "driver/command_tail.h"
#include "driver/exit_line.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::RecordingDisplay;
using testing::ScriptedKeys;

// A number too wide for the two-character field is kept whole behind a % sign. The line for 5 is
// 21 characters long from column 30, so its last digit lands in column 50.
TEST(FinishRun, ErrorFieldHoldsTwoCharactersOrTheWholeNumber) {
  EXPECT_EQ(FormatErrorLine(5), "Exiting with error  5");
  EXPECT_EQ(FormatErrorLine(53), "Exiting with error 53");
  EXPECT_EQ(FormatErrorLine(100), "Exiting with error %100");

  RecordingDisplay display;
  ScriptedKeys keys;
  Console console(display, keys);
  FinishRun(console, 5);
  EXPECT_EQ(console.screen().Row(20).substr(29, 21), "Exiting with error  5");
  EXPECT_EQ(console.screen().CellAt(20, 50).character, '5');
  EXPECT_EQ(console.cursorRow(), 21);
  EXPECT_EQ(console.cursorColumn(), 1);

  // The text fills columns 31 to 47 and the cursor stays at 48: no line end follows, unlike after
  // the error line.
  Console clean(display, keys);
  FinishRun(clean, 0);
  EXPECT_EQ(clean.screen().Row(22).substr(30, 17), "HAWKLET completed");
  EXPECT_EQ(clean.cursorColumn(), 48);
}

// Only spaces are skipped in front, so a leading tab stays and spoils the switch, as does a
// trailing space. A CR ends the tail.
TEST(CommandTail, IsTheArgumentsJoinedWithLeadingBlanksSkipped) {
  struct Case {
    std::vector<const char*> args;
    std::string tail;
    bool editor;
  };
  const Case cases[] = {
      {{}, "", false},
      {{""}, "", false},
      {{"   "}, "", false},
      {{"  /ads"}, "/ads", true},
      {{"/ADS"}, "/ADS", true},
      {{"/aDs"}, "/aDs", true},
      {{"/ADS "}, "/ADS ", false},
      {{"/ads", "x"}, "/ads x", false},
      {{"\t/ads"}, "\t/ads", false},
      {{"arc.zip"}, "arc.zip", false},
      {{"my", "arc.zip  "}, "my arc.zip  ", false},
      {{"a\rb"}, "a", false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"hawklet"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string tail = TakeCommandTail(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(IsEditorSwitch(tail), c.editor) << tail;
  }
}

TEST(ShowBanner, NoticeLinesLieOverThePictureAtTheirPlaces) {
  testing::ScratchDirectory scratch;
  std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
  for (int cell = 0; cell < 2000; ++cell) image += "#\x1e";
  testing::WriteFile("HAWKLET.001", image);
  RecordingDisplay display;
  ScriptedKeys keys;
  Console console(display, keys);
  ShowBanner(console);
  const int rows[] = {8, 10, 12, 13, 14, 16};
  const int columns[] = {2, 18, 31, 35, 31, 4};
  int longestEnd = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string row = console.screen().Row(rows[i]);
    EXPECT_EQ(row[columns[i] - 2], '#') << rows[i];  // the picture up to the line
    EXPECT_NE(row[columns[i] - 1], '#') << rows[i];
    EXPECT_EQ(console.screen().CellAt(rows[i], columns[i]).attribute, 0x07);
    // The index of the last cell that is not picture, plus one, is the column where the notice
    // ends.
    const int end = static_cast<int>(row.find_last_not_of('#')) + 1;
    EXPECT_EQ(row[79], '#');
    longestEnd = std::max(longestEnd, end);
  }
  EXPECT_EQ(longestEnd, 79);
  EXPECT_EQ(console.screen().Row(9), std::string(80, '#'));
  EXPECT_EQ(console.cursorRow(), 17);
  EXPECT_EQ(console.cursorColumn(), 1);
}

}  // namespace
}  // namespace hawklet
