// Code page 437: the glyph of every character code, as Unicode and as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hawklet {

// The Unicode code point of the glyph a PC text screen shows for a character code.
char32_t Cp437ToUnicode(std::uint8_t code);

// The character code whose glyph is this code point; none when code page 437 has no such glyph.
std::optional<std::uint8_t> UnicodeToCp437(char32_t codePoint);

// The UTF-8 character that begins at bytes[at]: its length in bytes, with its code point in
// codePoint; 0 when the bytes there are not UTF-8 (a stray, overlong or cut-off sequence).
std::size_t DecodeUtf8At(std::string_view bytes, std::size_t at, char32_t& codePoint);

// How many bytes a UTF-8 sequence begun by this byte has; 0 when no sequence begins so.
std::size_t Utf8SequenceLength(std::uint8_t lead);

// UTF-8 taken a byte at a time, for input that comes in pieces (keys, a command's output).
// Lenient as a terminal is: a lead byte (C2-F4) announces its continuation bytes and the
// character is complete once they have come.
class Utf8Decoder {
 public:
  enum class Step { kBroken, kMore, kDone };
  // Begins a character at lead; false (nothing begun) for a byte that leads no sequence.
  bool Start(std::uint8_t lead);
  // True while a character begun wants more continuation bytes.
  bool Pending() const { return left_ > 0; }
  // Takes the next byte of the pending character: kBroken (the character is dropped and the
  // byte not taken) for one that continues nothing, kDone once codePoint() is complete.
  Step Take(std::uint8_t byte);
  char32_t codePoint() const { return codePoint_; }

 private:
  char32_t codePoint_ = 0;
  int left_ = 0;
};

// Outside text (names, setup values) as the character codes that show it, one a cell: UTF-8
// decoded to code page 437, '?' for a character with no glyph there, a byte that is not UTF-8
// as itself.
std::string Utf8ToCp437(std::string_view text);

// Outside text made safe for a terminal or a log: each character as the UTF-8 of its code page
// 437 glyph, control bytes included, so no escape sequence gets through; a line feed stays.
std::string ShowableText(std::string_view text);

// Decodes UTF-8 text whole into code points; false when the bytes are not UTF-8.
bool DecodeUtf8(std::string_view bytes, std::vector<char32_t>& out);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// The UTF-8 form of a character code's glyph.
std::string_view Cp437Utf8(std::uint8_t code);

// What a terminal shows characters in: UTF-8, code page 437 itself, or plain ASCII.
enum class Charset { kUtf8, kCp437, kAscii };

// The override (HAWKLET_CHARSET: utf-8, cp437 or ascii, in any case) when it names one, else
// the locale's character set: UTF-8, or ASCII for any other (no locale names code page 437).
Charset ChooseCharset(const char* override, std::string_view codeset);

// ChooseCharset for this process: $HAWKLET_CHARSET and nl_langinfo(CODESET) of the LC_CTYPE
// the environment sets; the program's own locale is left as it was.
Charset TerminalCharset();

// The ASCII character that stands in for a glyph: itself from blank to '~', + - = | for the
// frame lines, . : # for the shades and blocks, a letter without its accent, '?' for the rest.
char AsciiStandIn(std::uint8_t code);

// The bytes that show a character code's glyph in the character set. Code page 437 sends the
// code itself, but never a control byte (0-31, 127): those go as their stand-ins.
std::string_view GlyphBytes(std::uint8_t code, Charset charset);

}  // namespace hawklet
