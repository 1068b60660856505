// The terminal back end and the transcript, writing into a pseudo-terminal or a pipe.
#include "console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/cp437.h"
#include "console/keys.h"
#include "console/transcript.h"
#include "support.h"

namespace hawklet {
namespace {

using testing::ScriptedKeys;

// A pseudo-terminal of a chosen size; what the display writes is read back from its master.
class PseudoTerminal {
 public:
  // The size is set as the pair is opened, so a display built on the slave side finds it there
  // from the start.
  PseudoTerminal(int rows, int columns) {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    termios raw;
    tcgetattr(slave_, &raw);
    // Without raw mode the terminal's output processing would turn each line feed into "\r\n", and
    // the exact comparisons would fail.
    cfmakeraw(&raw);  // what is written comes back byte for byte
    tcsetattr(slave_, TCSANOW, &raw);
    // With nothing left to read, a non-blocking read fails at once, which is what ends the loop in
    // Drain; otherwise the test would hang there.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PseudoTerminal() {
    close(master_);
    close(slave_);
  }
  int slave() const { return slave_; }
  // Changes only the size the terminal reports; the test has to call Repaint for the display to
  // draw again.
  void Resize(int rows, int columns) {
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }
  // Empties the master side, so each call returns just what was written since the one before.
  std::string Drain() {
    std::string out;
    char buffer[8192];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The first Present draws the screen, and later ones send only the difference from what was last
// sent. Finish undoes the modes set for drawing: wrapping, the hidden cursor and its shape.
TEST(TerminalDisplay, SendsOnlyWhatChangedAndGivesTheTerminalBack) {
  PseudoTerminal pty(25, 80);
  ScriptedKeys keys;
  TerminalDisplay display(pty.slave());
  Console console(display, keys);
  console.MoveCursor(3, 5);
  console.PrintText("Hi");
  display.Present(console);
  const std::string first = pty.Drain();
  EXPECT_NE(first.find("\x1b[?7l"), std::string::npos);  // no auto-wrap while drawing
  EXPECT_NE(first.find("\x1b[3;5HHi"), std::string::npos);
  EXPECT_NE(first.find("\x1b[?25l"), std::string::npos);  // the cursor starts hidden

  display.Present(console);
  EXPECT_EQ(pty.Drain(), "");  // nothing changed, nothing sent

  // This overwrites the 'i' of "Hi", so one cell differs: one cursor move, one colour change and
  // one glyph are sent. Colours 14 and 1 become the terminal codes 93 and 44.
  console.SetColour(14, 1);
  console.MoveCursor(3, 6);
  console.PrintText("\xdb");
  display.Present(console);
  EXPECT_EQ(pty.Drain(), "\x1b[3;6H\x1b[0;93;44m\xe2\x96\x88");

  console.MoveCursor(10, 1);
  display.Finish(console);
  const std::string last = pty.Drain();
  EXPECT_NE(last.find("\x1b[?7h"), std::string::npos);
  EXPECT_NE(last.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(last.find("\x1b[0 q"), std::string::npos);
  // An empty line below the cursor row, cleared to its end.
  EXPECT_EQ(last.substr(last.size() - 10), "\x1b[11;1H\x1b[K");
}

TEST(Charset, TheOverrideWinsOverTheLocale) {
  // A null override means that none was given. An empty or unknown one falls back to the codeset,
  // where UTF-8 gives UTF-8 and each other name here gives ASCII.
  struct Case {
    const char* override;
    const char* codeset;
    Charset charset;
  };
  const Case cases[] = {
      {nullptr, "UTF-8", Charset::kUtf8},
      {nullptr, "ANSI_X3.4-1968", Charset::kAscii},  // LANG=C
      {nullptr, "ISO-8859-1", Charset::kAscii},
      {nullptr, "", Charset::kAscii},
      {"cp437", "UTF-8", Charset::kCp437},
      {"CP437", "ANSI_X3.4-1968", Charset::kCp437},
      {"ascii", "UTF-8", Charset::kAscii},
      {"utf-8", "ANSI_X3.4-1968", Charset::kUtf8},
      {"UTF8", "ISO-8859-1", Charset::kUtf8},
      {"klingon", "UTF-8", Charset::kUtf8},  // a name it does not know leaves the locale's
      {"", "ANSI_X3.4-1968", Charset::kAscii},
  };
  for (const Case& c : cases) {
    // The null override is replaced in the message because streaming a null character pointer is
    // undefined.
    EXPECT_EQ(ChooseCharset(c.override, c.codeset), c.charset)
        << (c.override ? c.override : "(none)") << " " << c.codeset;
  }
}

TEST(Charset, GlyphsInEachCharacterSet) {
  // One code with the bytes wanted in each character set. The code page column normally holds the
  // code itself; for control codes it holds a printable substitute, such as '<' for 0x1B.
  struct Case {
    std::uint8_t code;
    const char* utf8;
    std::string cp437;
    std::string ascii;
  };
  const Case cases[] = {
      {'A', "A", "A", "A"},
      {0xC9, "\u2554", "\xC9", "+"},  // the frame's corners, tees and crossings
      {0xBB, "\u2557", "\xBB", "+"},
      {0xC5, "\u253C", "\xC5", "+"},
      {0xB6, "\u2562", "\xB6", "+"},
      {0xCD, "\u2550", "\xCD", "="},
      {0xC4, "\u2500", "\xC4", "-"},
      {0xBA, "\u2551", "\xBA", "|"},
      {0xB3, "\u2502", "\xB3", "|"},
      {0xB0, "\u2591", "\xB0", "."},  // the shades
      {0xB1, "\u2592", "\xB1", ":"},
      {0xB2, "\u2593", "\xB2", "#"},
      {0xDB, "\u2588", "\xDB", "#"},
      {0x82, "\u00E9", "\x82", "e"},  // a letter without its accent
      {0x9A, "\u00DC", "\x9A", "U"},
      {0xE0, "\u03B1", "\xE0", "?"},
      {0x00, " ", " ", " "},
      // A control code's glyph is never sent as the control byte itself.
      {0x1B, "\u2190", "<", "<"},
      {0x07, "\u2022", "*", "*"},
      {0x0D, "\u266A", "?", "?"},
      {0x7F, "\u2302", "?", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphBytes(c.code, Charset::kUtf8), c.utf8) << int(c.code);
    EXPECT_EQ(GlyphBytes(c.code, Charset::kCp437), c.cp437) << int(c.code);
    EXPECT_EQ(GlyphBytes(c.code, Charset::kAscii), c.ascii) << int(c.code);
  }
  // Every code: one printable ASCII byte in ASCII, and no control byte in code page 437.
  for (int code = 0; code < 256; ++code) {
    const std::string_view ascii = GlyphBytes(static_cast<std::uint8_t>(code), Charset::kAscii);
    // The size check is fatal because the next line reads the first byte.
    ASSERT_EQ(ascii.size(), 1u);
    EXPECT_TRUE(ascii[0] >= 0x20 && ascii[0] < 0x7F) << code;
    const std::string_view raw = GlyphBytes(static_cast<std::uint8_t>(code), Charset::kCp437);
    ASSERT_EQ(raw.size(), 1u);
    // Codes from 0x80 up could be negative as plain char and would then fail the comparison with
    // 0x20.
    const auto byte = static_cast<unsigned char>(raw[0]);
    EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << code;
  }
}

// The same four cells are drawn in each set. They share one attribute and lie side by side, so
// their glyphs must come out as one unbroken run.
TEST(TerminalDisplay, DrawsInTheCharacterSetItWasGiven) {
  for (const auto& [charset, expected] :
       {std::pair{Charset::kAscii, std::string("+=#e")},
        std::pair{Charset::kCp437, std::string("\xC9\xCD\xDB\x82")},
        std::pair{Charset::kUtf8, std::string("\u2554\u2550\u2588\u00E9")}}) {
    PseudoTerminal pty(25, 80);
    ScriptedKeys keys;
    TerminalDisplay display(pty.slave(), charset);
    Console console(display, keys);
    console.MoveCursor(1, 1);
    console.PrintText("\xC9\xCD\xDB\x82");
    display.Present(console);
    EXPECT_NE(pty.Drain().find(expected), std::string::npos) << expected;
  }
}

TEST(TerminalDisplay, ThePromptGoesOnTheFirstEmptyRowBelowTheCursor) {
  // The search starts below the cursor row. With the cursor on 20 and text on 21 and 22, the
  // prompt goes to row 23. With 24 and 25 both taken below row 23, the display goes to row 25 and
  // sends a line feed to scroll in an empty row.
  struct Case {
    const char* name;
    std::vector<int> rowsWithText;
    int cursorRow;
    std::string ending;
  };
  const Case cases[] = {
      {"the row below is empty", {20}, 20, "\x1b[21;1H\x1b[K"},
      {"text an archiver left below is passed over", {21, 22}, 20, "\x1b[23;1H\x1b[K"},
      {"no empty row below: a new one scrolls in", {24, 25}, 23, "\x1b[25;1H\r\n\x1b[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal pty(25, 80);
    ScriptedKeys keys;
    TerminalDisplay display(pty.slave());
    Console console(display, keys);
    console.SetPrintViewport();
    for (int row : c.rowsWithText) {
      // The text starts at column 70, so a row whose first 69 cells are blank still has to count
      // as taken.
      console.MoveCursor(row, 70);
      console.PrintText("text");
    }
    console.MoveCursor(c.cursorRow, 1);
    display.Finish(console);
    const std::string last = pty.Drain();
    // Only the tail is compared, since the drawing of the screen comes before it.
    EXPECT_EQ(last.substr(last.size() - c.ending.size()), c.ending);
  }
}

TEST(TerminalDisplay, TheEditorInASmallTerminalSaysWhatItNeeds) {
  PseudoTerminal pty(12, 60);
  ScriptedKeys keys;
  TerminalDisplay display(pty.slave());
  // This switch makes a small terminal show a notice instead of a clipped screen; the clipping
  // test below leaves it off.
  display.SetWholeScreenNeeded(true);
  Console console(display, keys);
  console.MoveCursor(3, 5);
  console.PrintText("menu");
  display.Present(console);
  const std::string out = pty.Drain();
  EXPECT_TRUE(display.TooSmall());
  // The notice gives columns first, while the PseudoTerminal constructor takes rows first.
  EXPECT_NE(out.find("HAWKLET needs 80 x 25, this terminal is 60 x 12"), std::string::npos);
  EXPECT_EQ(out.find("menu"), std::string::npos);  // no clipped screen
  display.Present(console);
  EXPECT_EQ(pty.Drain(), "");  // said once

  pty.Resize(25, 80);
  // The console has not changed since the last Present, but "menu" was never sent, so Repaint has
  // to measure the terminal again and draw the full screen.
  display.Repaint(console);
  EXPECT_FALSE(display.TooSmall());
  EXPECT_NE(pty.Drain().find("\x1b[3;5Hmenu"), std::string::npos);
}

// All 25 rows are filled, but a terminal of 10 rows and 40 columns may get only its own part. Its
// last cell is written too; with wrapping off, that does not scroll the picture.
TEST(TerminalDisplay, ClipsToASmallTerminalAndWritesItsLastCell) {
  PseudoTerminal pty(10, 40);
  ScriptedKeys keys;
  TerminalDisplay display(pty.slave());
  Console console(display, keys);
  console.SetPrintViewport();
  for (int row = 1; row <= 25; ++row) {
    console.MoveCursor(row, 1);
    console.PrintText(std::string(row == 25 ? 79 : 80, 'x'));
  }
  display.Present(console);
  const std::string out = pty.Drain();
  // Row 1 follows the clear directly, while rows 2 to 10 each start with a cursor move.
  EXPECT_NE(out.find("\x1b[2J" + std::string(40, 'x')), std::string::npos);
  for (int row = 2; row <= 10; ++row) {
    EXPECT_NE(out.find("\x1b[" + std::to_string(row) + ";1H" + std::string(40, 'x')),
              std::string::npos);
  }
  EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);
  // A run of 41 would mean that a row was sent past the terminal's right edge.
  EXPECT_EQ(out.find(std::string(41, 'x')), std::string::npos);
}

TEST(TerminalDisplay, TheBannerFrameCostsLittleMoreThanItsText) {
  PseudoTerminal pty(25, 80);
  ScriptedKeys keys;
  TerminalDisplay display(pty.slave());
  Console console(display, keys);
  const char* build = std::getenv("HAWKLET_BUILD");
  // A fatal check, because building a std::string from a null pointer below is undefined.
  ASSERT_NE(build, nullptr);
  testing::ScratchDirectory scratch;
  console.LoadScreenImage(std::string(build) + "/HAWKLET.001");
  std::size_t textBytes = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Counts the UTF-8 bytes of every cell, blanks included, as the least a full drawing could
      // cost.
      textBytes += Cp437Utf8(console.screen().CellAt(row, column).character).size();
    }
  }
  display.Present(console);
  const std::string frame = pty.Drain();
  // Escape sequences may cost no more than the text itself. If each of the 2000 cells took one
  // byte, the limit would be 4000, which a colour change before every cell would far exceed.
  EXPECT_LE(frame.size(), 2 * textBytes) << frame.size() << " bytes for " << textBytes;
}

// The transcript is both the console's display and its print listener. Text that continues on the
// same row joins one line, and a move to another row ends the line. Columns, the clear and the
// bell leave no trace, and Finish ends the last line.
TEST(TranscriptDisplay, WritesPlainLinesWithoutEscapes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScriptedKeys keys;
  {
    TranscriptDisplay display(fds[1]);
    Console console(display, keys);
    console.SetPrintListener(&display);
    console.ClearViewport();
    console.MoveCursor(8, 2);
    console.PrintLine("notice");
    console.MoveCursor(20, 27);
    console.PrintText("Attempting to delete ");
    console.PrintLine("JUNK.TXT");
    console.MoveCursor(19, 17);
    console.PrintText("half");
    console.Beep();
    console.MoveCursor(22, 31);  // another row: the line so far ends
    console.PrintText("HAWKLET completed \xc9");
    display.Finish(console);
  }
  // With the write end closed, a read from an empty pipe returns 0 instead of waiting forever.
  close(fds[1]);
  char buffer[512];
  const ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  // A failed read returns a negative count, which would turn into a huge length here.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0),
            "notice\nAttempting to delete JUNK.TXT\nhalf\nHAWKLET completed \xe2\x95\x94\n");
}

TEST(StreamKeys, BytesAreKeysALineFeedIsEnterAndTheEndIs62) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // é as UTF-8 is one key, 130; a byte that is not UTF-8, and a character with no glyph
  // (U+4E2D, ignored), as from a terminal.
  const std::string script = "3\nab\r\n\xC3\xA9\xE9x\xE4\xB8\xAD\xC3\x1b";
  ASSERT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
  // Closing the write end lets the reader meet the end of input after the last byte; otherwise the
  // final ReadKey would wait.
  close(fds[1]);
  StreamKeys keys(fds[0]);
  // "\r\n" counts as one Enter. A byte that does not form UTF-8 is kept as a key of its own value:
  // 0xC3 comes out alone and the Esc after it is still read. The int{} casts give the braced list
  // a single element type.
  for (int expected : {int{'3'}, key::kEnter, int{'a'}, int{'b'}, key::kEnter, 130, 0xE9, int{'x'},
                       0xC3, key::kEsc})
    EXPECT_EQ(keys.ReadKey(), expected);
  EXPECT_EQ(testing::ErrorNumberOf([&] { keys.ReadKey(); }), 62);
  close(fds[0]);
}

}  // namespace
}  // namespace hawklet
