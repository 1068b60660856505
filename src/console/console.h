// The console operations every screen of the program is drawn with, on a plain cell grid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/display.h"
#include "console/key_source.h"
#include "console/print_listener.h"
#include "console/screen.h"

namespace hawklet {

class Console {
 public:
  // Neither is owned; both must outlive the console.
  Console(Display& display, KeySource& keys);

  void SetColour(int foreground, int background);
  void MoveCursor(int row, int column);
  void SetCursorLook(bool visible, int startLine, int stopLine);
  void SetPrintViewport(int top, int bottom);
  void SetPrintViewport();  // the whole screen, rows 1 to 25
  void ClearViewport();
  void PrintText(std::string_view text, bool lineEnd = false);
  void PrintLine(std::string_view text) { PrintText(text, true); }
  // Text from outside (a name, a setup value): UTF-8 shown by its glyphs, one a cell, and
  // every byte shown, none taken as a control code; the same fit rule as PrintText.
  void PrintName(std::string_view text, bool lineEnd = false);
  void PrintNumber(long number);
  int ReadKey();
  // Brings what the user sees up to date; before every step that may wait.
  void Present() { display_.Present(*this); }
  // Draws everything again, for a terminal whose size changed.
  void Repaint() { display_.Repaint(*this); }
  // Draws everything again if the size changed while a command had the terminal.
  void CatchUpWithSize() { display_.CatchUpWithSize(*this); }
  // Gives the output back for a stop (Ctrl+Z); the next Present takes it over again.
  void Suspend() { display_.Suspend(*this); }
  // Tells listener of every character, line end and row change printing makes; none by default.
  void SetPrintListener(PrintListener* listener) { listener_ = listener; }
  void Beep();
  void LoadScreenImage(const std::string& fileName);

  // The console's state, as the display and the tests see it.
  const Screen& screen() const { return screen_; }
  std::uint8_t attribute() const { return attribute_; }
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }  // 81: the row is full
  bool cursorVisible() const { return cursorVisible_; }
  int cursorStartLine() const { return cursorStart_; }
  int cursorStopLine() const { return cursorStop_; }
  int viewportTop() const { return viewTop_; }
  int viewportBottom() const { return viewBottom_; }

  // Around a command: the cursor is shown while it runs, then given its old visibility.
  void SetCursorVisible(bool visible) { cursorVisible_ = visible; }
  // A line end, as printing does one.
  void LineEnd();
  // Puts back what a passing line covered: the cells of one row as a saved screen had them,
  // and the cursor where it was.
  void PutBack(const Screen& saved, int row, int firstColumn, int lastColumn, int cursorRow,
               int cursorColumn);

 private:
  bool InsideViewport(int row) const { return row >= viewTop_ && row <= viewBottom_; }
  void ScrollViewport();
  void ShowCharacter(std::uint8_t code);
  void PrintByte(std::uint8_t code);
  void FitOnRow(std::size_t cells);
  void SetCursorRow(int row);

  Display& display_;
  KeySource& keys_;
  PrintListener* listener_ = nullptr;
  Screen screen_;
  std::uint8_t attribute_ = 0x07;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool cursorVisible_ = false;
  int cursorStart_ = 7;
  int cursorStop_ = 7;
  int viewTop_ = 1;
  int viewBottom_ = 24;
};

}  // namespace hawklet
