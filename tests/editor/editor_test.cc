/*
 * Drives the setup file editors the way a user would: scripted keys go in, and the tests check the
 * screen, the files written and the error number that ended the mode. The lower tests work on
 * FieldInput alone, with its column limits, bells and refused keys. The upper layer goes through
 * EditorLoop, which offers the menu, runs the chosen editor and returns to the menu until choice 4
 * or an error.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "console/keys.h"
#include "editor/editor_menu.h"
#include "editor/field_input.h"
#include "editor/field_table.h"
#include "editor/file_editors.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ReadFile;
using testing::WriteFile;

constexpr int kBs = key::kBackspace;
using key::kEnter;

TEST(FieldTable, HasFiveRows) {
  // With "Old " or "New " in front, the first prompt takes 4 + 27 = 31 cells from column 2, so its
  // field starts at column 33. The last row's takes 4 + 23 = 27 from column 21, so its field
  // starts at 48. A changed prompt length moves the field.
  const int lastColumns[] = {80, 80, 45, 55, 60};
  const std::size_t lengths[] = {27, 27, 27, 13, 23};
  ASSERT_EQ(fieldPrompts.size(), 5u);
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(fieldLastColumns[row], lastColumns[row]);
    EXPECT_EQ(fieldPrompts[row].size(), lengths[row]);
  }
  EXPECT_EQ(fieldPrompts[kAdEntryRow], "ad entry.....");
}

TEST(FieldInput, KeysAgainstTextScreenAndBell) {
  struct Case {
    const char* name;
    // The field holds lastColumn - column characters, since the last column is kept for the
    // cursor: 48 to 51 takes three.
    int column, lastColumn;
    bool digitsOnly;
    std::vector<int> keys;  // Enter is added
    std::string text;
    std::string shown;  // the cells from column on, as many as the field is wide plus one
    int cursorColumn;
    int bells;
  };
  const Case cases[] = {
      {"A B Backspace", 33, 80, false, {'A', 'B', kBs}, "A", "A  ", 34, 0},
      {"A B BS BS C D BS", 33, 80, false, {'A', 'B', kBs, kBs, 'C', 'D', kBs}, "C", "C  ", 34, 0},
      {"Backspace on an empty field", 33, 80, false, {kBs}, "", "   ", 33, 0},
      {"a full field", 48, 51, false, {'a', 'b', 'c', 'd', 'e', kBs, 'f'}, "abf", "abf ", 51, 2},
      {"digits only", 40, 41, true, {'x', 'A', '7', '8', 0}, "7", "7 ", 41, 2},
      {"digits only drops the 0 of a cursor key", 40, 41, true, {0, '4'}, "4", "4 ", 41, 0},
      // Keys with no character of their own are refused with the bell and not stored.
      {"cursor key refused", 43, 55, false, {'a', 0, 'b'}, "ab", "ab ", 45, 1},
      {"Esc refused", 43, 55, false, {key::kEsc, 'x'}, "x", "x ", 44, 1},
      {"Ctrl+A, Tab and Ctrl+Z refused", 43, 55, false, {1, 'y', 9, 26}, "y", "y ", 44, 3},
      {"DEL is a character", 43, 55, false, {127}, "\x7f", "\x7f ", 44, 0},
      {"a letter of the upper half is stored as UTF-8, one column",
       43,
       55,
       false,
       {'c', 130, 'x'},
       "c\xC3\xA9x",
       "c\x82x ",
       46,
       0},
      {"Backspace takes back a whole UTF-8 letter",
       43,
       55,
       false,
       {'c', 130, kBs, 'e'},
       "ce",
       "ce ",
       45,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingDisplay display;
    testing::ScriptedKeys keys;
    for (int key : c.keys) keys.Add({key});
    keys.Add({kEnter});
    Console console(display, keys);
    console.SetPrintViewport(19, 24);
    const std::string text = FieldInput(console, 21, c.column, c.lastColumn, c.digitsOnly);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(console.screen().Row(21).substr(c.column - 1, c.shown.size()), c.shown);
    EXPECT_EQ(console.cursorRow(), 21);
    EXPECT_EQ(console.cursorColumn(), c.cursorColumn);
    EXPECT_EQ(display.bells, c.bells);
    EXPECT_TRUE(console.cursorVisible());
    EXPECT_EQ(console.cursorStartLine(), 6);
    EXPECT_EQ(console.cursorStopLine(), 7);
    // Nothing may be left over: refused keys are used up too, and only Enter ends the field.
    EXPECT_TRUE(keys.empty());
  }
}

TEST(FieldInput, ACommandFieldTakesFortySevenCharacters) {
  testing::RecordingDisplay display;
  testing::ScriptedKeys keys;
  keys.AddText(std::string(50, 'c') + "\r");
  Console console(display, keys);
  console.SetPrintViewport(19, 24);
  // 80 - 33 = 47 characters fit, so the last three of the 50 each ring the bell.
  EXPECT_EQ(FieldInput(console, 21, 33, 80, false), std::string(47, 'c'));
  EXPECT_EQ(console.cursorColumn(), 80);
  EXPECT_EQ(display.bells, 3);
}

// The keys and console come from TestRun. The values live as long as the fixture, so a second
// RunMenu in the same test starts from what the first one left in them.
class EditorTest : public ::testing::Test, protected testing::TestRun {
 protected:
  std::string Text(int row, int column, int length) const {
    return console.screen().Row(row).substr(column - 1, length);
  }
  // Runs the menu with these keys; gives the pending error number it ended with, or 0.
  int RunMenu(const std::string& script) {
    // Key positions given to keys.Before count from 0 through the script: in "\r5\r4\r" position 3
    // is the 4, read after the menu has turned down the 5.
    keys.AddText(script);
    return EditorLoop(console, values);
  }

  testing::ScratchDirectory scratch;
  EditorValues values;
};

TEST_F(EditorTest, MenuDrawsInBrightWhiteAndOffersTheFieldAgain) {
  keys.Before(3, [&] {
    EXPECT_EQ(Text(19, 31, 20), "(1) Edit HAWKLET.CFG");
    EXPECT_EQ(Text(20, 31, 20), "(2) Edit HAWKLET.LST");
    EXPECT_EQ(Text(21, 31, 20), "(3) Edit HAWKLET.DEL");
    EXPECT_EQ(Text(22, 31, 15), "(4) Exit Editor");
    EXPECT_EQ(console.screen().CellAt(20, 31).attribute, 0x0F);
    EXPECT_EQ(console.screen().CellAt(23, 40).attribute, 0x07);
    EXPECT_EQ(Text(23, 40, 1), "5");  // left showing, the cursor back on it
    EXPECT_EQ(console.cursorRow(), 23);
    EXPECT_EQ(console.cursorColumn(), 40);
  });
  EXPECT_EQ(RunMenu("\r5\r4\r"), 0);
}

// The editor owns rows 18 to 25 only. Neither 9 nor a bare Enter is a choice, so both lead back to
// the menu before 4 leaves it.
TEST_F(EditorTest, ChoiceFourLeavesTheBandBlankAndTheViewportWhole) {
  for (int row = 1; row <= 17; ++row) {
    console.MoveCursor(row, 1);
    console.PrintText("banner");
  }
  EXPECT_EQ(RunMenu("9\r\r4\r"), 0);
  for (int row = 18; row <= 25; ++row) EXPECT_EQ(console.screen().Row(row), std::string(80, ' '));
  EXPECT_EQ(Text(17, 1, 6), "banner");
  EXPECT_EQ(console.viewportTop(), 1);
  EXPECT_EQ(console.viewportBottom(), 25);
  EXPECT_EQ(console.attribute(), 0x07);
}

// A bare Enter keeps the old value, and typed text replaces it. Only three values are read, so the
// fourth line of the file is gone after the rewrite.
TEST_F(EditorTest, ConfigEditorShowsOldValuesAndWritesThreeLines) {
  WriteFile("HAWKLET.CFG", "zip -q\r\nzip -q -d\r\nAD.TXT\r\nextra\r\n");
  keys.Before(2, [&] {  // at the first entry
    EXPECT_EQ(Text(18, 31, 19), "EDITING HAWKLET.CFG");
    EXPECT_EQ(Text(20, 2, 37), "Old archive add command........zip -q");
    EXPECT_EQ(Text(21, 2, 31), "New archive add command........");
    EXPECT_EQ(console.viewportTop(), 19);
    EXPECT_EQ(console.cursorColumn(), 33);
  });
  keys.Before(4, [&] {
    EXPECT_EQ(Text(20, 2, 39), "Old master ad-file filename....AD.TXT  ");
    EXPECT_EQ(Text(18, 31, 19), "EDITING HAWKLET.CFG");  // the heading stays
  });
  // Position 10 is the 4 typed at the menu, after the two Enters and "MY.AD" with its own Enter.
  keys.Before(10, [&] { EXPECT_EQ(Text(18, 31, 19), std::string(19, ' ')); });
  EXPECT_EQ(RunMenu("1\r\r\rMY.AD\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.CFG"), "zip -q\r\nzip -q -d\r\nMY.AD\r\n");
  EXPECT_EQ(values.configValues.masterAdFile, "MY.AD");
}

// A list shorter than five entries is filled up with empty values, and these are written as empty
// lines, so the file comes out with five lines.
TEST_F(EditorTest, ListEditorsShowEntryNumbersAndWriteFiveLines) {
  WriteFile("HAWKLET.LST", "AD1.TXT\r\nAD2.TXT\r\n");
  EXPECT_EQ(RunMenu("2\r\rNEW2.TXT\rX3\r\r\r3\rJUNK.TXT\r\r\r\r\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.LST"), "AD1.TXT\r\nNEW2.TXT\r\nX3\r\n\r\n\r\n");
  // HAWKLET.DEL was missing: edited from empty values and made anew.
  EXPECT_EQ(ReadFile("HAWKLET.DEL"), "JUNK.TXT\r\n\r\n\r\n\r\n\r\n");
}

TEST_F(EditorTest, ListEditorScreenRows) {
  WriteFile("HAWKLET.DEL", "JUNK.TXT\r\n");
  keys.AddText("3\r");
  ShowMenu(console);
  // Takes the 3 and its Enter as the menu would, so that EditDeleteList starts with no keys left.
  FieldInput(console, 23, 40, 41, true);
  // Stop inside the editor: the keys run out at the first entry's field.
  EXPECT_EQ(testing::ErrorNumberOf([&] { EditDeleteList(console, values); }), 62);
  EXPECT_EQ(Text(18, 31, 19), "EDITING HAWKLET.DEL");
  EXPECT_EQ(Text(20, 2, 12), "Entry #: 1  ");
  EXPECT_EQ(Text(20, 21, 35), "Old filename to delete.....JUNK.TXT");
  EXPECT_EQ(Text(21, 21, 27), "New filename to delete.....");
  EXPECT_EQ(console.cursorColumn(), 48);
  EXPECT_EQ(ReadFile("HAWKLET.DEL"), "JUNK.TXT\r\n");  // input that ended wrote nothing
}

// A comma separates values just as a line end does, so "A,B" uses two of the five entries and F
// and G fall away. Blanks around C and the quotes around D are not part of the values.
TEST_F(EditorTest, EnterEverywhereRewritesTheValuesAsRead) {
  WriteFile("HAWKLET.DEL", "A,B\r\n  C  \r\n\"D\"\r\nE\r\nF\r\nG\r\n");
  EXPECT_EQ(RunMenu("3\r\r\r\r\r\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.DEL"), "A\r\nB\r\nC\r\nD\r\nE\r\n");
}

// The first value holds a comma and must be written back in quotes, or the next read would split
// it in two. Blanks inside a value need none.
TEST_F(EditorTest, EnterEverywhereKeepsQuotedAndUtf8Values) {
  const std::string file = "\"zip -q -x *.bak,*.tmp\"\r\nzip -d\r\ncaf\xC3\xA9.TXT\r\n";
  WriteFile("HAWKLET.CFG", file);
  keys.Before(4, [&] {  // at the third entry: the name shown with é's glyph, one column
    EXPECT_EQ(Text(20, 2, 40), "Old master ad-file filename....caf\x82.TXT ");
  });
  EXPECT_EQ(RunMenu("1\r\r\r\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.CFG"), file);
}

// An empty list file is an error, unlike a missing or a short one, while an empty HAWKLET.CFG is
// accepted by the next test.
TEST_F(EditorTest, AZeroByteListEndsTheRunWith62) {
  WriteFile("HAWKLET.LST", "");
  EXPECT_EQ(RunMenu("2\r"), 62);
  EXPECT_EQ(Text(20, 1, 80), std::string(80, ' '));  // its values were never shown
}

TEST_F(EditorTest, AZeroByteCfgIsEditedNormally) {
  WriteFile("HAWKLET.CFG", "");
  EXPECT_EQ(RunMenu("1\rzip\rzip -d\rAD\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.CFG"), "zip\r\nzip -d\r\nAD\r\n");
}

TEST_F(EditorTest, AMissingFileStartsFromTheValuesHeld) {
  EXPECT_EQ(RunMenu("1\rzip -q\rzip -q -d\rAD.TXT\r4\r"), 0);
  std::filesystem::remove("HAWKLET.CFG");
  // The two Enters keep the commands typed in the first run, as there is no file to read them
  // from.
  EXPECT_EQ(RunMenu("1\r\r\rOTHER.AD\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.CFG"), "zip -q\r\nzip -q -d\r\nOTHER.AD\r\n");
  // Only that open was missing: the next edit reads the file again.
  WriteFile("HAWKLET.CFG", "a\r\nb\r\nc\r\n");
  // Enter alone must give back a, b and c; the values still held from the run before would show up
  // here if the file were not read.
  EXPECT_EQ(RunMenu("1\r\r\r\r4\r"), 0);
  EXPECT_EQ(ReadFile("HAWKLET.CFG"), "a\r\nb\r\nc\r\n");
}

// A setup file that is there but cannot be read ends the editor mode with its number: a
// directory in its place is refused with 75 and no message.
TEST_F(EditorTest, AnUnreadableFileEndsTheModeWithItsNumber) {
  std::filesystem::create_directory("HAWKLET.LST");
  EXPECT_EQ(RunMenu("2\r"), 75);
  // Row 19 carried the first menu line, so the menu is gone as well.
  EXPECT_EQ(Text(19, 1, 80), std::string(80, ' '));
}

}  // namespace
}  // namespace hawklet
