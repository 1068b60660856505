// Reads every field of arbitrary setup file bytes, with end tests between, until error 62.
#include <cstdint>

#include "base/errors.h"
#include "fuzz/memory_file.h"
#include "setup/setup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hawklet::fuzz::MemoryFile file;
  const std::string& name = file.Hold(data, size);
  hawklet::SetupFileReader reader(name);
  size_t fieldBytes = 0;
  for (int fields = 0;; ++fields) {
    const bool atEnd = reader.AtEnd();
    try {
      const std::string field = reader.ReadField();
      if (atEnd) __builtin_trap();  // a field read where the end test said there was none
      fieldBytes += field.size();
      if (fieldBytes > size) __builtin_trap();  // fields only ever take bytes of the file
      if (field.find('\0') != std::string::npos || field.find('\x1a') != std::string::npos) {
        __builtin_trap();
      }
    } catch (const hawklet::Error& error) {
      // 62 also where only blanks are left: they are bytes for the end test, not a field.
      // 64 only for a value longer than the reader delivers.
      if (error.number() == hawklet::kBadFileName &&
          size > hawklet::SetupFileReader::kLongestValue) {
        return 0;
      }
      if (error.number() != hawklet::kInputPastEndOfFile) __builtin_trap();
      return 0;
    }
    if (fields > static_cast<int>(size) + 1) __builtin_trap();  // every read moves on
  }
}
