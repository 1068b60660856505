// Loads arbitrary bytes as the screen image: either it loads or it is error 54, and the
// console's state beside the cells never changes.
#include <cstdint>

#include "base/errors.h"
#include "console/console.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hawklet::fuzz::MemoryFile file;
  const std::string& name = file.Hold(data, size);
  hawklet::Display display;
  hawklet::NoKeys keys;
  hawklet::Console console(display, keys);
  console.MoveCursor(7, 9);
  try {
    console.LoadScreenImage(name);
    if (size < 7) __builtin_trap();
  } catch (const hawklet::Error& error) {
    if (error.number() != hawklet::kBadFileMode) __builtin_trap();
  }
  if (console.cursorRow() != 7 || console.cursorColumn() != 9 || console.attribute() != 0x07 ||
      console.viewportTop() != 1 || console.viewportBottom() != 24) {
    __builtin_trap();
  }
  return 0;
}
