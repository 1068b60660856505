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

// Decodes UTF-8 text whole into code points; false when the bytes are not UTF-8.
bool DecodeUtf8(std::string_view bytes, std::vector<char32_t>& out);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t codePoint);

// The UTF-8 form of a character code's glyph.
std::string_view Cp437Utf8(std::uint8_t code);

}  // namespace hawklet
