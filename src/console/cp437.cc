/*
 * Converts between code page 437 character codes, Unicode code points and UTF-8, and gives the
 * bytes that show a code on a terminal. One glyph table underlies it: the UTF-8 forms are computed
 * from it at compile time and the reverse map at its first use. Whole text is decoded by
 * DecodeUtf8At, which rejects malformed sequences, while Utf8Decoder takes single bytes and checks
 * less. TerminalCharset picks a character set from the environment, and GlyphBytes gives a code's
 * bytes in such a set.
 */
#include "console/cp437.h"

#include <langinfo.h>

#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <unordered_map>

namespace hawklet {
namespace {

// Code 0 shows as a blank; 1-31 and 127 have the display's own glyphs.
constexpr std::array<char32_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A code point's UTF-8 bytes, put at the start of out; gives how many there are.
constexpr std::size_t EncodeUtf8(char32_t cp, std::array<char, 4>& out) {
  // The caller keeps cp within U+10FFFF; it is not checked here. Bytes of out past the returned
  // length are left untouched.
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  // U+00E9 becomes C3 A9: its top bits give 3 for the lead byte, its low six bits 29 for the
  // second.
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // U+2592 becomes E2 96 92.
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // No entry of kGlyphs gets this far; only code points passed to AppendUtf8 can.
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Each glyph's UTF-8 form, worked out when the program is built: the banner alone asks for a
// few hundred of them at every start.
struct Utf8Table {
  // Unused bytes of a form stay zero, so a form must be read with its entry in lengths.
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> lengths{};
  constexpr Utf8Table() {
    for (int code = 0; code < 256; ++code) {
      lengths[code] = static_cast<std::uint8_t>(EncodeUtf8(kGlyphs[code], bytes[code]));
    }
  }
};
constexpr Utf8Table kUtf8Forms;

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return kGlyphs[code]; }

std::optional<std::uint8_t> UnicodeToCp437(char32_t codePoint) {
  // Printable ASCII maps to itself and needs no table, so the map leaves these codes out.
  if (codePoint >= 0x20 && codePoint < 0x7F) return static_cast<std::uint8_t>(codePoint);
  // Built on the first call that gets here, then shared; the language makes this initialisation
  // happen once even with several threads.
  static const std::unordered_map<char32_t, std::uint8_t> reverse = [] {
    std::unordered_map<char32_t, std::uint8_t> map;
    // Code 0 is left out because its glyph is the blank, which code 32 stands for. Control
    // characters such as U+0007 get no entry, while the bullet U+2022 gives code 7.
    for (int code = 255; code >= 1; --code) {
      if (code < 0x20 || code >= 0x7F) map[kGlyphs[code]] = static_cast<std::uint8_t>(code);
    }
    return map;
  }();
  auto found = reverse.find(codePoint);
  if (found == reverse.end()) return std::nullopt;
  return found->second;
}

std::size_t Utf8SequenceLength(std::uint8_t lead) {
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
  // upwards would pass U+10FFFF, so all of these give 0.
  return lead < 0x80   ? 1
         : lead < 0xC2 ? 0
         : lead < 0xE0 ? 2
         : lead < 0xF0 ? 3
         : lead < 0xF5 ? 4
                       : 0;
}

bool Utf8Decoder::Start(std::uint8_t lead) {
  // ASCII is refused as well: it is complete by itself and the caller handles it. A refused byte
  // also drops a character still pending.
  const std::size_t length = lead >= 0x80 ? Utf8SequenceLength(lead) : 0;
  left_ = length > 1 ? static_cast<int>(length) - 1 : 0;
  // The mask strips the length marker from the lead byte: for length 3 it is 0x0F, so E2 leaves 2.
  if (left_ > 0) codePoint_ = lead & (0x7F >> length);
  return left_ > 0;
}

Utf8Decoder::Step Utf8Decoder::Take(std::uint8_t byte) {
  // Call this only while Pending() is true, since left_ is counted down unchecked. After kBroken
  // the byte is still the caller's to handle, perhaps as a new lead.
  if ((byte & 0xC0) != 0x80) {
    left_ = 0;
    return Step::kBroken;
  }
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  // After Start(E2), 96 gives kMore and 92 gives kDone with U+2592. Overlong forms and surrogates
  // pass here, unlike in DecodeUtf8At.
  return --left_ > 0 ? Step::kMore : Step::kDone;
}

std::size_t DecodeUtf8At(std::string_view bytes, std::size_t at, char32_t& codePoint) {
  // at must lie inside bytes. codePoint is written only on success, so after a 0 it must not be
  // used.
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  const std::size_t length = Utf8SequenceLength(lead);
  if (length == 0 || at + length > bytes.size()) return 0;
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<std::uint8_t>(bytes[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // kLeast is indexed by length and holds the smallest code point that needs so many bytes. E0 80
  // AF decodes to 0x2F, below the 0x800 of three bytes, and is refused.
  if (cp < kLeast[length] || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) return 0;
  codePoint = cp;
  return length;
}

bool DecodeUtf8(std::string_view bytes, std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp;
    const std::size_t length = DecodeUtf8At(bytes, i, cp);
    // out is not cleared at the start, and on failure it keeps the code points decoded before the
    // bad bytes.
    if (length == 0) return false;
    out.push_back(cp);
    i += length;
  }
  return true;
}

std::string Utf8ToCp437(std::string_view text) {
  std::string codes;
  // Each character takes at least one byte and gives one code, so the result never outgrows this.
  codes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t length = DecodeUtf8At(text, i, cp);
    if (length == 0) {
      // Only one byte is skipped, so a good character right after a bad byte is still decoded.
      codes += text[i++];  // not UTF-8: the byte shows as itself
      continue;
    }
    // ASCII is passed on directly because UnicodeToCp437 knows no control characters and would
    // turn them into '?'.
    codes += static_cast<char>(cp < 0x80 ? cp : UnicodeToCp437(cp).value_or('?'));
    i += length;
  }
  return codes;
}

std::string ShowableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char code : Utf8ToCp437(text)) {
    if (code == '\n') {
      out += '\n';
    } else {
      // An escape byte, code 27, comes out as the arrow U+2190 and so cannot start a terminal
      // sequence.
      out += Cp437Utf8(static_cast<std::uint8_t>(code));
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  std::array<char, 4> bytes{};
  // Both arguments are evaluated before append reads the buffer, so the bytes are in place
  // whichever comes first.
  out.append(bytes.data(), EncodeUtf8(cp, bytes));
}

std::string_view Cp437Utf8(std::uint8_t code) {
  // The view points into a table that lasts as long as the program, so callers may keep it.
  return std::string_view(kUtf8Forms.bytes[code].data(), kUtf8Forms.lengths[code]);
}

Charset ChooseCharset(const char* override, std::string_view codeset) {
  if (override != nullptr) {
    std::string name(override);
    // tolower is undefined for negative values, which a plain char above 0x7F may have, hence the
    // cast.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "utf-8" || name == "utf8") return Charset::kUtf8;
    if (name == "cp437") return Charset::kCp437;
    if (name == "ascii") return Charset::kAscii;
  }
  // Reached without an override or with a name not known above. The codeset is compared exactly,
  // case included.
  return codeset == "UTF-8" ? Charset::kUtf8 : Charset::kAscii;
}

Charset TerminalCharset() {
  // Copied because a later setlocale may overwrite the string it returned. The locale belongs to
  // the whole process, so other threads should not depend on it during this call.
  const std::string previous = setlocale(LC_CTYPE, nullptr);
  const char* found = setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : "";
  // Copied before the locale is put back, since that may invalidate what nl_langinfo returned.
  const std::string codeset = found != nullptr ? found : "";
  setlocale(LC_CTYPE, previous.c_str());
  return ChooseCharset(getenv("HAWKLET_CHARSET"), codeset);
}

char AsciiStandIn(std::uint8_t code) {
  if (code >= 0x20 && code < 0x7F) return static_cast<char>(code);
  // Accented letters and the currency signs, 0x80 to 0xA7.
  static constexpr std::string_view kLetters = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao";
  // The string covers its range in code order: 0x87, a c with a cedilla, is at index 7 and gives
  // 'c'.
  if (code >= 0x80 && code < 0x80 + kLetters.size()) return kLetters[code - 0x80];
  // The stand-ins stay a table, a line for each.
  // clang-format off
  switch (code) {
    case 0x00: case 0xFF: return ' ';
    case 0xB3: case 0xBA: return '|';
    case 0xC4: return '-';
    case 0xCD: return '=';
    case 0xB0: case 0xF9: case 0xFA: return '.';
    case 0xB1: return ':';
    case 0xB2: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return '#';
    case 0xAE: case 0x11: case 0x1B: case 0xF3: return '<';
    case 0xAF: case 0x10: case 0x1A: case 0xF2: return '>';
    case 0x18: case 0x1E: return '^';
    case 0x19: case 0x1F: return 'v';
    case 0x07: return '*';
    case 0xAD: return '!';
    case 0xA9: case 0xAA: return '-';
    case 0xF0: return '=';
    case 0xF1: return '+';
    case 0xF6: return '/';
    case 0xF7: return '~';
    case 0xF8: return 'o';
    default: break;
  }
  // clang-format on
  if (code >= 0xB4 && code <= 0xDA) return '+';  // the corners, tees and crossings
  // Codes with no likeness end here, such as 0x01 and 0xE0.
  return '?';
}

std::string_view GlyphBytes(std::uint8_t code, Charset charset) {
  // The single characters are stored so that the returned views have lasting memory to point to;
  // they are filled at the first call.
  struct Tables {
    std::array<char, 256> ascii{};
    std::array<char, 256> cp437{};
    Tables() {
      for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        ascii[code] = AsciiStandIn(c);
        // A control byte sent raw would act on the terminal instead of showing a glyph.
        cp437[code] = code < 0x20 || code == 0x7F ? ascii[code] : static_cast<char>(c);
      }
    }
  };
  static const Tables tables;
  switch (charset) {
    case Charset::kUtf8:
      return Cp437Utf8(code);
    case Charset::kCp437:
      return std::string_view(&tables.cp437[code], 1);
    case Charset::kAscii:
      return std::string_view(&tables.ascii[code], 1);
  }
  // Reached only if charset holds none of the three values; UTF-8 is then used.
  return Cp437Utf8(code);
}

}  // namespace hawklet
