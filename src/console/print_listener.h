// What printing does, character by character, for a display that writes it as a transcript.
#pragma once

#include <cstdint>

namespace hawklet {

class PrintListener {
 public:
  virtual ~PrintListener() = default;
  virtual void Shown(std::uint8_t code) = 0;  // a character put in a cell
  virtual void LineEnded() = 0;               // a line end printed
  virtual void RowChanged() = 0;              // the cursor moved to another row
};

}  // namespace hawklet
