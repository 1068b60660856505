/*
 * Feeds short byte strings to the art readers and checks single cells of the 80 by 25 screen each
 * one builds. ANSI sequences, raw character and attribute pairs, plain text and the legend format
 * all end in the same kind of screen, so one cell comparison serves them all. Each reader is also
 * given input that does not fit one screen or cannot be read, which it must refuse with ArtError.
 * The last test carries a screen through the saved image format and back into a console.
 */
#include "image/art.h"

#include <gtest/gtest.h>

#include "console/screen_image.h"
#include "support.h"

namespace hawklet {
namespace {

TEST(AnsiArt, DrawsCellsAsTheSequencesSay) {
  struct Case {
    const char* name;
    std::string bytes;
    int row, column;  // the cell to look at
    // A character and its attribute: the low four bits are the foreground, bits 4 to 6 the
    // background, bit 7 blink. SGR numbers its colours in another order than the PC does, so 34;41
    // (blue on red) is foreground 1 and background 4, 0x41.
    Cell cell;
  };
  // The positions follow the cursor, which stands one past the last character. In "cursor down
  // then left" it goes to row 3, abc takes columns 1 to 3 and leaves it at 4, and two left puts
  // the star in column 2. In "codes after an extended colour" 38;5;2 gives green (2), then 5 adds
  // blink (0x80) and 44 a blue background (0x10): 0x92.
  const Case cases[] = {
      {"plain text in grey on black", "AB", 1, 2, {'B', 0x07}},
      {"SGR colours in PC order", "\x1b[34;41mX", 1, 1, {'X', 0x41}},
      {"bold is bright", "\x1b[1;33mY", 1, 1, {'Y', 0x0E}},
      {"bright foreground 90-97", "\x1b[92mZ", 1, 1, {'Z', 0x0A}},
      {"blink sets bit 7", "\x1b[5;37;44mb", 1, 1, {'b', 0x97}},
      {"reset", "\x1b[1;31m\x1b[0mr", 1, 1, {'r', 0x07}},
      {"cursor position", "\x1b[3;5H*", 3, 5, {'*', 0x07}},
      {"cursor right", "a\x1b[10C*", 1, 12, {'*', 0x07}},
      {"cursor down then left", "\x1b[2Babc\x1b[2D*", 3, 2, {'*', 0x07}},
      {"CR LF starts the next row", "ab\r\ncd", 2, 2, {'d', 0x07}},
      {"a code page 437 byte stays", "\xdb", 1, 1, {0xDB, 0x07}},
      {"column 80 wraps", std::string(80, '.') + "w", 2, 1, {'w', 0x07}},
      {"a cursor move stops at the edge", "\x1b[200C*", 1, 80, {'*', 0x07}},
      {"save and restore", "\x1b[5;5H\x1b[s\x1b[1;1Hx\x1b[u*", 5, 5, {'*', 0x07}},
      {"clear to end of line in the colour", "\x1b[44m\x1b[K", 1, 80, {' ', 0x17}},
      {"a SAUCE record is ignored", "S\x1aSAUCE-like" + std::string(200, 'q'), 1, 2, {' ', 0x07}},
      {"a private mode changes nothing", "\x1b[?7hm", 1, 1, {'m', 0x07}},
      // 256-colour and true-colour SGR: the nearest PC colour, and none of their numbers read
      // as a code of its own (the 5 of 38;5;196 is not blink, the 1 of 38;2;1;... not bold).
      {"256-colour red is red, not blink", "\x1b[38;5;196mx", 1, 1, {'x', 0x04}},
      {"256-colour 9 is the terminal's bright red", "\x1b[38;5;9mx", 1, 1, {'x', 0x0C}},
      {"256-colour 4 is the terminal's blue", "\x1b[38;5;4mx", 1, 1, {'x', 0x01}},
      {"a 256-colour grey", "\x1b[38;5;240mx", 1, 1, {'x', 0x08}},
      {"a 256-colour background", "\x1b[48;5;21mx", 1, 1, {'x', 0x17}},
      {"true colour, bright yellow", "\x1b[38;2;250;250;80mx", 1, 1, {'x', 0x0E}},
      {"true colour with small numbers is not bold", "\x1b[38;2;1;1;1mx", 1, 1, {'x', 0x00}},
      {"a bright background loses only its brightness", "\x1b[48;2;255;85;85mx", 1, 1, {'x', 0x47}},
      {"colon form", "\x1b[38:5:196;48:2::0:0:170mx", 1, 1, {'x', 0x14}},
      {"codes after an extended colour still count", "\x1b[38;5;2;5;44mx", 1, 1, {'x', 0x92}},
      {"an underline colour changes nothing", "\x1b[58;5;196mx", 1, 1, {'x', 0x07}},
      {"an out-of-range index changes nothing", "\x1b[38;5;300mx", 1, 1, {'x', 0x07}},
      {"bold still brightens a 256-colour basic one", "\x1b[1;38;5;1mx", 1, 1, {'x', 0x0C}},
      {"bright 90-97 stays bright after bold off", "\x1b[91;22mx", 1, 1, {'x', 0x0C}},
  };
  for (const Case& c : cases) {
    // A new screen for each case, so no colour or cursor position carries over from the one
    // before.
    const Screen screen = ScreenFromAnsi(c.bytes);
    EXPECT_EQ(screen.CellAt(c.row, c.column), c.cell) << c.name;
  }
}

TEST(AnsiArt, RefusesWhatCannotBeOneScreen) {
  const std::string refused[] = {
      std::string(26, '\n') + "x",   // a 26th row
      "\x1b[30;1Hx",                 // a move far down, then a character
      "abc\x1b",                     // ends inside a sequence
      "abc\x1b[1;3",                 // the same, with numbers
      "\x1b[99999999999999999999C",  // a number out of all proportion
      "\x1b[1\x01m",                 // a control byte inside a sequence
  };
  for (const std::string& bytes : refused) {
    // The bytes hold control characters; PrintToString escapes them, so that a failure message can
    // be read.
    EXPECT_THROW(ScreenFromAnsi(bytes), ArtError) << ::testing::PrintToString(bytes);
  }
  // 24 line feeds lead to row 25, the last. The line end after it would leave the screen, yet is
  // accepted because no character follows it.
  EXPECT_NO_THROW(ScreenFromAnsi(std::string(24, '\n') + "last row\r\n"));
}

TEST(OtherArt, BinScreensAndText) {
  // 80 columns by 25 rows at two bytes a cell, character first and attribute second.
  std::string bin(4000, '\0');
  bin[0] = 'H';
  bin[1] = 0x1F;
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ScreenFromBin(bin).CellAt(1, 1), (Cell{'H', 0x1F}));
  // One byte short, 3999: the size must be exact.
  EXPECT_THROW(ScreenFromBin(bin.substr(1)), ArtError);

  // Columns count characters, not bytes: the two box characters take three bytes each but fill
  // columns 1 and 2, which puts the accented e in column 7. On the second row the tab moves from
  // column 1 to the next stop, column 9.
  const Screen text = ScreenFromText("\xe2\x95\x94\xe2\x95\x90 caf\xc3\xa9\r\n\tx");
  EXPECT_EQ(text.CellAt(1, 1).character, 201);
  EXPECT_EQ(text.CellAt(1, 7).character, 130);
  EXPECT_EQ(text.CellAt(2, 9).character, 'x');
  EXPECT_EQ(ScreenFromText("\xdb\xdb").CellAt(1, 2).character, 0xDB);  // not UTF-8: code page 437
  // Code page 437 text that happens to be valid UTF-8 is read as such unless asked otherwise.
  EXPECT_THROW(ScreenFromText("\xdb\xb0"), ArtError);
  // The same two bytes form one valid UTF-8 character, U+06F0, so the kind has to be given for
  // them to be read as two cells.
  EXPECT_EQ(ScreenFromArt("\xdb\xb0", ArtKind::kCp437Text).CellAt(1, 2).character, 0xB0);
  // A text line over 80 is refused, where the ANSI reader would wrap it.
  EXPECT_THROW(ScreenFromText(std::string(81, 'l')), ArtError);
  EXPECT_THROW(ScreenFromText(std::string(25, '\n') + "x"), ArtError);
  EXPECT_THROW(ScreenFromText("\xe2\x82\xac"), ArtError);  // the euro sign has no glyph

  // The ending decides, in either case of letters; a name without one is text.
  EXPECT_EQ(ArtKindOfName("logo.ans"), ArtKind::kAnsi);
  EXPECT_EQ(ArtKindOfName("SCREEN.BIN"), ArtKind::kBin);
  EXPECT_EQ(ArtKindOfName("notes"), ArtKind::kText);
}

TEST(TextArt, TypographyTakesItsLookAlikeOneCellEach) {
  struct Case {
    const char* name;
    const char* utf8;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"en dash", "\u2013", '-'},
      {"em dash", "\u2014", '-'},
      {"minus sign", "\u2212", '-'},
      {"left single quote", "\u2018", '\''},
      {"apostrophe", "\u2019", '\''},
      {"left double quote", "\u201c", '"'},
      {"right double quote", "\u201d", '"'},
      {"low double quote", "\u201e", '"'},
      {"ellipsis", "\u2026", '.'},
      {"non-breaking space", "\u00a0", 0xFF},
      {"narrow no-break space", "\u202f", ' '},
      {"bullet", "\u2022", 0x07},
      {"white bullet", "\u25e6", 0x07},
      {"guillemet, its own glyph", "\u00bb", 0xAF},
  };
  for (const Case& c : cases) {
    // The character stands between two letters, so a replacement that took no cell or several
    // would move the b out of column 3.
    const Screen screen = ScreenFromText(std::string("a") + c.utf8 + "b");
    EXPECT_EQ(screen.CellAt(1, 2).character, c.code) << c.name;
    EXPECT_EQ(screen.CellAt(1, 3).character, 'b') << c.name;  // the line keeps its length
  }
  // A byte order mark at the start is not a character.
  EXPECT_EQ(ScreenFromText("\xef\xbb\xbfHi").Row(1).substr(0, 3), "Hi ");
}

TEST(TextArt, WhatCannotBeMappedIsNamedByLineAndColumn) {
  struct Case {
    std::string bytes;
    ArtKind kind;
    std::string message;
  };
  const std::string legend = "legend n 7 0\npicture\n";
  const Case cases[] = {
      {"ok\r\nab\u20acc\r\n", ArtKind::kText,
       "line 2, column 3: code page 437 has no glyph or look-alike for U+20AC"},
      {"\u2013\u2014\u2603", ArtKind::kText,
       "line 1, column 3: code page 437 has no glyph or look-alike for U+2603"},
      {"# comment\n" + legend + "\u2554\u2550\n\u2551x\u2192\u263a\u2713\n", ArtKind::kLegend,
       "line 5, column 5: code page 437 has no glyph or look-alike for U+2713"},
      {legend + "a\tb\n", ArtKind::kLegend,
       "line 3, column 2: code page 437 has no glyph or look-alike for U+0009 (a tab; write "
       "blanks)"},
  };
  for (const Case& c : cases) {
    try {
      ScreenFromArt(c.bytes, c.kind);
      // Reached only when nothing was thrown; without it, input that was wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const ArtError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(LegendArt, ColoursEachCellByItsKey) {
  // A legend line gives a key its foreground, its background and perhaps blink. Key b, 11 on 1, is
  // 0x1B; key x, 14 on 4 with blink, is 0x0E + 0x40 + 0x80 = 0xCE. The keys under colours line up
  // with the picture cell by cell.
  const Screen screen = ScreenFromLegend(
      "# a comment\r\nlegend n 7 0\r\nlegend b 11 1\r\nlegend x 14 4 blink\r\n"
      "picture\r\n\u2554\u2550\u2013\r\n\r\nend\r\ncolours\r\nbx\r\n");
  EXPECT_EQ(screen.CellAt(1, 1), (Cell{201, 0x1B}));
  EXPECT_EQ(screen.CellAt(1, 2), (Cell{205, 0xCE}));
  EXPECT_EQ(screen.CellAt(1, 3), (Cell{'-', 0x07}));  // past the keys: key n
  // Inside the picture the word end is art like any other row, and the empty line before it counts
  // as row 2.
  EXPECT_EQ(screen.CellAt(3, 1), (Cell{'e', 0x07}));
  EXPECT_EQ(screen.CellAt(25, 80), (Cell{' ', 0x07}));

  const std::string refused[] = {
      "picture\nx\n",                                    // no key n
      "legend n 7 0\nlegend q 16 0\n",                   // a foreground over 15
      "legend n 7 0\nlegend q 1 8\n",                    // a background over 7
      "legend n 7 0\nlegend q 1 1 bright\n",             // a word that is not blink
      "legend n 7 0\nstray\npicture\n",                  // a line in no section
      "legend n 7 0\ncolours\nnz\n",                     // a key without a legend
      "legend n 7 0\npicture\n" + std::string(81, 'w'),  // a row over 80
      "legend n 7 0\npicture\n" + std::string(26, '\n') + "w",
      "legend n 7 0\npicture\n\xff\n",  // not UTF-8
  };
  for (const std::string& bytes : refused) {
    EXPECT_THROW(ScreenFromLegend(bytes), ArtError) << ::testing::PrintToString(bytes);
  }
}

TEST(ScreenImage, RoundTripsThroughTheLoader) {
  testing::ScratchDirectory scratch;
  // Filling row 25, column 80 makes the comparison reach the last cell, and shows that drawing
  // there does not move the screen up.
  const Screen art = ScreenFromAnsi("\x1b[1;36;44m HAWKLET \x1b[0m\x1b[25;80H\xdb");
  testing::WriteFile("HAWKLET.001", FullScreenImage(art));
  EXPECT_EQ(testing::ReadFile("HAWKLET.001").size(), 4007u);
  testing::RecordingDisplay display;
  testing::ScriptedKeys keys;
  Console console(display, keys);
  console.LoadScreenImage("HAWKLET.001");
  // Compares the whole screen memory, attributes included, rather than chosen cells.
  EXPECT_EQ(console.screen().memory(), art.memory());
}

}  // namespace
}  // namespace hawklet
