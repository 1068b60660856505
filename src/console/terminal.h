// The terminal back end: draws the cell grid in a real terminal and reads its keys.
#pragma once

#include <termios.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/display.h"
#include "console/key_decoder.h"
#include "console/key_source.h"
#include "console/screen.h"

namespace hawklet {

// Draws at the terminal's top-left, sending only the cells that changed, in one write a frame.
class TerminalDisplay : public Display {
 public:
  // Glyphs go out in the terminal's character set (UTF-8 unless told otherwise).
  explicit TerminalDisplay(int fd, Charset charset = Charset::kUtf8);
  ~TerminalDisplay() override;

  void Present(const Console& console) override;
  void Repaint(const Console& console) override;
  void CatchUpWithSize(const Console& console) override;
  void Bell() override;
  void Finish(const Console& console) override;
  void Suspend(const Console& console) override;
  void WriteRaw(std::string_view text) override;

  // How many bytes all frames so far have written (for the benchmark).
  std::size_t bytesWritten() const { return bytesWritten_; }

  // The editor needs the whole screen: in a smaller terminal a one-line notice says so in
  // place of a clipped screen whose input row might be out of sight.
  void SetWholeScreenNeeded(bool needed) { wholeScreenNeeded_ = needed; }
  bool TooSmall() const {
    return wholeScreenNeeded_ && (rows_ < Screen::kRows || columns_ < Screen::kColumns);
  }

 private:
  void Start();
  void ReadSize();
  void MoveTo(std::string& out, int row, int column);
  void SetAttribute(std::string& out, std::uint8_t attribute);
  void Send(const std::string& out);
  void ClearAll(std::string& out);
  void ShowSizeNotice();
  // The undo of every mode change, last change first; the stack is empty afterwards.
  std::string TakeUndo();

  int fd_;
  Charset charset_;
  bool started_ = false;
  bool finished_ = false;
  int rows_ = Screen::kRows;
  int columns_ = Screen::kColumns;
  // What the terminal shows now, as far as this display has drawn it.
  Screen shown_;
  int termRow_ = -1;
  int termColumn_ = -1;
  int termAttribute_ = -1;
  int termVisible_ = -1;
  int termShape_ = -1;
  std::string pendingBells_;
  bool wholeScreenNeeded_ = false;
  bool showingSizeNotice_ = false;
  // Each change made to the terminal's modes, undone in reverse order by Finish.
  std::vector<std::string> undo_;
  std::size_t bytesWritten_ = 0;
};

// Keys from a terminal. From the first key read (or from TakeKeyboard) to the end, the
// terminal stays in the program's own mode, so nothing typed ahead is echoed or translated.
class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(int fd);
  ~TerminalKeys() override;
  // The program's own mode now, when this process has the terminal in the foreground.
  void TakeKeyboard();
  // The terminal's own mode back, as it was found.
  void GiveBackKeyboard() { raw_.Leave(); }
  int ReadKey() override;
  // Waits a moment and forgets what was typed before, so a key meant for the program does
  // not answer the prompt that follows.
  void ForgetTypedAhead();
  // Waits for any one key.
  void WaitAnyKey();
  void SetResizeHandler(std::function<void()> handler) { onResize_ = std::move(handler); }
  // Called around a stop by Ctrl+Z: with true before, false after the program is continued.
  void SetSuspendHandler(std::function<void(bool)> handler) { onSuspend_ = std::move(handler); }
  // While this says so, no key is read: typed keys wait in the terminal, in order.
  void SetHoldWhile(std::function<bool()> hold) { holdWhile_ = std::move(hold); }

 private:
  struct RawMode {
    void Enter(int fd);
    void Leave();
    int fd = -1;
    termios saved;
    bool active = false;
  };
  void Suspend();

  int fd_;
  RawMode raw_;
  KeyDecoder decoder_;
  std::function<void()> onResize_;
  std::function<void(bool)> onSuspend_;
  std::function<bool()> holdWhile_;
};

// Keys from a pipe or file: each byte is a key, but a UTF-8 character is one key as from a
// terminal, and a line feed is Enter; the end of the input while a key is awaited is error 62.
class StreamKeys : public KeySource {
 public:
  explicit StreamKeys(int fd) : fd_(fd) {}
  int ReadKey() override;

 private:
  // At least count bytes unread in the buffer, unless the input ends first.
  bool Have(std::size_t count);

  int fd_;
  std::array<unsigned char, 512> buffer_{};
  std::size_t have_ = 0;
  std::size_t next_ = 0;
  bool lastWasCarriageReturn_ = false;
};

}  // namespace hawklet
