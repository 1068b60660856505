// Reads every field of arbitrary setup file bytes, with end tests between, until error 62.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "setup/setup_file.h"

namespace {

// Whether some field could hold more than the reader delivers, judged from the bytes alone: byte
// 0 is dropped and Ctrl-Z ends the file; a quoted value is a stretch after a double quote up to
// the next, a bare one a stretch without a comma or a CR that ends it (a CR straight after a
// line feed does not). Either stretch must hold more bytes than the longest value.
bool HasLongerField(const uint8_t* data, size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size && data[i] != 0x1a; ++i) {
    if (data[i] != 0) bytes += static_cast<char>(data[i]);
  }
  bool afterQuote = false;
  size_t quoted = 0;
  size_t bare = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    if (byte == '"') afterQuote = true;
    quoted = byte == '"' || !afterQuote ? 0 : quoted + 1;
    const bool endsBare = byte == ',' || (byte == '\r' && (i == 0 || bytes[i - 1] != '\n'));
    bare = endsBare ? 0 : bare + 1;
    if (quoted > hawklet::SetupFileReader::kLongestValue ||
        bare > hawklet::SetupFileReader::kLongestValue) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  hawklet::SetupFileReader reader(bytes, "HAWKLET.CFG");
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
      if (error.number() == hawklet::kBadFileName && HasLongerField(data, size)) return 0;
      if (error.number() != hawklet::kInputPastEndOfFile) __builtin_trap();
      return 0;
    }
    if (fields > static_cast<int>(size) + 1) __builtin_trap();  // every read moves on
  }
}
