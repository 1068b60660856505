// The key decoder fed arbitrary bytes, with waits that time out in between: every key is a code
// 0 to 255, no more keys come out than bytes and waits went in, and after a time-out nothing is
// left half read.
#include <cstdint>

#include "console/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hawklet::KeyDecoder decoder;
  size_t keys = 0;
  size_t events = 0;
  // Each pair of bytes: the first says whether a wait timed out before the second arrives.
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (data[i] & 1) {
      ++events;
      if (auto key = decoder.TimedOut()) {
        ++keys;
        if (*key != 27) __builtin_trap();  // only a lone Esc comes from a time-out
      }
      if (decoder.Waiting()) __builtin_trap();
    }
    ++events;
    if (auto key = decoder.Feed(data[i + 1])) {
      ++keys;
      if (*key < 0 || *key > 255) __builtin_trap();
      if (data[i + 1] >= 0x20 && data[i + 1] < 0x7F && !decoder.Waiting() && *key != data[i + 1] &&
          *key != 0) {
        // A printable byte gives itself, unless it ended a sequence (then 0).
        __builtin_trap();
      }
    }
    if (keys > events) __builtin_trap();
  }
  return 0;
}
