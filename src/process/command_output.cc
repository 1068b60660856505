/*
 * Turns a command's raw bytes into console output: Print drops escape sequences and assembles
 * UTF-8, and Character acts on each resulting code point. The parsing state is kept in members, so
 * a sequence may be split between two calls.
 */
#include "process/command_output.h"

#include "console/cp437.h"

namespace hawklet {

void CommandOutputPrinter::Character(char32_t cp) {
  // A carriage return waits for the next character: "\r\n" is one line end, while in "50%\r60%"
  // the 6 moves the cursor to column 1 first.
  if (carriageReturn_ && cp != '\n') console_.MoveCursor(console_.cursorRow(), 1);
  carriageReturn_ = false;
  switch (cp) {
    case '\r':
      carriageReturn_ = true;
      return;
    case '\n':
      console_.LineEnd();
      return;
    case '\t':
    case '\a':
      console_.PrintText(std::string(1, static_cast<char>(cp)));
      return;
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) return;
  const auto code = UnicodeToCp437(cp);
  console_.PrintText(std::string(1, static_cast<char>(code ? *code : '?')));
}

void CommandOutputPrinter::Print(std::string_view bytes) {
  for (const char signedByte : bytes) {
    const auto byte = static_cast<unsigned char>(signedByte);
    if (inCsi_) {
      // Bytes outside this range end the sequence and are swallowed with it, as the m of ESC[31m.
      inCsi_ = byte >= 0x20 && byte <= 0x3F;
      continue;
    }
    if (inEscape_) {
      inEscape_ = false;
      inCsi_ = byte == '[';
      continue;
    }
    if (utf8_.Pending()) {
      const Utf8Decoder::Step step = utf8_.Take(byte);
      if (step == Utf8Decoder::Step::kDone) Character(utf8_.codePoint());
      if (step != Utf8Decoder::Step::kBroken) continue;
      // A broken character is dropped; the byte that broke it starts afresh.
    }
    if (byte == 0x1B) {
      inEscape_ = true;
    } else if (byte < 0x80) {
      Character(byte);
    } else if (!utf8_.Start(byte)) {
      Character('?');
    }
  }
}

}  // namespace hawklet
