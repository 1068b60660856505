// Reads arbitrary bytes as a 7z's headers: never a read outside the file nor an allocation the
// bytes cannot back, and a list only when the headers parsed to their end.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "archive/members.h"
#include "fuzz/memory_file.h"

namespace {

std::uint64_t Little(const std::vector<uint8_t>& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

void PutCrc(std::vector<uint8_t>& bytes, std::size_t at, std::size_t from, std::size_t count) {
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, bytes.data() + from, static_cast<uInt>(count)));
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

// The two CRCs of the start header made right, where the header it names is in the input:
// otherwise nearly every change the fuzzer makes stops at them.
void MendCrcs(std::vector<uint8_t>& bytes) {
  if (bytes.size() < 32) return;
  const std::uint64_t offset = Little(bytes, 12, 8);
  const std::uint64_t size = Little(bytes, 20, 8);
  const std::uint64_t room = bytes.size() - 32;
  if (offset <= room && size <= room - offset) PutCrc(bytes, 28, 32 + offset, size);
  PutCrc(bytes, 8, 12, 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hawklet::fuzz::MemoryFile file;
  std::vector<uint8_t> bytes(data, data + size);
  MendCrcs(bytes);
  const int fd = open(file.Hold(bytes.data(), bytes.size()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) __builtin_trap();
  const std::optional<hawklet::archive::Members> members = hawklet::archive::Read7zHeaders(fd);
  close(fd);
  if (!members) return 0;  // left to 7zz
  if (members->readable != members->problem.empty()) __builtin_trap();
  if (!members->readable && !members->members.empty()) __builtin_trap();
  for (const auto& member : members->members) {
    if (member.path.empty()) __builtin_trap();
    if (member.directory && (member.size != 0 || member.crc != 0)) __builtin_trap();
  }
  return 0;
}
