/*
 * Keeps a text screen in memory as a grid of cells with a cursor, a colour and a scrolling
 * viewport, and turns printed bytes into changes to it. PrintText and PrintName first let FitOnRow
 * decide on a new line, then place characters through ShowCharacter, which calls LineEnd when the
 * row is already full. LineEnd scrolls once the cursor is on the viewport's bottom row. The
 * display sees the result when ReadKey or Present hands it the console, while Beep reaches it at
 * once. A listener, if set, hears of characters, line ends and row changes as they happen.
 */
#include "console/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/open_file.h"
#include "console/cp437.h"
#include "console/pc_attribute.h"
#include "console/screen_image.h"

namespace hawklet {
namespace {

constexpr std::uint8_t kBlank = ' ';

// Callers check their arguments before they change anything, so a refused call leaves the console
// as it was.
void RaiseIllegalCall(const char* operation) {
  throw Error(kConsoleArgumentOutOfRange, std::string("calling the console operation ") +
                                              operation + " with an argument out of range");
}

}  // namespace

Console::Console(Display& display, KeySource& keys) : display_(display), keys_(keys) {}

void Console::SetColour(int foreground, int background) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    RaiseIllegalCall("SetColour");
  }
  // The colour applies to cells written from now on; those on the screen keep theirs. Foreground
  // 20 on background 1 is passed as PcAttribute(20, 1, true).
  attribute_ = PcAttribute(foreground, background, foreground >= 16);
}

void Console::MoveCursor(int row, int column) {
  // Row 25 is open even when the viewport ends above it. With a viewport of 5 to 10, row 25 is
  // accepted and row 12 refused. Column 81 cannot be set here, only reached by printing.
  if (!(InsideViewport(row) || row == Screen::kRows) || column < 1 || column > Screen::kColumns) {
    RaiseIllegalCall("MoveCursor");
  }
  SetCursorRow(row);
  cursorColumn_ = column;
}

void Console::SetCursorLook(bool visible, int startLine, int stopLine) {
  if (startLine < 0 || startLine > 31 || stopLine < 0 || stopLine > 31) {
    RaiseIllegalCall("SetCursorLook");
  }
  cursorVisible_ = visible;
  // The lines are checked even when the cursor is hidden, but then not stored, so its last shape
  // is kept.
  if (visible) {
    cursorStart_ = startLine;
    cursorStop_ = stopLine;
  }
}

void Console::SetPrintViewport(int top, int bottom) {
  if (top < 1 || bottom > Screen::kRows || top > bottom) RaiseIllegalCall("SetPrintViewport");
  viewTop_ = top;
  viewBottom_ = bottom;
  // The screen's contents stay; only the cursor moves, to the viewport's top left corner.
  SetCursorRow(top);
  cursorColumn_ = 1;
}

void Console::SetPrintViewport() { SetPrintViewport(1, Screen::kRows); }

void Console::ClearViewport() {
  // Blanks take the current colour, so a SetColour before the clear decides the background.
  const Cell blank{kBlank, attribute_};
  for (int row = viewTop_; row <= viewBottom_; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) screen_.SetCell(row, column, blank);
  }
  // Row 25 goes blank with every clear, inside the viewport or not.
  for (int column = 1; column <= Screen::kColumns; ++column) {
    screen_.SetCell(Screen::kRows, column, blank);
  }
  SetCursorRow(viewTop_);
  cursorColumn_ = 1;
}

void Console::SetCursorRow(int row) {
  // The listener is called before the row is stored, so during RowChanged cursorRow() still gives
  // the old row. Setting the same row again reports nothing.
  if (row != cursorRow_ && listener_ != nullptr) listener_->RowChanged();
  cursorRow_ = row;
}

void Console::ScrollViewport() {
  // Going from the top down, each row is copied up before it is overwritten itself. In a viewport
  // of one row nothing is copied and the row is just blanked.
  for (int row = viewTop_; row < viewBottom_; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      screen_.SetCell(row, column, screen_.CellAt(row + 1, column));
    }
  }
  for (int column = 1; column <= Screen::kColumns; ++column) {
    screen_.SetCell(viewBottom_, column, Cell{kBlank, attribute_});
  }
}

void Console::LineEnd() {
  if (listener_ != nullptr) listener_->LineEnded();
  cursorColumn_ = 1;
  // A cursor below the viewport is pulled to its bottom row, which then scrolls: with viewport 1
  // to 24, a line end on row 25 leaves the cursor on row 24. The row is set directly here, so the
  // listener hears LineEnded but no RowChanged.
  if (cursorRow_ == Screen::kRows || cursorRow_ > viewBottom_) cursorRow_ = viewBottom_;
  if (cursorRow_ == viewBottom_) {
    ScrollViewport();
  } else {
    ++cursorRow_;
  }
}

// The column-81 state: a character put in column 80 leaves the cursor at 81, past the row,
// and the line end comes only with the next character shown, so a full row does not scroll.
void Console::ShowCharacter(std::uint8_t code) {
  if (cursorColumn_ > Screen::kColumns) LineEnd();
  screen_.SetCell(cursorRow_, cursorColumn_, Cell{code, attribute_});
  if (listener_ != nullptr) listener_->Shown(code);
  ++cursorColumn_;
}

void Console::PrintByte(std::uint8_t code) {
  const bool inside = InsideViewport(cursorRow_);
  switch (code) {
    case 7:
      Beep();
      return;
    case 9:
      // Tab stops are columns 1, 9, 17 and so on, and at least one blank is written: from column 9
      // the cursor goes to 17. From column 75 blanks fill the row and the cursor rests at 81.
      do {
        ShowCharacter(kBlank);
      } while ((cursorColumn_ - 1) % 8 != 0);
      return;
    case 10:
    // Each of the two codes ends a line, so a carriage return and line feed pair ends two.
    case 13:
      LineEnd();
      return;
    case 11:
      SetCursorRow(viewTop_);
      cursorColumn_ = 1;
      return;
    case 12:
      ClearViewport();
      return;
    case 28:
      // Moves without writing. From column 80 or 81 it goes on to the next row, but it never
      // scrolls or leaves the viewport.
      if (cursorColumn_ < Screen::kColumns) {
        ++cursorColumn_;
      } else if (inside && cursorRow_ != viewBottom_) {
        SetCursorRow(cursorRow_ + 1);
        cursorColumn_ = 1;
      }
      return;
    case 29:
      // From the full-row column 81 this steps back to 80; from column 1 it goes to column 80 of
      // the row above, if the viewport has one.
      if (cursorColumn_ > 1) {
        --cursorColumn_;
      } else if (inside && cursorRow_ != viewTop_) {
        SetCursorRow(cursorRow_ - 1);
        cursorColumn_ = Screen::kColumns;
      }
      return;
    case 30:
      // Stops at the viewport's edge and does nothing on a row outside it; the column is kept.
      if (inside && cursorRow_ != viewTop_) SetCursorRow(cursorRow_ - 1);
      return;
    case 31:
      if (inside && cursorRow_ != viewBottom_) SetCursorRow(cursorRow_ + 1);
      return;
    default:
      ShowCharacter(code);
  }
}

// The fit rule: text that would run past column 80 starts on a new line, unless it begins in
// column 1 already (then it wraps where it must).
void Console::FitOnRow(std::size_t cells) {
  // At column 71 there are 10 cells left, so 11 cells start a new line. At column 81 none are
  // left, so any text that is not empty does.
  const int cellsLeft = Screen::kColumns + 1 - cursorColumn_;
  if (static_cast<int>(cells) > cellsLeft && cursorColumn_ != 1) LineEnd();
}

void Console::PrintText(std::string_view text, bool lineEnd) {
  // Every byte counts as one cell here, control codes included, though they may print none or
  // several.
  FitOnRow(text.size());
  for (char byte : text) PrintByte(static_cast<std::uint8_t>(byte));
  if (lineEnd) LineEnd();
}

void Console::PrintName(std::string_view text, bool lineEnd) {
  // Converted before measuring, since one cell may come from several UTF-8 bytes. The codes then
  // bypass PrintByte, so a code 7 shows its glyph and does not beep.
  const std::string codes = Utf8ToCp437(text);
  FitOnRow(codes.size());
  for (char code : codes) ShowCharacter(static_cast<std::uint8_t>(code));
  if (lineEnd) LineEnd();
}

// A number's sign place comes first, a blank for one not negative, and a blank follows it:
// " 5 ", "-5 ".
void Console::PrintNumber(long number) {
  std::string form = number < 0 ? "-" : " ";
  form += std::to_string(number < 0 ? -number : number);
  form += ' ';
  PrintText(form);
}

int Console::ReadKey() {
  // Printing has only changed the grid so far, so the user must be shown it before the wait for a
  // key.
  display_.Present(*this);
  return keys_.ReadKey();
}

void Console::PutBack(const Screen& saved, int row, int firstColumn, int lastColumn, int cursorRow,
                      int cursorColumn) {
  for (int column = firstColumn; column <= lastColumn; ++column) {
    screen_.SetCell(row, column, saved.CellAt(row, column));
  }
  // The listener hears of this row change too. The column is not checked, so a saved 81 can be
  // restored, which MoveCursor would refuse.
  SetCursorRow(cursorRow);
  cursorColumn_ = cursorColumn;
}

void Console::Beep() { display_.Bell(); }

void Console::LoadScreenImage(const std::string& fileName) {
  const std::string doing = "loading the screen image " + fileName;
  const UniqueFd file = OpenPlainFileForReading(fileName, doing);
  const int fd = file.get();

  // Others may read the image while it loads, but a writer holding a lock means a conflict.
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // F_SETLK does not wait. Only a conflicting lock stops the load; other failures, such as a file
  // system without locks, let it go on.
  if (fcntl(fd, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN)) {
    throw Error(kPermissionDenied, doing);
  }

  // The header, then as much as it announces: nothing past the payload is read.
  std::string bytes;
  const auto readMore = [&](std::size_t wanted) {
    const std::size_t had = bytes.size();
    bytes.resize(had + wanted);
    const ssize_t got = ReadAll(fd, bytes.data() + had, wanted);
    if (got < 0) RaiseFileError(errno, FileStep::kDataMoving, fileName, doing);
    // Cut back to what really came, so a short file shows in the size of bytes.
    bytes.resize(had + static_cast<std::size_t>(got));
  };
  readMore(kScreenImageHeaderBytes);
  // The payload length is asked for only once the header is whole. A shorter file goes to
  // PutScreenImage as it is.
  if (bytes.size() == kScreenImageHeaderBytes) readMore(ScreenImagePayloadLength(bytes));
  if (!PutScreenImage(bytes, screen_)) throw Error(kBadFileMode, doing);
}

}  // namespace hawklet
