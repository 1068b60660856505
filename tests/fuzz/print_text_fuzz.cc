// PrintText with arbitrary bytes from an arbitrary cursor, viewport and colour: the cursor and
// the viewport always stay in their ranges, and rows outside the viewport (but row 25, which
// every clear blanks) never change.
#include <cstdint>
#include <string_view>

#include "base/errors.h"
#include "console/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  hawklet::Display display;
  hawklet::NoKeys keys;
  hawklet::Console console(display, keys);
  const int top = 1 + data[0] % 25;
  const int bottom = top + data[1] % (26 - top);
  console.SetPrintViewport();
  for (int row = 1; row <= 25; ++row) {  // a pattern to see changes by
    console.MoveCursor(row, 1);
    console.PrintText(std::string(row == 25 ? 79 : 80, static_cast<char>('A' + row)));
  }
  console.SetPrintViewport(top, bottom);
  const hawklet::Screen before = console.screen();
  const int row = data[2] % 3 == 0 ? 25 : top + data[2] % (bottom - top + 1);
  console.MoveCursor(row, 1 + data[3] % 80);
  console.SetColour(data[4] % 32, data[5] % 16);
  const std::string_view text(reinterpret_cast<const char*>(data + 6), size - 6);
  const size_t half = text.size() / 2;
  console.PrintText(text.substr(0, half), true);
  console.PrintText(text.substr(half));
  if (console.cursorRow() < 1 || console.cursorRow() > 25 || console.cursorColumn() < 1 ||
      console.cursorColumn() > 81 || console.viewportTop() != top ||
      console.viewportBottom() != bottom) {
    __builtin_trap();
  }
  for (int r = 1; r < 25; ++r) {
    if ((r < top || r > bottom) && console.screen().Row(r) != before.Row(r)) __builtin_trap();
  }
  return 0;
}
