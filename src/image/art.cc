#include "image/art.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "console/cp437.h"

namespace hawklet {
namespace {

constexpr int kRows = Screen::kRows;
constexpr int kColumns = Screen::kColumns;
constexpr long kLargestParameter = 9999;

// The terminal's colour order (red 1, blue 4) against the PC's (blue 1, red 4).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Where(int row, int column) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}

// Draws ANSI art onto a screen as ANSI.SYS did: the cursor stops at the edges, a character in
// the last column wraps to the next row.
class AnsiPainter {
 public:
  Screen Paint(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        i = Sequence(bytes, i);
      } else if (byte == '\r') {
        column_ = 0;
      } else if (byte == '\n') {
        column_ = 0;
        ++row_;
      } else if (byte == '\t') {
        do Put(' ');
        while (column_ % 8 != 0);
      } else {
        Put(byte);
      }
    }
    return screen_;
  }

 private:
  void Put(std::uint8_t code) {
    if (column_ >= kColumns) {
      column_ = 0;
      ++row_;
    }
    if (row_ >= kRows) {
      throw ArtError("the art has more than 25 rows (a character at " + Where(row_, column_) +
                     "); a screen image holds one screen");
    }
    screen_.SetCell(row_ + 1, column_ + 1, Cell{code, Attribute()});
    ++column_;
  }

  std::uint8_t Attribute() const {
    int foreground = foreground_ + (bold_ ? 8 : 0);
    int background = background_;
    if (reverse_) std::swap(foreground, background);
    return static_cast<std::uint8_t>(((background & 7) << 4) | (foreground & 15) |
                                     (blink_ ? 0x80 : 0));
  }

  // Reads ESC [ parameters final at bytes[start]; gives the index of the final byte.
  std::size_t Sequence(std::string_view bytes, std::size_t start) {
    std::size_t i = start + 1;
    if (i >= bytes.size()) throw ArtError("the file ends inside an escape sequence");
    if (bytes[i] != '[') return i;  // a lone ESC and the byte after it show nothing
    std::vector<long> parameters(1, -1);
    for (++i; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        long& p = parameters.back();
        p = (p < 0 ? 0 : p) * 10 + (c - '0');
        if (p > kLargestParameter) {
          throw ArtError("an escape sequence at byte " + std::to_string(start) +
                         " has a number over " + std::to_string(kLargestParameter));
        }
      } else if (c == ';') {
        parameters.push_back(-1);
        if (parameters.size() > 16) {
          throw ArtError("an escape sequence at byte " + std::to_string(start) +
                         " has too many numbers");
        }
      } else if (c >= 0x20 && c <= 0x3F) {
        continue;  // private markers and intermediates
      } else if (c >= 0x40 && c <= 0x7E) {
        Act(c, parameters);
        return i;
      } else {
        throw ArtError("a broken escape sequence at byte " + std::to_string(start));
      }
    }
    throw ArtError("the file ends inside an escape sequence");
  }

  static int Count(const std::vector<long>& p, std::size_t at = 0) {
    return at < p.size() && p[at] > 0 ? static_cast<int>(p[at]) : 1;
  }

  void Act(char final, const std::vector<long>& p) {
    switch (final) {
      case 'm':
        for (long code : p) Colour(code < 0 ? 0 : static_cast<int>(code));
        break;
      case 'H':
      case 'f':
        row_ = Count(p, 0) - 1;
        column_ = std::min(Count(p, 1), kColumns) - 1;
        break;
      case 'A':
        row_ = std::max(0, row_ - Count(p));
        break;
      case 'B':
        row_ += Count(p);
        break;
      case 'C':
        column_ = std::min(kColumns - 1, column_ + Count(p));
        break;
      case 'D':
        column_ = std::max(0, std::min(column_, kColumns - 1) - Count(p));
        break;
      case 'J':
        if (p[0] == 2) {
          screen_ = Screen();
          row_ = column_ = 0;
        }
        break;
      case 'K':
        for (int c = column_; c < kColumns && row_ < kRows; ++c) {
          screen_.SetCell(row_ + 1, c + 1, Cell{' ', Attribute()});
        }
        break;
      case 's':
        savedRow_ = row_;
        savedColumn_ = column_;
        break;
      case 'u':
        row_ = savedRow_;
        column_ = savedColumn_;
        break;
      default:
        break;  // modes and the like change nothing on a screen image
    }
  }

  void Colour(int code) {
    if (code == 0) {
      foreground_ = 7;
      background_ = 0;
      bold_ = blink_ = reverse_ = false;
    } else if (code == 1) {
      bold_ = true;
    } else if (code == 5 || code == 6) {
      blink_ = true;
    } else if (code == 7) {
      reverse_ = true;
    } else if (code == 22) {
      bold_ = false;
    } else if (code == 25) {
      blink_ = false;
    } else if (code == 27) {
      reverse_ = false;
    } else if (code >= 30 && code <= 37) {
      foreground_ = kPcColour[code - 30];
    } else if (code == 39) {
      foreground_ = 7;
    } else if (code >= 40 && code <= 47) {
      background_ = kPcColour[code - 40];
    } else if (code == 49) {
      background_ = 0;
    } else if (code >= 90 && code <= 97) {
      foreground_ = kPcColour[code - 90];
      bold_ = true;
    } else if (code >= 100 && code <= 107) {
      background_ = kPcColour[code - 100];
    }
  }

  Screen screen_;
  int row_ = 0;
  int column_ = 0;
  int savedRow_ = 0;
  int savedColumn_ = 0;
  int foreground_ = 7;
  int background_ = 0;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
};

}  // namespace

ArtKind ArtKindOfName(const std::string& name) {
  std::string extension = name.substr(
      name.find_last_of('.') == std::string::npos ? name.size() : name.find_last_of('.'));
  for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (extension == ".ANS") return ArtKind::kAnsi;
  if (extension == ".BIN") return ArtKind::kBin;
  return ArtKind::kText;
}

std::string_view WithoutSauce(std::string_view bytes) {
  constexpr std::size_t kSauce = 128;
  if (bytes.size() >= kSauce && bytes.substr(bytes.size() - kSauce, 7) == "SAUCE00") {
    const auto comments = static_cast<unsigned char>(bytes[bytes.size() - kSauce + 104]);
    std::size_t cut = bytes.size() - kSauce;
    const std::size_t block = 5 + 64 * static_cast<std::size_t>(comments);
    if (comments > 0 && cut >= block && bytes.substr(cut - block, 5) == "COMNT") cut -= block;
    bytes = bytes.substr(0, cut);
  }
  const std::size_t end = bytes.find('\x1a');  // the end-of-file mark before a SAUCE record
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

Screen ScreenFromAnsi(std::string_view bytes) { return AnsiPainter().Paint(WithoutSauce(bytes)); }

Screen ScreenFromBin(std::string_view bytes) {
  constexpr std::size_t kSauce = 128;
  if (bytes.size() > Screen::kMemoryBytes && bytes.size() >= kSauce &&
      bytes.substr(bytes.size() - kSauce, 7) == "SAUCE00") {
    bytes = bytes.substr(0, Screen::kMemoryBytes);
  }
  if (bytes.size() != Screen::kMemoryBytes) {
    throw ArtError("a BIN screen is 4000 bytes (80 x 25 cells); this one is " +
                   std::to_string(bytes.size()));
  }
  Screen screen;
  std::copy(bytes.begin(), bytes.end(), screen.memory().begin());
  return screen;
}

Screen ScreenFromText(std::string_view bytes, bool cp437) {
  std::vector<char32_t> characters;
  const bool utf8 = !cp437 && DecodeUtf8(bytes, characters);
  if (!utf8) characters.assign(bytes.begin(), bytes.end());  // code page 437 bytes
  Screen screen;
  int row = 0, column = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char32_t c = utf8 ? characters[i] : static_cast<unsigned char>(characters[i]);
    if (c == '\r') continue;
    if (c == '\n') {
      ++row;
      column = 0;
      continue;
    }
    const int width = c == '\t' ? 8 - column % 8 : 1;
    if (column + width > kColumns) {
      throw ArtError("line " + std::to_string(row + 1) + " is longer than 80 characters");
    }
    if (row >= kRows) throw ArtError("the text has more than 25 lines");
    std::uint8_t code;
    if (c == '\t') {
      code = ' ';
    } else if (!utf8) {
      code = static_cast<std::uint8_t>(c);
    } else if (auto mapped = UnicodeToCp437(c)) {
      code = *mapped;
    } else {
      throw ArtError("line " + std::to_string(row + 1) +
                     " holds a character code page 437 has no "
                     "glyph for (U+" +
                     [&] {
                       char hex[9];
                       std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
                       return std::string(hex);
                     }() +
                     ")");
    }
    for (int k = 0; k < width; ++k) screen.SetCell(row + 1, ++column, Cell{code, 0x07});
  }
  return screen;
}

Screen ScreenFromArt(std::string_view bytes, ArtKind kind) {
  switch (kind) {
    case ArtKind::kAnsi:
      return ScreenFromAnsi(bytes);
    case ArtKind::kBin:
      return ScreenFromBin(bytes);
    case ArtKind::kText:
      return ScreenFromText(bytes);
    case ArtKind::kCp437Text:
      return ScreenFromText(bytes, true);
  }
  return Screen();
}

std::string FullScreenImage(const Screen& screen) {
  std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
  image.append(screen.memory().begin(), screen.memory().end());
  return image;
}

}  // namespace hawklet
