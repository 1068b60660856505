#include "image/art.h"

#include <gtest/gtest.h>

#include "support.h"

namespace hawklet {
namespace {

TEST(AnsiArt, DrawsCellsAsTheSequencesSay) {
  struct Case {
    const char* name;
    std::string bytes;
    int row, column;  // the cell to look at
    Cell cell;
  };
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
  };
  for (const Case& c : cases) {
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
    EXPECT_THROW(ScreenFromAnsi(bytes), ArtError) << ::testing::PrintToString(bytes);
  }
  EXPECT_NO_THROW(ScreenFromAnsi(std::string(24, '\n') + "last row\r\n"));
}

TEST(OtherArt, BinScreensAndText) {
  std::string bin(4000, '\0');
  bin[0] = 'H';
  bin[1] = 0x1F;
  EXPECT_EQ(ScreenFromBin(bin).CellAt(1, 1), (Cell{'H', 0x1F}));
  EXPECT_THROW(ScreenFromBin(bin.substr(1)), ArtError);

  const Screen text = ScreenFromText("\xe2\x95\x94\xe2\x95\x90 caf\xc3\xa9\r\n\tx");
  EXPECT_EQ(text.CellAt(1, 1).character, 201);
  EXPECT_EQ(text.CellAt(1, 7).character, 130);
  EXPECT_EQ(text.CellAt(2, 9).character, 'x');
  EXPECT_EQ(ScreenFromText("\xdb\xdb").CellAt(1, 2).character, 0xDB);  // not UTF-8: code page 437
  // Code page 437 text that happens to be valid UTF-8 is read as such unless asked otherwise.
  EXPECT_THROW(ScreenFromText("\xdb\xb0"), ArtError);
  EXPECT_EQ(ScreenFromArt("\xdb\xb0", ArtKind::kCp437Text).CellAt(1, 2).character, 0xB0);
  EXPECT_THROW(ScreenFromText(std::string(81, 'l')), ArtError);
  EXPECT_THROW(ScreenFromText(std::string(25, '\n') + "x"), ArtError);
  EXPECT_THROW(ScreenFromText("\xe2\x82\xac"), ArtError);  // the euro sign has no glyph

  EXPECT_EQ(ArtKindOfName("logo.ans"), ArtKind::kAnsi);
  EXPECT_EQ(ArtKindOfName("SCREEN.BIN"), ArtKind::kBin);
  EXPECT_EQ(ArtKindOfName("notes"), ArtKind::kText);
}

TEST(ScreenImage, RoundTripsThroughTheLoader) {
  testing::ScratchDirectory scratch;
  const Screen art = ScreenFromAnsi("\x1b[1;36;44m HAWKLET \x1b[0m\x1b[25;80H\xdb");
  testing::WriteFile("HAWKLET.001", FullScreenImage(art));
  EXPECT_EQ(testing::ReadFile("HAWKLET.001").size(), 4007u);
  testing::RecordingDisplay display;
  testing::ScriptedKeys keys;
  Console console(display, keys);
  console.LoadScreenImage("HAWKLET.001");
  EXPECT_EQ(console.screen().memory(), art.memory());
}

}  // namespace
}  // namespace hawklet
