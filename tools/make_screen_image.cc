// Turns a picture source (see assets/hawklet_banner.txt) into a full-screen image file:
// the 7-byte header FD 00 B8 00 00 A0 0F and 2000 cells of character and attribute.
//   make_screen_image SOURCE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/screen.h"

namespace {

// Returns 1 so that main can report a problem and leave with a failing exit status in one
// statement.
int Fail(const std::string& message) {
  std::cerr << "make_screen_image: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: make_screen_image SOURCE OUTPUT");
  std::ifstream in(argv[1]);
  if (!in) return Fail(std::string("cannot read ") + argv[1]);

  std::map<char, std::uint8_t> legend;
  std::vector<std::string> picture, colours;
  // Stays null until a heading line is met; other lines before that are dropped.
  std::vector<std::string>* section = nullptr;
  for (std::string line; std::getline(in, line);) {
    // These tests run before the section test, so they also apply inside a section: a picture row
    // starting with # is skipped, and one starting with "legend " is parsed as a legend entry.
    if (line.rfind("#", 0) == 0) continue;
    if (line.rfind("legend ", 0) == 0) {
      std::istringstream fields(line.substr(7));
      char key;
      int fg, bg;
      std::string blink;
      if (!(fields >> key >> fg >> bg) || fg < 0 || fg > 15 || bg < 0 || bg > 7) {
        return Fail("bad legend line: " + line);
      }
      fields >> blink;
      // Background sits in bits 4 to 6 and blink in bit 7, hence the limit of 7 above. For
      // example, 14 on 1 with blink gives 16 + 14 + 128 = 158.
      legend[key] = static_cast<std::uint8_t>(bg * 16 + fg + (blink == "blink" ? 128 : 0));
    } else if (line == "picture") {
      section = &picture;
    } else if (line == "colours") {
      section = &colours;
    } else if (section != nullptr) {
      section->push_back(line);
    }
  }
  if (!legend.count('n')) return Fail("the legend needs the key n");
  if (picture.size() > 25 || colours.size() > 25) return Fail("more than 25 rows");

  // Built from a character list because a plain string literal would end at the first zero byte.
  // The last two bytes, low byte first, are 0x0FA0 = 4000, two for each of the 2000 cells.
  std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
  for (int row = 0; row < hawklet::Screen::kRows; ++row) {
    std::vector<char32_t> glyphs;
    if (row < static_cast<int>(picture.size()) && !hawklet::DecodeUtf8(picture[row], glyphs)) {
      return Fail("row " + std::to_string(row + 1) + " is not UTF-8");
    }
    if (glyphs.size() > 80) return Fail("row " + std::to_string(row + 1) + " is over 80 wide");
    const std::string keys = row < static_cast<int>(colours.size()) ? colours[row] : "";
    for (int column = 0; column < hawklet::Screen::kColumns; ++column) {
      const char32_t glyph = column < static_cast<int>(glyphs.size()) ? glyphs[column] : U' ';
      const auto code = hawklet::UnicodeToCp437(glyph);
      if (!code)
        return Fail("row " + std::to_string(row + 1) + " has a glyph outside code page 437");
      // Short or absent colour rows fall back to n, as short picture rows fall back to spaces.
      const char key = column < static_cast<int>(keys.size()) ? keys[column] : 'n';
      if (!legend.count(key)) return Fail(std::string("no legend for key ") + key);
      image += static_cast<char>(*code);
      image += static_cast<char>(legend[key]);
    }
  }
  // Opened only once every cell has passed, so a bad source leaves an existing output file
  // untouched.
  std::ofstream out(argv[2], std::ios::binary);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  if (!out) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
