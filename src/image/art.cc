#include "image/art.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "console/pc_attribute.h"

namespace hawklet {
namespace {

constexpr int kRows = Screen::kRows;
constexpr int kColumns = Screen::kColumns;
constexpr long kLargestParameter = 9999;
constexpr std::size_t kMostParameters = 32;

// The SGR colour numbers read as the PC's.
constexpr const std::array<int, 8>& kPcColour = kPcSgrColour;

struct Rgb {
  int red, green, blue;
};

// The 16 colours of the PC's text screen, by attribute number.
constexpr std::array<Rgb, 16> kPcPalette = {{{0x00, 0x00, 0x00},
                                             {0x00, 0x00, 0xAA},
                                             {0x00, 0xAA, 0x00},
                                             {0x00, 0xAA, 0xAA},
                                             {0xAA, 0x00, 0x00},
                                             {0xAA, 0x00, 0xAA},
                                             {0xAA, 0x55, 0x00},
                                             {0xAA, 0xAA, 0xAA},
                                             {0x55, 0x55, 0x55},
                                             {0x55, 0x55, 0xFF},
                                             {0x55, 0xFF, 0x55},
                                             {0x55, 0xFF, 0xFF},
                                             {0xFF, 0x55, 0x55},
                                             {0xFF, 0x55, 0xFF},
                                             {0xFF, 0xFF, 0x55},
                                             {0xFF, 0xFF, 0xFF}}};

int NearestPcColour(Rgb colour) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = colour.red - kPcPalette[i].red;
    const long dg = colour.green - kPcPalette[i].green;
    const long db = colour.blue - kPcPalette[i].blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// A colour of the 256-colour palette as a PC colour: the first 16 are the terminal's own 16
// colours, then a 6 x 6 x 6 cube and 24 greys, each to the nearest PC colour.
int PcColourOfIndex(long index) {
  if (index < 8) return kPcColour[index];
  if (index < 16) return kPcColour[index - 8] + 8;
  if (index < 232) {
    constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
    const long cube = index - 16;
    return NearestPcColour({kLevel[cube / 36], kLevel[cube / 6 % 6], kLevel[cube % 6]});
  }
  const int grey = 8 + 10 * static_cast<int>(index - 232);
  return NearestPcColour({grey, grey, grey});
}

std::string Where(int row, int column) {
  return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
}

std::string CodePointName(char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
  return hex;
}

// What cannot be shown, named where the operator's editor shows it (both from 1).
[[noreturn]] void RefuseCharacter(int line, int column, char32_t c) {
  throw ArtError("line " + std::to_string(line) + ", column " + std::to_string(column) +
                 ": code page 437 has no glyph or look-alike for " + CodePointName(c) +
                 (c == '\t' ? " (a tab; write blanks)" : ""));
}

// A parameter of an escape sequence is a group: its colon-separated sub-parameters (38:5:196),
// -1 where left out.
using ParameterGroups = std::vector<std::vector<long>>;

// The parameters of the escape sequence at byte start, as they are read.
class SequenceParameters {
 public:
  explicit SequenceParameters(std::size_t start) : start_(start) {}

  const ParameterGroups& groups() const { return groups_; }

  void Digit(char c) {
    long& p = groups_.back().back();
    p = (p < 0 ? 0 : p) * 10 + (c - '0');
    if (p > kLargestParameter) {
      throw ArtError("an escape sequence at byte " + std::to_string(start_) +
                     " has a number over " + std::to_string(kLargestParameter));
    }
  }

  // A ';' starts the next parameter, a ':' the next sub-parameter of this one.
  void Separator(char c) {
    if (c == ';') {
      groups_.emplace_back(1, -1);
    } else {
      groups_.back().push_back(-1);
    }
    if (++numbers_ > kMostParameters) {
      throw ArtError("an escape sequence at byte " + std::to_string(start_) +
                     " has too many numbers");
    }
  }

 private:
  std::size_t start_;
  ParameterGroups groups_ = ParameterGroups(1, std::vector<long>(1, -1));
  std::size_t numbers_ = 1;
};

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
    int foreground = foreground_ | (bold_ ? 8 : 0);
    int background = background_;
    if (reverse_) std::swap(foreground, background);
    return PcAttribute(foreground, background, blink_);
  }

  // Reads ESC [ parameters final at bytes[start]; gives the index of the final byte.
  std::size_t Sequence(std::string_view bytes, std::size_t start) {
    std::size_t i = start + 1;
    if (i >= bytes.size()) throw ArtError("the file ends inside an escape sequence");
    if (bytes[i] != '[') return i;  // a lone ESC and the byte after it show nothing
    SequenceParameters parameters(start);
    for (++i; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        parameters.Digit(c);
      } else if (c == ';' || c == ':') {
        parameters.Separator(c);
      } else if (c >= 0x20 && c <= 0x3F) {
        continue;  // private markers and intermediates
      } else if (c >= 0x40 && c <= 0x7E) {
        Final(c, parameters.groups());
        return i;
      } else {
        throw ArtError("a broken escape sequence at byte " + std::to_string(start));
      }
    }
    throw ArtError("the file ends inside an escape sequence");
  }

  // What a sequence's final byte does with its parameters.
  void Final(char final, const ParameterGroups& groups) {
    if (final == 'm') {
      Sgr(groups);
      return;
    }
    std::vector<long> p;
    for (const auto& group : groups) p.push_back(group.front());
    Act(final, p);
  }

  static int Count(const std::vector<long>& p, std::size_t at = 0) {
    return at < p.size() && p[at] > 0 ? static_cast<int>(p[at]) : 1;
  }

  void Act(char final, const std::vector<long>& p) {
    switch (final) {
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

  // An extended colour from its words after 38, 48 or 58: 5 and an index of the 256-colour
  // palette, or 2 and red, green, blue. Gives the PC colour, or -1 when the words say none.
  static int ExtendedColour(const std::vector<long>& words) {
    if (words.size() >= 2 && words[0] == 5) {
      return words[1] >= 0 && words[1] <= 255 ? PcColourOfIndex(words[1]) : -1;
    }
    if (words.size() >= 4 && words[0] == 2) {
      const std::size_t first = words.size() - 3;  // 38:2:SPACE:r:g:b names a colour space
      for (std::size_t k = first; k < words.size(); ++k) {
        if (words[k] < 0 || words[k] > 255) return -1;
      }
      return NearestPcColour({static_cast<int>(words[first]), static_cast<int>(words[first + 1]),
                              static_cast<int>(words[first + 2])});
    }
    return -1;
  }

  // The words of the extended colour whose code is groups[k]: its sub-parameters (38:5:n), or
  // else the parameters after it (38;5;n), which k is moved past, so none of them is read as
  // a code of its own.
  static std::vector<long> ColourWords(const ParameterGroups& groups, std::size_t& k) {
    const std::vector<long>& group = groups[k];
    std::vector<long> words(group.begin() + 1, group.end());
    if (group.size() == 1 && k + 1 < groups.size()) {
      const long mode = groups[k + 1][0];
      const std::size_t take = mode == 5 ? 2 : mode == 2 ? 4 : 0;
      for (std::size_t n = 0; n < take && k + 1 < groups.size(); ++n) {
        words.push_back(groups[++k][0]);
      }
    }
    return words;
  }

  void Sgr(const ParameterGroups& groups) {
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const std::vector<long>& group = groups[k];
      const int code = group[0] < 0 ? 0 : static_cast<int>(group[0]);
      if (code != 38 && code != 48 && code != 58) {
        Colour(code);
        continue;
      }
      const int colour = ExtendedColour(ColourWords(groups, k));
      if (colour < 0) continue;
      if (code == 38) foreground_ = colour;
      if (code == 48) background_ = colour & 7;  // bit 3 of a background is the blink bit
      // 58, the underline colour, has no place in a cell.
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
      foreground_ = kPcColour[code - 90] + 8;
    } else if (code >= 100 && code <= 107) {
      background_ = kPcColour[code - 100];
    }
  }

  Screen screen_;
  int row_ = 0;
  int column_ = 0;
  int savedRow_ = 0;
  int savedColumn_ = 0;
  int foreground_ = 7;  // 0-15: 256-colour, true-colour and 90-97 can be bright without bold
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

std::optional<std::uint8_t> ArtCharacterToCp437(char32_t c) {
  if (auto own = UnicodeToCp437(c)) return own;
  switch (c) {
    case 0x2010:  // hyphen, non-breaking hyphen, figure dash, en dash, em dash, bar, minus
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
      return '-';
    case 0x2018:  // single quotes, curly, low and reversed, and the prime
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
      return '\'';
    case 0x201C:  // double quotes, curly, low and reversed, and the double prime
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
      return '"';
    case 0x2039:
      return '<';
    case 0x203A:
      return '>';
    case 0x2026:  // the ellipsis: one full stop, so the line keeps its length
      return '.';
    case 0x2023:  // bullets
    case 0x2043:
    case 0x25E6:
      return 0x07;
    case 0x2000:  // the typographic spaces, narrow no-break space included
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x202F:
    case 0x205F:
      return ' ';
    default:
      return std::nullopt;
  }
}

Screen ScreenFromText(std::string_view bytes, bool cp437) {
  std::vector<char32_t> characters;
  const bool utf8 = !cp437 && DecodeUtf8(bytes, characters);
  if (!utf8) characters.assign(bytes.begin(), bytes.end());  // code page 437 bytes
  std::size_t first = 0;
  if (utf8 && !characters.empty() && characters[0] == 0xFEFF) first = 1;  // a byte order mark
  Screen screen;
  int row = 0, column = 0, character = 0;  // character: in the line, as an editor counts
  for (std::size_t i = first; i < characters.size(); ++i) {
    char32_t c = utf8 ? characters[i] : static_cast<unsigned char>(characters[i]);
    if (c == '\r') continue;
    if (c == '\n') {
      ++row;
      column = character = 0;
      continue;
    }
    ++character;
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
    } else if (auto mapped = ArtCharacterToCp437(c)) {
      code = *mapped;
    } else {
      RefuseCharacter(row + 1, character, c);
    }
    for (int k = 0; k < width; ++k) screen.SetCell(row + 1, ++column, Cell{code, 0x07});
  }
  return screen;
}

namespace {

// One line of a legend text file, numbered from 1.
struct SourceLine {
  int number;
  std::string text;
};

// A legend line: its key and the attribute the key stands for.
std::pair<unsigned char, std::uint8_t> ReadLegend(const SourceLine& line) {
  std::istringstream fields(line.text.substr(7));
  std::string key, word;
  int foreground = -1, background = -1;
  bool good = static_cast<bool>(fields >> key >> foreground >> background) && key.size() == 1 &&
              foreground >= 0 && foreground <= 15 && background >= 0 && background <= 7;
  bool blink = false;
  if (good && fields >> word) {
    blink = word == "blink";
    good = blink && !(fields >> word);
  }
  if (!good) {
    throw ArtError("line " + std::to_string(line.number) +
                   ": a legend is: legend KEY FOREGROUND (0-15) BACKGROUND (0-7) [blink]");
  }
  return {static_cast<unsigned char>(key[0]), PcAttribute(foreground, background, blink)};
}

// A legend text file's parts: the attribute each key stands for (-1 for none), and the lines
// of the picture and of the colours.
struct LegendSource {
  std::array<int, 256> legend;
  std::vector<SourceLine> picture, colours;
};

LegendSource ReadLegendSource(std::string_view bytes) {
  LegendSource source;
  source.legend.fill(-1);
  std::vector<SourceLine>* section = nullptr;
  int number = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    SourceLine line{++number, std::string(bytes.substr(at, end - at))};
    at = end + 1;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    if (line.text.rfind("#", 0) == 0) continue;
    if (line.text.rfind("legend ", 0) == 0) {
      const auto [key, attribute] = ReadLegend(line);
      source.legend[key] = attribute;
    } else if (line.text == "picture") {
      section = &source.picture;
    } else if (line.text == "colours") {
      section = &source.colours;
    } else if (section != nullptr) {
      section->push_back(std::move(line));
    } else if (!line.text.empty()) {
      throw ArtError("line " + std::to_string(line.number) +
                     ": before the picture or the colours only legend lines and comments go");
    }
  }
  return source;
}

[[noreturn]] void RefuseKey(int line, int column, unsigned char key) {
  throw ArtError(
      "line " + std::to_string(line) + ", column " + std::to_string(column) +
      ": no legend line for the key " +
      (key >= 0x21 && key < 0x7F ? std::string(1, static_cast<char>(key)) : CodePointName(key)));
}

// One row of the screen from its picture line and its colours line; a row either lacks is
// blank, and takes the key n.
void PaintLegendRow(Screen& screen, int row, const SourceLine* art, const SourceLine* keys,
                    const std::array<int, 256>& legend) {
  std::vector<char32_t> glyphs;
  if (art != nullptr && !DecodeUtf8(art->text, glyphs)) {
    throw ArtError("line " + std::to_string(art->number) + " is not UTF-8");
  }
  if (glyphs.size() > std::size_t{kColumns}) {
    throw ArtError("line " + std::to_string(art->number) + " is longer than 80 characters");
  }
  if (keys != nullptr && keys->text.size() > std::size_t{kColumns}) {
    throw ArtError("line " + std::to_string(keys->number) + " has more than 80 keys");
  }
  const std::size_t keyCount = keys != nullptr ? keys->text.size() : 0;
  for (int column = 0; column < kColumns; ++column) {
    const char32_t glyph = column < static_cast<int>(glyphs.size()) ? glyphs[column] : U' ';
    const auto code = ArtCharacterToCp437(glyph);
    if (!code) RefuseCharacter(art->number, column + 1, glyph);
    const unsigned char key = column < static_cast<int>(keyCount) ? keys->text[column] : 'n';
    if (legend[key] < 0) RefuseKey(keys->number, column + 1, key);
    screen.SetCell(row + 1, column + 1, Cell{*code, static_cast<std::uint8_t>(legend[key])});
  }
}

// The row-th line of lines, or null past their end.
const SourceLine* LineOfRow(const std::vector<SourceLine>& lines, int row) {
  return row < static_cast<int>(lines.size()) ? &lines[row] : nullptr;
}

}  // namespace

Screen ScreenFromLegend(std::string_view bytes) {
  const LegendSource source = ReadLegendSource(bytes);
  if (source.legend['n'] < 0) throw ArtError("the legend needs the key n, the colours of a blank");
  if (source.picture.size() > std::size_t{kRows} || source.colours.size() > std::size_t{kRows}) {
    throw ArtError("the picture or the colours have more than 25 rows");
  }
  Screen screen;
  for (int row = 0; row < kRows; ++row) {
    PaintLegendRow(screen, row, LineOfRow(source.picture, row), LineOfRow(source.colours, row),
                   source.legend);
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
    case ArtKind::kLegend:
      return ScreenFromLegend(bytes);
  }
  return Screen();
}

}  // namespace hawklet
