// A command's standard error, printed through the console as it arrives.
#pragma once

#include <string_view>

#include "console/console.h"
#include "console/cp437.h"

namespace hawklet {

// Takes UTF-8 text in pieces of any size: line ends as line ends, a lone carriage return back
// to column 1, tabs and the bell as the console has them; characters code page 437 lacks show
// as "?"; other control bytes and escape sequences show nothing.
class CommandOutputPrinter {
 public:
  explicit CommandOutputPrinter(Console& console) : console_(console) {}
  void Print(std::string_view bytes);

 private:
  void Character(char32_t codePoint);

  Console& console_;
  bool carriageReturn_ = false;
  bool inEscape_ = false;
  bool inCsi_ = false;
  Utf8Decoder utf8_;
};

}  // namespace hawklet
