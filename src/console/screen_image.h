// The screen image file: a 7-byte header (FD, the segment, then the offset into the cell
// memory and the payload's length, each two bytes low first) and the payload.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace hawklet {

constexpr std::size_t kScreenImageHeaderBytes = 7;

// The payload's length the header at the start of bytes announces (bytes holds the header).
std::size_t ScreenImagePayloadLength(std::string_view bytes);

// Copies the payload of the image in bytes into the screen's cell memory at its offset; what
// lies past the memory's end is dropped. False for bytes too short for the header or for the
// payload the header announces (the cells the payload reached are then already copied).
// The header's segment is not looked at: every image goes to the one screen there is.
bool PutScreenImage(std::string_view bytes, Screen& screen);

// The screen image file of a full screen: FD 00 B8 00 00 A0 0F and the 4000 cell bytes.
std::string FullScreenImage(const Screen& screen);

}  // namespace hawklet
