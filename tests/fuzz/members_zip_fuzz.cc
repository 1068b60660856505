// Reads arbitrary bytes as a zip's central directory: never a read outside the file, and a
// list only when every entry and its local header are whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "archive/members.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hawklet::fuzz::MemoryFile file;
  const int fd = open(file.Hold(data, size).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) __builtin_trap();
  const hawklet::archive::Members members = hawklet::archive::ReadZipMembers(fd);
  close(fd);
  if (members.readable != members.problem.empty()) __builtin_trap();
  if (!members.readable && !members.members.empty()) __builtin_trap();
  // Each entry takes 46 bytes of the central directory and a local header of 30 of its own:
  // no two members share their bytes.
  if (members.members.size() * (46 + 30) > size) __builtin_trap();
  for (const auto& member : members.members) {
    if (member.path.size() > size || member.deleteName.size() > size) __builtin_trap();
    if (!member.deleteName.empty() && member.deleteName == member.path) __builtin_trap();
  }
  return 0;
}
