// The bytes the terminal back end writes for the banner frame, against the UTF-8 size of the
// text the frame shows. Run in a directory holding HAWKLET.001.
#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "console/cp437.h"
#include "console/terminal.h"
#include "driver/banner.h"

int main() {
  int master, slave;
  winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return 1;
  hawklet::NoKeys keys;
  hawklet::TerminalDisplay display(slave);
  hawklet::Console console(display, keys);
  hawklet::ShowBanner(console);
  std::size_t textBytes = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      textBytes += hawklet::Cp437Utf8(console.screen().CellAt(row, column).character).size();
    }
  }
  display.Present(console);
  std::printf("banner frame: %zu bytes written for %zu bytes of UTF-8 text: %.2f times\n",
              display.bytesWritten(), textBytes,
              static_cast<double>(display.bytesWritten()) / textBytes);
  return 0;
}
