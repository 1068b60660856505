// Turning the art operators draw into a full screen of cells: ANSI art, BIN screens, text and
// legend text (a picture with a colour key for every cell).
#pragma once

#include <cstdint>
#include <optional>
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

enum class ArtKind { kAnsi, kBin, kText, kCp437Text, kLegend };

// The kind a file name's extension tells: .ANS ansi, .BIN bin, anything else text.
ArtKind ArtKindOfName(const std::string& name);

// The bytes before a SAUCE record (and its comment block) and the Ctrl-Z before them.
std::string_view WithoutSauce(std::string_view bytes);

// ANSI art: SGR colours (256-colour and true-colour ones to the nearest PC colour), cursor
// moves, code page 437 bytes, at most 25 rows of 80.
Screen ScreenFromAnsi(std::string_view bytes);
// A headerless 80-column BIN screen: exactly 4000 bytes of character and attribute.
Screen ScreenFromBin(std::string_view bytes);
// Plain text, at most 25 lines of 80 characters, light grey on black: UTF-8 when it is valid
// UTF-8 and cp437 is not asked for, else code page 437 bytes. Typography with no glyph of its
// own (dashes, curly quotes, the ellipsis, odd spaces) takes its look-alike, one cell each.
Screen ScreenFromText(std::string_view bytes, bool cp437 = false);
// Legend text: "legend KEY FOREGROUND BACKGROUND [blink]" lines, a "picture" section of UTF-8
// rows and a "colours" section of one key a cell; "#" starts a comment line. A cell the picture
// or the colours leave out is a blank in the colours of key n.
Screen ScreenFromLegend(std::string_view bytes);

Screen ScreenFromArt(std::string_view bytes, ArtKind kind);

// The code page 437 code for a character of UTF-8 art: its own glyph, else a look-alike.
std::optional<std::uint8_t> ArtCharacterToCp437(char32_t codePoint);

}  // namespace hawklet
