// Turns the bytes a terminal sends for keys into the program's key codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "console/cp437.h"

namespace hawklet {

// Fed one byte at a time; told when no byte came within kSequenceWait while a sequence
// (or a lone Esc) was half read. Escape sequences of cursor, function and Alt keys give 0;
// a UTF-8 character gives its code page 437 code or nothing; no byte of a sequence ever comes
// out as typed text.
class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kSequenceWait{50};

  std::optional<int> Feed(std::uint8_t byte);
  std::optional<int> TimedOut();
  // True while a sequence is half read, so the caller waits only kSequenceWait for more.
  bool Waiting() const { return state_ != State::kGround; }

 private:
  // kAltEscape: after Esc Esc (Alt with Esc, or Alt with a cursor key when a sequence follows).
  enum class State { kGround, kEscape, kAltEscape, kCsi, kCsiLinuxFunction, kSs3, kUtf8, kAltUtf8 };

  std::optional<int> Ground(std::uint8_t byte);
  std::optional<int> Utf8Continuation(std::uint8_t byte, bool afterAlt);
  std::optional<int> Refused() const;  // a whole sequence's key, unless it came out already

  State state_ = State::kGround;
  int csiLength_ = 0;
  bool sequenceRefused_ = false;  // the sequence's key already came out at Esc Esc
  Utf8Decoder utf8_;
};

}  // namespace hawklet
