// Crc16 until members.cc brings it; the build leaves this file out once members.cc is there.
#include "batch/members.h"

namespace hawklet::batch {

std::uint16_t Crc16(std::string_view bytes, std::uint16_t crc) {
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

}  // namespace hawklet::batch
