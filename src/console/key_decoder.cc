#include "console/key_decoder.h"

#include "console/cp437.h"
#include "console/keys.h"

namespace hawklet {
namespace {

bool IsCsiParameter(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

std::optional<int> KeyDecoder::Ground(std::uint8_t byte) {
  if (byte == key::kEsc) {
    state_ = State::kEscape;
    return std::nullopt;
  }
  if (byte == 0x7F || byte == 0x08) return 8;  // Backspace, as DEL or BS
  if (byte < 0x80) return byte;
  if (!utf8_.Start(byte)) return std::nullopt;  // a stray byte is no key
  state_ = State::kUtf8;
  return std::nullopt;
}

std::optional<int> KeyDecoder::Utf8Continuation(std::uint8_t byte, bool afterAlt) {
  const Utf8Decoder::Step step = utf8_.Take(byte);
  if (step == Utf8Decoder::Step::kBroken) {
    // A broken character is dropped; the byte that broke it starts afresh.
    state_ = State::kGround;
    return Ground(byte);
  }
  if (step == Utf8Decoder::Step::kMore) return std::nullopt;
  state_ = State::kGround;
  if (afterAlt) return key::kExtended;
  if (auto code = UnicodeToCp437(utf8_.codePoint())) return *code;
  return std::nullopt;
}

std::optional<int> KeyDecoder::Refused() const {
  if (sequenceRefused_) return std::nullopt;
  return key::kExtended;
}

std::optional<int> KeyDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kGround:
      return Ground(byte);
    case State::kEscape:
      sequenceRefused_ = false;
      if (byte == '[') {
        state_ = State::kCsi;
        csiLength_ = 0;
        return std::nullopt;
      }
      if (byte == 'O') {
        state_ = State::kSs3;
        csiLength_ = 0;
        return std::nullopt;
      }
      // Esc Esc is Alt with Esc, one refused key; several terminals send Alt with a cursor
      // key as Esc and the key's sequence, which must then be swallowed without a second key.
      if (byte == key::kEsc) {
        state_ = State::kAltEscape;
        return key::kExtended;
      }
      // Alt held with a key: the key itself is not delivered.
      if (utf8_.Start(byte)) {
        state_ = State::kAltUtf8;
        return std::nullopt;
      }
      state_ = State::kGround;
      return key::kExtended;
    case State::kAltEscape:
      if (byte == '[' || byte == 'O') {
        state_ = byte == '[' ? State::kCsi : State::kSs3;
        csiLength_ = 0;
        sequenceRefused_ = true;
        return std::nullopt;
      }
      state_ = State::kGround;
      return Ground(byte);
    case State::kCsi:
      // The Linux console's F1-F5 are ESC [ [ and a letter.
      if (csiLength_ == 0 && byte == '[') {
        state_ = State::kCsiLinuxFunction;
        return std::nullopt;
      }
      [[fallthrough]];
    case State::kSs3:
      // However long, a sequence is swallowed whole up to its final byte.
      if (IsCsiParameter(byte)) {
        ++csiLength_;
        return std::nullopt;
      }
      state_ = State::kGround;
      if (IsFinal(byte)) return Refused();
      // A broken sequence is dropped; a control byte that broke it counts.
      return byte < 0x20 ? Ground(byte) : std::nullopt;
    case State::kCsiLinuxFunction:
      state_ = State::kGround;
      return Refused();
    case State::kUtf8:
      return Utf8Continuation(byte, false);
    case State::kAltUtf8:
      return Utf8Continuation(byte, true);
  }
  return std::nullopt;
}

std::optional<int> KeyDecoder::TimedOut() {
  const State was = state_;
  state_ = State::kGround;
  if (was == State::kEscape) return key::kEsc;  // Esc alone
  return std::nullopt;                          // half a sequence or character: nothing
}

}  // namespace hawklet
