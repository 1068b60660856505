// Reads arbitrary bytes as a 7z's headers: never a read outside the file nor an allocation the
// bytes cannot back, and a list only when the headers parsed to their end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "batch/members.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hawklet::fuzz::MemoryFile file;
  const int fd = open(file.Hold(data, size).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) __builtin_trap();
  const std::optional<hawklet::batch::Members> members = hawklet::batch::Read7zHeaders(fd);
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
