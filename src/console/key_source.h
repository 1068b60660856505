// Where keystrokes come from: the terminal, a pipe, or a test's script.
#pragma once

#include "console/keys.h"

namespace hawklet {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Waits for one keystroke and gives its character code (0 for a cursor, function or Alt key).
  virtual int ReadKey() = 0;
};

// For drawing with no keyboard at all (the image tool, benchmarks): every key read is Enter.
class NoKeys : public KeySource {
 public:
  int ReadKey() override { return key::kEnter; }
};

}  // namespace hawklet
