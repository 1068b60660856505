// What draws the console: a terminal, a plain transcript, or nothing (in tests).
#pragma once

#include <string_view>

namespace hawklet {

class Console;

class Display {
 public:
  virtual ~Display() = default;

  // Brings what the user sees up to date with the console; called where the program waits
  // (a key, a command) and at the end.
  virtual void Present(const Console&) {}
  // Draws everything again, for a terminal whose size changed.
  virtual void Repaint(const Console&) {}
  // Draws everything again if the size changed while the terminal was another's (a command
  // in the foreground gets the resize signal, not the program).
  virtual void CatchUpWithSize(const Console&) {}
  virtual void Bell() {}

  // Hands the output back as it was found, with the cursor on a fresh line; the last call.
  virtual void Finish(const Console&) {}
  // The same for a stop (Ctrl+Z); the next Present takes the output over again, drawn whole.
  virtual void Suspend(const Console&) {}
  // Text written straight to standard output, past the console (the error report).
  virtual void WriteRaw(std::string_view) {}
};

}  // namespace hawklet
