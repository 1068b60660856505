/*
 * Exercises the 80 by 25 text console by printing to it and reading back its cells, cursor and
 * attribute, then loads saved screen images into it. Rows and columns count from 1, and text lands
 * at a cursor that scrolls within a viewport of rows. One fixture builds a console on a recording
 * display and scripted keys; a second derives from it and adds a scratch directory for image
 * files. The last test leaves the console out and drives the image parser on a bare screen.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>

#include "console/cp437.h"
#include "console/screen_image.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ErrorNumberOf;
using testing::RecordingDisplay;
using testing::ScriptedKeys;

class ConsoleTest : public ::testing::Test {
 protected:
  // Every cell of row r holds the letter 'A' + r - 1, so moved rows can be told apart.
  void FillRowsWithLetters() {
    console.SetPrintViewport();
    for (int row = 1; row <= 25; ++row) {
      console.MoveCursor(row, 1);
      // Row 25 gets 79 letters, which leaves the cursor on column 80 instead of past the end of
      // the row.
      console.PrintText(std::string(row == 25 ? 79 : 80, static_cast<char>('A' + row - 1)));
    }
    // Setting a viewport also moves the cursor to column 1 of its top row, so a test that depends
    // on the cursor has to place it after this call.
    console.SetPrintViewport(1, 24);
  }
  // The column counts from 1 and substr from 0, so column 27 reads from index 26.
  std::string Text(int row, int column, int length) const {
    return console.screen().Row(row).substr(column - 1, length);
  }

  // The display and the keys stay declared ahead of the console: members are built in order of
  // declaration, and the console is constructed from both.
  RecordingDisplay display;
  ScriptedKeys keys;
  Console console{display, keys};
};

// Row 25 is cleared along with the viewport although it lies outside rows 18 to 24, and the cursor
// goes to the viewport's first cell.
TEST_F(ConsoleTest, ClearOfALowViewportBlanksItAndRow25Only) {
  FillRowsWithLetters();
  console.SetPrintViewport(18, 24);
  console.ClearViewport();
  for (int row = 1; row <= 17; ++row) EXPECT_EQ(console.screen().Row(row)[0], 'A' + row - 1);
  for (int row = 18; row <= 25; ++row) EXPECT_EQ(console.screen().Row(row), std::string(80, ' '));
  EXPECT_EQ(console.cursorRow(), 18);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// With the letter fill, row 18 starts as 'R', row 19 as 'S' and row 24 as 'X'. Printing "z"
// replaces one cell of row 24, and the line end then scrolls, so row 23 shows one 'z' and 79 'X'.
// The rest of a printed line is therefore not blanked.
TEST_F(ConsoleTest, LineEndOnTheBottomRowScrollsOnlyTheViewport) {
  FillRowsWithLetters();
  console.SetPrintViewport(18, 24);
  console.MoveCursor(24, 1);
  console.PrintLine("z");
  EXPECT_EQ(console.screen().Row(17)[0], 'Q');  // above the viewport: kept
  EXPECT_EQ(console.screen().Row(18)[0], 'S');  // row 19 moved up
  EXPECT_EQ(console.screen().Row(23)[0], 'z');
  EXPECT_EQ(console.screen().Row(23).substr(1), std::string(79, 'X'));
  EXPECT_EQ(console.screen().Row(24), std::string(80, ' '));
  EXPECT_EQ(console.screen().Row(25)[0], 'Y');  // below the viewport: kept
  EXPECT_EQ(console.cursorRow(), 24);

  // From row 25 a line end goes to the viewport's bottom row and scrolls from there.
  console.MoveCursor(25, 5);
  // The second scroll brings up what was row 20 at first, hence 'T' on row 18.
  console.PrintLine("");
  EXPECT_EQ(console.screen().Row(18)[0], 'T');
  EXPECT_EQ(console.cursorRow(), 24);
  EXPECT_EQ(console.screen().Row(25)[0], 'Y');
}

// The fit rule looks at the whole text before printing it. The first text has 21 characters and
// leaves the cursor at column 48, where 33 more still fit (48 to 80) but 34 do not, so the 34 go
// to column 1 of the next row.
TEST_F(ConsoleTest, FitRuleMovesATextThatDoesNotFitToTheNextRow) {
  console.MoveCursor(20, 27);
  console.PrintText("Attempting to delete ");
  console.PrintText(std::string(34, 'n'));
  EXPECT_EQ(Text(20, 27, 22), "Attempting to delete  ");
  EXPECT_EQ(Text(21, 1, 34), std::string(34, 'n'));

  console.MoveCursor(20, 48);
  // The text ends exactly on column 80, and the line end still moves down one row only, to 21 and
  // not 22.
  console.PrintLine(std::string(33, 'f'));
  EXPECT_EQ(Text(20, 48, 33), std::string(33, 'f'));
  EXPECT_EQ(console.cursorRow(), 21);
  EXPECT_EQ(console.cursorColumn(), 1);

  // A text longer than a row starts at column 1 and runs on.
  console.MoveCursor(5, 10);
  // 90 characters do not fit from column 10, so they start on row 6, fill its 80 cells and leave
  // 10 for row 7.
  console.PrintText(std::string(90, 'w'));
  EXPECT_EQ(Text(6, 1, 80), std::string(80, 'w'));
  EXPECT_EQ(Text(7, 1, 11), std::string(10, 'w') + " ");
}

// Column 81 means "row full, wrap pending". Printing can bring the cursor there, while MoveCursor
// refuses 81 as an argument. The wrap happens when the next character is printed, so a text ending
// in column 80 does not move to a new row by itself.
TEST_F(ConsoleTest, ColumnEightyLeavesTheRowFullUntilTheNextCharacter) {
  console.MoveCursor(20, 80);
  console.PrintText("A");
  EXPECT_EQ(console.cursorRow(), 20);
  EXPECT_EQ(console.cursorColumn(), 81);
  console.PrintText("B");
  EXPECT_EQ(console.screen().CellAt(20, 80).character, 'A');
  EXPECT_EQ(console.screen().CellAt(21, 1).character, 'B');
  EXPECT_EQ(console.cursorColumn(), 2);
}

TEST_F(ConsoleTest, ControlCodesActAsTheirTableSays) {
  // Each case gives a starting cell, the text printed there, and the cursor and bell count wanted
  // afterwards. Tab stops lie 8 columns apart (1, 9, 17 and so on), so a tab from column 76 goes
  // past 73 to 81, the full-row position. Left and right wrap between rows, but at the viewport's
  // first and last cell they stay put instead of scrolling.
  struct Case {
    const char* name;
    int row, column;
    std::string text;
    int wantRow, wantColumn;
    int wantBells;
  };
  // Viewport rows 5 to 10 throughout.
  const Case cases[] = {
      {"bell", 6, 3, "\a", 6, 3, 1},
      {"tab from 1", 6, 1, "\t", 6, 9, 0},
      {"tab from 9", 6, 9, "\t", 6, 17, 0},
      {"tab from 76", 6, 76, "\t", 6, 81, 0},
      {"line feed", 6, 3, "\n", 7, 1, 0},
      {"carriage return", 6, 3, "\r", 7, 1, 0},
      {"home", 8, 3, "\v", 5, 1, 0},
      {"right", 6, 3, "\x1c", 6, 4, 0},
      {"right from 80", 6, 80, "\x1c", 7, 1, 0},
      {"right from 80 on the bottom row", 10, 80, "\x1c", 10, 80, 0},
      {"left", 6, 3, "\x1d", 6, 2, 0},
      {"left from 1", 6, 1, "\x1d", 5, 80, 0},
      {"left from 1 on the top row", 5, 1, "\x1d", 5, 1, 0},
      {"up", 6, 3, "\x1e", 5, 3, 0},
      {"up on the top row", 5, 3, "\x1e", 5, 3, 0},
      {"down", 6, 3, "\x1f", 7, 3, 0},
      {"down on the bottom row", 10, 3, "\x1f", 10, 3, 0},
      {"down from row 25 stays", 25, 3, "\x1f", 25, 3, 0},
      {"backspace is a glyph", 6, 3, "\b", 6, 4, 0},
      {"escape is a glyph", 6, 3, "\x1b", 6, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new display and console hide the fixture's own, so no cursor position or bell count
    // carries over from one case to the next.
    RecordingDisplay display;
    Console console(display, keys);
    console.SetPrintViewport(5, 10);
    console.MoveCursor(c.row, c.column);
    console.PrintText(c.text);
    EXPECT_EQ(console.cursorRow(), c.wantRow);
    EXPECT_EQ(console.cursorColumn(), c.wantColumn);
    EXPECT_EQ(display.bells, c.wantBells);
  }

  console.MoveCursor(3, 1);
  console.PrintText(std::string("\x01\x08\x1b\x7f", 4));
  EXPECT_EQ(Text(3, 1, 4), std::string("\x01\x08\x1b\x7f", 4));
  // The four glyphs leave the cursor at column 5; the tab then shows no glyph of its own, and
  // columns 5 to 8 read as blanks.
  console.PrintText("\t");
  EXPECT_EQ(Text(3, 5, 4), "    ");

  // Form feed clears exactly as ClearViewport does.
  console.SetPrintViewport(5, 10);
  console.MoveCursor(7, 1);
  // The form feed acts in the middle of the text: 'x' is printed on row 7 and wiped, and 'y' lands
  // on row 5, the viewport's top. Row 3 lies outside the viewport and keeps its glyph.
  console.PrintText("x\fy");
  EXPECT_EQ(Text(5, 1, 2), "y ");
  EXPECT_EQ(Text(7, 1, 1), " ");
  EXPECT_EQ(Text(3, 1, 1), "\x01");
}

TEST_F(ConsoleTest, NamesShowByTheirGlyphsAndNoByteActs) {
  // The text holds the bytes of a name and the cells hold the code page 437 codes wanted on
  // screen. The lengths can differ: "caf\xC3\xA9" is five bytes but four cells, so the cursor is
  // checked against the cells.
  struct Case {
    const char* name;
    std::string text;
    std::string cells;
  };
  const Case cases[] = {
      {"UTF-8 to code page 437, one cell a letter", "caf\xC3\xA9", "caf\x82"},
      {"no glyph in code page 437", "\xE4\xB8\xAD.TXT", "?.TXT"},
      {"bytes that are not UTF-8 show as themselves", "\xE9\xC3x", "\xE9\xC3x"},
      {"control bytes show, they do not act", "a\x1b[2J\x0c\x07\x0a", "a\x1b[2J\x0c\x07\x0a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.MoveCursor(5, 1);
    console.PrintName(c.text);
    EXPECT_EQ(Text(5, 1, static_cast<int>(c.cells.size())), c.cells);
    EXPECT_EQ(console.cursorRow(), 5);
    EXPECT_EQ(console.cursorColumn(), 1 + static_cast<int>(c.cells.size()));
    EXPECT_EQ(display.bells, 0);
  }
  // What goes past the console (the report) carries no escape byte at all.
  EXPECT_EQ(ShowableText("x\x1b]2;T\x07\n\xC3\xA9"), "x\xE2\x86\x90]2;T\xE2\x80\xA2\n\xC3\xA9");
}

// A number is printed as a sign place, its digits and a blank: 3 takes columns 9 to 11 and -12
// takes columns 12 to 15. The 'T' cells on both sides of " 3 " show that nothing else was
// overwritten.
TEST_F(ConsoleTest, PrintNumberHasASignPlaceAndATrailingBlank) {
  FillRowsWithLetters();
  console.MoveCursor(20, 9);
  console.PrintNumber(3);
  EXPECT_EQ(Text(20, 8, 5), "T 3 T");
  EXPECT_EQ(console.cursorColumn(), 12);
  console.PrintNumber(-12);
  EXPECT_EQ(Text(20, 12, 4), "-12 ");
  console.MoveCursor(20, 79);
  // The digit alone would fit at column 79, but " 5 " needs three cells and only two are left.
  console.PrintNumber(5);  // the fit rule counts the whole form
  EXPECT_EQ(Text(21, 1, 3), " 5 ");
}

TEST_F(ConsoleTest, AnOutOfRangeArgumentIsError5AndChangesNothing) {
  console.SetPrintViewport(18, 24);
  // The cursor is placed after the viewport is set, because setting a viewport moves it.
  console.MoveCursor(20, 5);
  console.SetColour(15, 0);
  // Each call breaks one limit. Row 10 is on the screen but outside the viewport 18 to 24, and a
  // viewport from 6 to 5 has its top below its bottom.
  const std::function<void()> calls[] = {
      [&] { console.MoveCursor(10, 1); },          [&] { console.MoveCursor(20, 0); },
      [&] { console.MoveCursor(20, 81); },         [&] { console.MoveCursor(26, 1); },
      [&] { console.SetCursorLook(true, 32, 7); }, [&] { console.SetCursorLook(true, 6, -1); },
      [&] { console.SetPrintViewport(0, 5); },     [&] { console.SetPrintViewport(6, 5); },
      [&] { console.SetPrintViewport(1, 26); },    [&] { console.SetColour(32, 0); },
      [&] { console.SetColour(7, 16); },           [&] { console.SetColour(-1, 0); },
  };
  // The state is compared after every call, so a setter that stored one argument before refusing
  // another would be caught here.
  for (const auto& call : calls) {
    EXPECT_EQ(ErrorNumberOf(call), 5);
    EXPECT_EQ(console.cursorRow(), 20);
    EXPECT_EQ(console.cursorColumn(), 5);
    EXPECT_EQ(console.viewportTop(), 18);
    EXPECT_EQ(console.viewportBottom(), 24);
    EXPECT_EQ(console.attribute(), 0x0F);
    EXPECT_FALSE(console.cursorVisible());
    EXPECT_EQ(console.cursorStartLine(), 7);
  }
  console.MoveCursor(25, 80);  // row 25 is always allowed
  EXPECT_EQ(console.cursorRow(), 25);
  // Accepting a new viewport takes the cursor from row 25 to the new top row.
  console.SetPrintViewport(19, 24);
  EXPECT_EQ(console.cursorRow(), 19);
  EXPECT_EQ(console.cursorColumn(), 1);
}

// The low four bits of the foreground stay in place, the low three bits of the background move up
// by four, and a foreground of 16 or more sets the top bit. For 20 and 9 that is 0x04 + 0x10 +
// 0x80 = 0x94; background 8 loses its only set bit and gives 0x00.
TEST_F(ConsoleTest, SetColourMakesTheAttributeByte) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  for (const Case& c : {Case{7, 0, 0x07}, Case{15, 0, 0x0F}, Case{20, 9, 0x94}, Case{31, 15, 0xFF},
                        Case{0, 8, 0x00}}) {
    console.SetColour(c.foreground, c.background);
    EXPECT_EQ(console.attribute(), c.attribute) << c.foreground << "," << c.background;
  }
  console.MoveCursor(1, 1);
  console.PrintText("x");
  EXPECT_EQ(console.screen().CellAt(1, 1).attribute, 0x00);
}

class ScreenImageTest : public ConsoleTest {
 protected:
  // Builds a seven-byte header and 2000 pairs of character and attribute. The length is stored low
  // byte first: A0 0F is 0x0FA0 = 4000 bytes. Digits repeat every 10 cells and attributes every
  // 256, so a shifted load shows up in the cells compared.
  static std::string FullImage(char kind = '\xFD') {
    std::string image = {kind, '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
    for (int cell = 0; cell < 2000; ++cell) {
      image += static_cast<char>('0' + cell % 10);
      image += static_cast<char>(cell % 256);
    }
    return image;
  }
  testing::ScratchDirectory scratch;
};

TEST_F(ScreenImageTest, AFullImageFillsTheScreenWhateverItsKindByte) {
  for (char kind : {'\xFD', '\x00', 'A'}) {
    testing::WriteFile("HAWKLET.001", FullImage(kind));
    console.MoveCursor(4, 7);
    console.LoadScreenImage("HAWKLET.001");
    EXPECT_EQ(console.screen().CellAt(1, 1), (Cell{'0', 0}));
    EXPECT_EQ(console.screen().CellAt(25, 80), (Cell{'9', 1999 % 256}));
    // Row 13, column 41 is cell 12 * 80 + 40 = 1000 counted from 0, which holds '0'.
    EXPECT_EQ(console.screen().CellAt(13, 41).character, '0');
    EXPECT_EQ(console.cursorRow(), 4);  // the console state is not touched
    EXPECT_EQ(console.cursorColumn(), 7);
    EXPECT_EQ(console.attribute(), 0x07);
  }
}

TEST_F(ScreenImageTest, ACutImageLeavesWhatWasReadAndFailsWith54) {
  // 2007 bytes are the header and 2000 bytes of payload, which make 1000 whole cells. They reach
  // row 13, column 40, and the cells after that keep their blank default.
  testing::WriteFile("HAWKLET.001", FullImage().substr(0, 2007));
  EXPECT_EQ(ErrorNumberOf([&] { console.LoadScreenImage("HAWKLET.001"); }), 54);
  EXPECT_EQ(console.screen().CellAt(13, 40).character, '9');  // cell 1000 is the last read
  EXPECT_EQ(console.screen().CellAt(13, 41), (Cell{' ', 0x07}));
  EXPECT_EQ(console.screen().CellAt(25, 80), (Cell{' ', 0x07}));
}

TEST_F(ScreenImageTest, AHeaderShorterThanSevenBytesIs54AndNothingChanges) {
  // The explicit length 6 is needed because a string built from the literal alone would stop at
  // its first zero byte.
  for (const std::string& bytes : {std::string(), std::string("\xFD\x00\xB8\x00\x00\xA0", 6)}) {
    testing::WriteFile("HAWKLET.001", bytes);
    EXPECT_EQ(ErrorNumberOf([&] { console.LoadScreenImage("HAWKLET.001"); }), 54);
    EXPECT_EQ(console.screen().ToString(), Screen().ToString());
  }
}

// A missing file in an existing directory is 53. A path that fails before its last part is 76,
// whether that directory is missing or is a plain file.
TEST_F(ScreenImageTest, OpenFailuresHaveTheirNumbers) {
  EXPECT_EQ(ErrorNumberOf([&] { console.LoadScreenImage("HAWKLET.001"); }), 53);
  EXPECT_EQ(ErrorNumberOf([&] { console.LoadScreenImage("nowhere/HAWKLET.001"); }), 76);
  testing::WriteFile("plain", "x");
  EXPECT_EQ(ErrorNumberOf([&] { console.LoadScreenImage("plain/HAWKLET.001"); }), 76);
}

TEST_F(ScreenImageTest, AnImageReachingPastTheScreenIsClipped) {
  // The offset 9C 0F is 0x0F9C = 3996, or cell 1998: row 25, column 79. Four of the eight payload
  // bytes fit before the screen ends at 4000; the others are dropped without an error.
  std::string image = {'\xFD', '\x00', '\xB8', '\x9C', '\x0F', '\x08', '\x00'};  // offset 3996
  image += "abcdefgh";
  testing::WriteFile("HAWKLET.001", image);
  console.LoadScreenImage("HAWKLET.001");
  EXPECT_EQ(console.screen().CellAt(25, 79), (Cell{'a', 'b'}));
  EXPECT_EQ(console.screen().CellAt(25, 80), (Cell{'c', 'd'}));
}

}  // namespace
}  // namespace hawklet

namespace hawklet {
namespace {

// The parser alone, on bytes: the header's offset and length place the payload, and too few
// bytes for either are refused.
TEST(ScreenImage, PutsThePayloadWhereTheHeaderSays) {
  // The offset counts bytes, two to a cell: 0x00A0 = 160 is 80 cells, the start of row 2, and
  // 0x0F9E = 3998 is the last cell. A payload shorter than its stated length returns false yet
  // still places what it has. Row 0 marks the case with no cell to look at.
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
    int row, column;  // where the first payload byte lands
  };
  const std::string header = {'\xFD', '\x00', '\xB8'};
  const Case cases[] = {
      {"at the start", header + std::string("\x00\x00\x02\x00", 4) + "A\x1E", true, 1, 1},
      {"at row 2", header + std::string("\xA0\x00\x02\x00", 4) + "B\x1E", true, 2, 1},
      {"short of its length", header + std::string("\x00\x00\x04\x00", 4) + "C\x1E", false, 1, 1},
      {"no header", std::string("\xFD\x00", 2), false, 0, 0},
      {"past the memory's end", header + std::string("\x9E\x0F\x04\x00", 4) + "D\x1E..", true, 25,
       80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    EXPECT_EQ(PutScreenImage(c.bytes, screen), c.loads);
    if (c.row != 0) {
      // Index 7 is the first byte after the seven-byte header.
      EXPECT_EQ(screen.CellAt(c.row, c.column).character, c.bytes[7]);
    }
  }
  Screen screen;
  screen.SetCell(3, 4, Cell{'x', 0x1F});
  EXPECT_EQ(FullScreenImage(screen).substr(0, 7), std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7));
  Screen back;
  // Writing an image and reading it back must return the same cell, attribute included.
  EXPECT_TRUE(PutScreenImage(FullScreenImage(screen), back));
  EXPECT_EQ(back.CellAt(3, 4), (Cell{'x', 0x1F}));
}

}  // namespace
}  // namespace hawklet
