// Turning the art operators draw into a full screen of cells: ANSI art, BIN screens, text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace hawklet {

// A file that cannot become a screen image, with the reason in words for the operator.
class ArtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ArtKind { kAnsi, kBin, kText, kCp437Text };

// The kind a file name's extension tells: .ANS ansi, .BIN bin, anything else text.
ArtKind ArtKindOfName(const std::string& name);

// The bytes before a SAUCE record (and its comment block) and the Ctrl-Z before them.
std::string_view WithoutSauce(std::string_view bytes);

// ANSI art: SGR colours, cursor moves, code page 437 bytes, at most 25 rows of 80.
Screen ScreenFromAnsi(std::string_view bytes);
// A headerless 80-column BIN screen: exactly 4000 bytes of character and attribute.
Screen ScreenFromBin(std::string_view bytes);
// Plain text, at most 25 lines of 80 characters, light grey on black: UTF-8 when it is valid
// UTF-8 and cp437 is not asked for, else code page 437 bytes.
Screen ScreenFromText(std::string_view bytes, bool cp437 = false);

Screen ScreenFromArt(std::string_view bytes, ArtKind kind);

// The screen image file of a full screen: FD 00 B8 00 00 A0 0F and the 4000 cell bytes.
std::string FullScreenImage(const Screen& screen);

}  // namespace hawklet
