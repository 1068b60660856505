// The PC text attribute: a cell's colours in one byte, and the terminal's colour order.
#pragma once

#include <array>
#include <cstdint>

namespace hawklet {

// background * 16 + foreground, plus 128 for blink: foreground 0-15, background 0-7.
constexpr std::uint8_t PcAttribute(int foreground, int background, bool blink) {
  return static_cast<std::uint8_t>((background & 7) * 16 + (foreground & 15) + (blink ? 128 : 0));
}
constexpr int PcForeground(std::uint8_t attribute) { return attribute & 0x0F; }
constexpr int PcBackground(std::uint8_t attribute) { return (attribute >> 4) & 7; }

// The PC numbers its eight colours blue 1, red 4; the terminal's (SGR) order is red 1, blue 4.
// The swap is its own inverse: kPcSgrColour[pc] is the SGR colour and kPcSgrColour[sgr] the PC's.
inline constexpr std::array<int, 8> kPcSgrColour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace hawklet
