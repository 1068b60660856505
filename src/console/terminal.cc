#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/errors.h"
#include "base/file_descriptor.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/keys.h"
#include "console/pc_attribute.h"

namespace hawklet {
namespace {

constexpr char kAutoWrapOff[] = "\x1b[?7l";  // DECAWM off: the last column never scrolls
constexpr char kAutoWrapOn[] = "\x1b[?7h";
constexpr char kCursorHide[] = "\x1b[?25l";  // DECTCEM
constexpr char kCursorShow[] = "\x1b[?25h";
constexpr char kCursorUnderline[] = "\x1b[3 q";  // DECSCUSR: blinking underline
constexpr char kCursorDefault[] = "\x1b[0 q";    // DECSCUSR: the terminal's own shape
constexpr char kResetColours[] = "\x1b[0m";      // SGR 0: default colours
constexpr char kHomeAndClear[] = "\x1b[H\x1b[2J";

// The terminal's default colours stand for the normal text attribute, light grey on black.
constexpr std::uint8_t kNormalAttribute = 0x07;

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// The PC's colour order (blue 1, red 4) against the terminal's (red 1, blue 4).

int ForegroundCode(std::uint8_t attribute) {
  const int colour = PcForeground(attribute);
  return colour < 8 ? 30 + kPcSgrColour[colour] : 90 + kPcSgrColour[colour - 8];  // bright: 90-97
}

int BackgroundCode(std::uint8_t attribute) { return 40 + kPcSgrColour[PcBackground(attribute)]; }

}  // namespace

TerminalDisplay::TerminalDisplay(int fd, Charset charset) : fd_(fd), charset_(charset) {}

TerminalDisplay::~TerminalDisplay() {
  if (started_ && !finished_) WriteAll(fd_, TakeUndo());
}

std::string TerminalDisplay::TakeUndo() {
  std::string out;
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) out += *it;
  undo_.clear();
  return out;
}

void TerminalDisplay::ReadSize() {
  winsize size = {};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
}

void TerminalDisplay::Start() {
  started_ = true;
  showingSizeNotice_ = false;
  ReadSize();
  std::string out = kAutoWrapOff;
  undo_.push_back(kAutoWrapOn);
  undo_.push_back(std::string(kCursorDefault) + kCursorShow);
  undo_.push_back(kResetColours);
  ClearAll(out);
  Send(out);
}

void TerminalDisplay::MoveTo(std::string& out, int row, int column) {
  if (row == termRow_ && column == termColumn_) return;
  out += "\x1b[";  // CUP: cursor to row;column
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
  termRow_ = row;
  termColumn_ = column;
}

void TerminalDisplay::SetAttribute(std::string& out, std::uint8_t attribute) {
  if (attribute == termAttribute_) return;
  const auto before = static_cast<std::uint8_t>(termAttribute_);
  out += "\x1b[";  // SGR
  if (attribute == kNormalAttribute) {
    out += '0';
  } else if (termAttribute_ < 0 || before == kNormalAttribute || (before ^ attribute) & 0x80) {
    out += "0;";
    AppendNumber(out, ForegroundCode(attribute));
    out += ';';
    AppendNumber(out, BackgroundCode(attribute));
    if (attribute & 0x80) out += ";5";  // blink
  } else {
    // Only what differs from the colours in force.
    const bool foreground = (before & 0x0F) != (attribute & 0x0F);
    const bool background = (before & 0x70) != (attribute & 0x70);
    if (foreground) AppendNumber(out, ForegroundCode(attribute));
    if (foreground && background) out += ';';
    if (background) AppendNumber(out, BackgroundCode(attribute));
  }
  out += 'm';
  termAttribute_ = attribute;
}

void TerminalDisplay::ClearAll(std::string& out) {
  out += kResetColours;
  out += kHomeAndClear;
  shown_ = Screen();  // a cleared terminal shows blanks in the normal colours
  termRow_ = termColumn_ = 1;
  termAttribute_ = kNormalAttribute;
}

void TerminalDisplay::ShowSizeNotice() {
  std::string out;
  ClearAll(out);
  std::string notice = "HAWKLET needs 80 x 25, this terminal is " + std::to_string(columns_) +
                       " x " + std::to_string(rows_);
  notice.resize(std::min<std::size_t>(notice.size(), static_cast<std::size_t>(columns_)));
  out += notice;
  termColumn_ = -1;
  if (termVisible_ != 0) out += kCursorHide;
  termVisible_ = 0;
  Send(out);
  showingSizeNotice_ = true;
}

void TerminalDisplay::Present(const Console& console) {
  if (finished_) return;
  if (!started_) Start();
  if (TooSmall()) {
    if (!showingSizeNotice_) ShowSizeNotice();
    return;
  }
  std::string out;
  if (showingSizeNotice_) {
    ClearAll(out);  // the notice goes; the screen is drawn whole
    showingSizeNotice_ = false;
  }
  const Screen& screen = console.screen();
  const int rows = std::min(rows_, Screen::kRows);
  const int columns = std::min(columns_, Screen::kColumns);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell cell = screen.CellAt(row, column);
      if (cell == shown_.CellAt(row, column)) continue;
      MoveTo(out, row, column);
      SetAttribute(out, cell.attribute);
      out += GlyphBytes(cell.character, charset_);
      shown_.SetCell(row, column, cell);
      // At the terminal's last column the cursor stays put (auto-wrap is off).
      termColumn_ = column < columns_ ? column + 1 : -1;
    }
  }
  out += pendingBells_;
  pendingBells_.clear();

  // The cursor: a full row (column 81) shows it on column 80; clipped to what the terminal has.
  const int visible = console.cursorVisible() ? 1 : 0;
  if (visible) {
    MoveTo(out, std::min(console.cursorRow(), rows_),
           std::min({console.cursorColumn(), Screen::kColumns, columns_}));
    const int shape = console.cursorStartLine() * 32 + console.cursorStopLine();
    if (shape != termShape_) {
      out += kCursorUnderline;
      termShape_ = shape;
    }
  }
  if (visible != termVisible_) {
    out += visible ? kCursorShow : kCursorHide;
    termVisible_ = visible;
  }
  Send(out);
}

void TerminalDisplay::Repaint(const Console& console) {
  if (!started_ || finished_) return;
  ReadSize();
  showingSizeNotice_ = false;
  std::string out;
  ClearAll(out);
  Send(out);
  Present(console);
}

void TerminalDisplay::CatchUpWithSize(const Console& console) {
  const int rows = rows_, columns = columns_;
  ReadSize();
  if (rows != rows_ || columns != columns_) Repaint(console);
}

void TerminalDisplay::Bell() { pendingBells_ += '\a'; }

void TerminalDisplay::Finish(const Console& console) {
  if (finished_) return;
  Present(console);
  finished_ = true;
  std::string out = TakeUndo();
  // The shell's prompt goes on an empty line below the program's cursor row: the first row
  // below it that shows nothing, or a new one scrolled in at the bottom.
  const int shownRows = showingSizeNotice_ ? 1 : std::min(rows_, Screen::kRows);
  int below = std::min(console.cursorRow(), shownRows) + 1;
  const auto blank = [&](int row) {
    for (int column = 1; column <= std::min(columns_, Screen::kColumns); ++column) {
      if (shown_.CellAt(row, column).character != ' ') return false;
    }
    return true;
  };
  while (below <= shownRows && !blank(below)) ++below;
  if (below <= rows_) {
    out += "\x1b[" + std::to_string(below) + ";1H";
  } else {
    out += "\x1b[" + std::to_string(rows_) + ";1H\r\n";
  }
  out += "\x1b[K";  // EL: nothing of the row is left right of the prompt
  Send(out);
}

void TerminalDisplay::Suspend(const Console& console) {
  if (!started_ || finished_) return;
  Finish(console);
  // Continued, the terminal is taken over again as at the start, and drawn whole.
  finished_ = false;
  started_ = false;
  termVisible_ = termShape_ = -1;
}

void TerminalDisplay::WriteRaw(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  Send(out);
}

void TerminalDisplay::Send(const std::string& out) {
  if (out.empty()) return;
  WriteAll(fd_, out);
  bytesWritten_ += out.size();
}

void TerminalKeys::RawMode::Enter(int fd_in) {
  if (active) return;
  fd = fd_in;
  if (tcgetattr(fd, &saved) != 0) return;
  termios raw = saved;
  // No line editing, no echo, no ^V; CR stays CR so Enter is 13. ISIG stays: ^C interrupts.
  raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys already typed stay to be read.
  active = tcsetattr(fd, TCSANOW, &raw) == 0;
}

void TerminalKeys::RawMode::Leave() {
  if (active) tcsetattr(fd, TCSANOW, &saved);
  active = false;
}

TerminalKeys::TerminalKeys(int fd) : fd_(fd) {}

TerminalKeys::~TerminalKeys() { GiveBackKeyboard(); }

void TerminalKeys::TakeKeyboard() {
  // From a background job, changing the terminal's mode would stop the program.
  if (tcgetpgrp(fd_) == getpgrp()) raw_.Enter(fd_);
}

// Ctrl+Z: the terminal as it was found while stopped, the program's own again after.
void TerminalKeys::Suspend() {
  const bool wasActive = raw_.active;
  raw_.Leave();
  if (onSuspend_) onSuspend_(true);
  StopUntilContinued();
  if (wasActive) raw_.Enter(fd_);
  if (onSuspend_) onSuspend_(false);
}

int TerminalKeys::ReadKey() {
  raw_.Enter(fd_);
  const auto suspend = [this] { Suspend(); };
  for (;;) {
    if (holdWhile_ && holdWhile_()) {
      // Only a resize or a signal can change this; the keys wait in the terminal meanwhile.
      WaitReadable(-1, std::chrono::milliseconds(100), onResize_, suspend);
      continue;
    }
    std::optional<std::chrono::milliseconds> timeout;
    if (decoder_.Waiting()) timeout = KeyDecoder::kSequenceWait;
    if (!WaitReadable(fd_, timeout, onResize_, suspend)) {
      if (auto key = decoder_.TimedOut()) return *key;
      continue;
    }
    unsigned char byte;
    const ssize_t n = read(fd_, &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) throw Error(kInputPastEndOfFile, "reading a key from the terminal");
    if (auto key = decoder_.Feed(byte)) {
      // A line feed comes only from an Enter typed before the program's mode was set, when
      // the terminal still turned CR into LF.
      return *key == '\n' ? key::kEnter : *key;
    }
  }
}

void TerminalKeys::ForgetTypedAhead() {
  raw_.Enter(fd_);  // nothing typed is echoed, before the wait or in it
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  tcflush(fd_, TCIFLUSH);
}

void TerminalKeys::WaitAnyKey() {
  raw_.Enter(fd_);
  for (;;) {
    if (!WaitReadable(fd_, std::nullopt, nullptr)) continue;
    unsigned char bytes[64];
    const ssize_t n = read(fd_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;
  }
}

bool StreamKeys::Have(std::size_t count) {
  while (have_ - next_ < count) {
    if (next_ > 0) {  // keep what is unread at the front
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(next_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(have_), buffer_.begin());
      have_ -= next_;
      next_ = 0;
    }
    WaitReadable(fd_, std::nullopt, nullptr);
    const ssize_t n = read(fd_, buffer_.data() + have_, buffer_.size() - have_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    have_ += static_cast<std::size_t>(n);
  }
  return true;
}

int StreamKeys::ReadKey() {
  for (;;) {
    if (!Have(1)) throw Error(kInputPastEndOfFile, "reading a key from standard input");
    const unsigned char byte = buffer_[next_];
    // A UTF-8 character is one key, its code page 437 code; a byte that is not UTF-8 is a key
    // of its own.
    const std::size_t length = Utf8SequenceLength(byte);
    if (length > 1 && Have(length)) {
      char32_t codePoint;
      const std::string_view rest(reinterpret_cast<const char*>(buffer_.data() + next_),
                                  have_ - next_);
      if (DecodeUtf8At(rest, 0, codePoint) == length) {
        next_ += length;
        lastWasCarriageReturn_ = false;
        if (auto code = UnicodeToCp437(codePoint)) return *code;
        continue;  // no glyph for it: ignored, as from a terminal
      }
    }
    ++next_;
    // A script's lines may end in LF or CR LF; either is one Enter.
    const bool afterCarriageReturn = lastWasCarriageReturn_;
    lastWasCarriageReturn_ = byte == '\r';
    if (byte == '\n' && afterCarriageReturn) continue;
    return byte == '\n' ? key::kEnter : byte;
  }
}

}  // namespace hawklet
