/*
 * Moves screen images into and out of the cell memory, clipping a loaded payload to the room
 * there.
 */
#include "console/screen_image.h"

#include <algorithm>
#include <cstdint>

namespace hawklet {

namespace {

std::size_t TwoBytesAt(std::string_view bytes, std::size_t at) {
  // Without the casts, a byte such as A0 would sign-extend where char is signed.
  return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

}  // namespace

std::size_t ScreenImagePayloadLength(std::string_view bytes) { return TwoBytesAt(bytes, 5); }

bool PutScreenImage(std::string_view bytes, Screen& screen) {
  if (bytes.size() < kScreenImageHeaderBytes) return false;
  const std::size_t offset = TwoBytesAt(bytes, 3);
  const std::size_t length = ScreenImagePayloadLength(bytes);
  const std::string_view payload = bytes.substr(kScreenImageHeaderBytes);

  auto& memory = screen.memory();
  // Past the end, the unsigned subtraction would wrap; offset 3990 with length 20 copies at most
  // 10 bytes.
  if (offset < memory.size()) {
    const std::size_t fits = std::min(length, memory.size() - offset);
    const std::size_t copied = std::min(fits, payload.size());
    std::copy_n(payload.begin(), copied, memory.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return payload.size() >= length;
}

std::string FullScreenImage(const Screen& screen) {
  // Listed by character because a plain literal would end at its first zero byte.
  std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
  image.append(screen.memory().begin(), screen.memory().end());
  return image;
}

}  // namespace hawklet
