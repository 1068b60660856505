/*
 * Feeds terminal input to the key decoder byte by byte and compares the key codes that come out. A
 * byte may finish a key, or give nothing while a sequence is still open; a timeout closes an open
 * sequence, which tells a lone Esc from the start of an arrow key. Scripts run through one helper,
 * and a separate test follows the waiting state.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"

namespace hawklet {
namespace {

// "\xfe", never sent by a terminal, stands for "no byte came in time".
std::vector<int> Decode(const std::string& script) {
  KeyDecoder decoder;
  std::vector<int> keys;
  // The unsigned type matters: as a signed char, 0xFE would be negative and never match the
  // timeout marker.
  for (unsigned char byte : script) {
    auto key = byte == 0xFE ? decoder.TimedOut() : decoder.Feed(byte);
    // This tests whether a key is present, not its value: an extended key is 0 and must still be
    // recorded.
    if (key) keys.push_back(*key);
  }
  return keys;
}

TEST(KeyDecoder, MapsTerminalBytesToKeyCodes) {
  // An interrupted sequence is dropped, but the byte that broke it still counts: "\x1b[1\r" gives
  // Enter alone. After a timeout the decoder starts afresh, so the "[A" that follows is two
  // ordinary keys.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"letters", "aZ5", {'a', 'Z', '5'}},
      {"enter, tab, ctrl+a", "\r\t\x01", {key::kEnter, 9, 1}},
      {"DEL and BS are Backspace", "\x7f\x08", {key::kBackspace, key::kBackspace}},
      {"Esc alone after the wait", "\x1b\xfe", {key::kEsc}},
      {"Esc, wait, then a letter", "\x1b\xfeq", {key::kEsc, 'q'}},
      {"arrow, CSI form", "\x1b[Ab", {key::kExtended, 'b'}},
      {"arrow, SS3 form", "\x1bOD", {key::kExtended}},
      {"F1 SS3", "\x1bOP", {key::kExtended}},
      {"ctrl+right with modifiers", "\x1b[1;5C", {key::kExtended}},
      {"F5 with a tilde", "\x1b[15~", {key::kExtended}},
      {"shift+tab", "\x1b[Z", {key::kExtended}},
      {"Linux console F1", "\x1b[[A", {key::kExtended}},
      {"alt+letter", "\x1bx", {key::kExtended}},
      {"alt+UTF-8 letter", "\x1b\xc3\xa9", {key::kExtended}},
      {"alt+up as Esc Esc [ A is one refused key", "\x1b\x1b[Ab", {key::kExtended, 'b'}},
      {"alt+up in the SS3 form", "\x1b\x1bOA", {key::kExtended}},
      {"alt+up with parameters", "\x1b\x1b[1;3A", {key::kExtended}},
      {"alt with a Linux console F1", "\x1b\x1b[[A", {key::kExtended}},
      {"alt+esc, then a letter", "\x1b\x1bx", {key::kExtended, 'x'}},
      {"alt+esc alone after the wait", "\x1b\x1b\xfe[A", {key::kExtended, '[', 'A'}},
      {"alt+esc, then Esc alone", "\x1b\x1b\x1b\xfe", {key::kExtended, key::kEsc}},
      {"after alt+up the next arrow counts again",
       "\x1b\x1b[A\x1b[B",
       {key::kExtended, key::kExtended}},
      {"UTF-8 e acute is 130", "\xc3\xa9", {130}},
      {"UTF-8 box corner", "\xe2\x95\x94", {201}},
      {"UTF-8 without a code page glyph", "\xe2\x82\xac", {}},
      {"an unfinished sequence gives nothing", "\x1b[1;5\xfe", {}},
      {"a sequence cut by the wait", "\x1b[1;\xfex", {'x'}},
      {"a sequence broken by a control byte", "\x1b[1\r", {key::kEnter}},
      {"a broken UTF-8 character",
       "\xc3"
       "a",
       {'a'}},
      {"a stray continuation byte", "\xa9z", {'z'}},
      {"a long sequence is swallowed whole",
       "\x1b[" + std::string(40, '1') + "Ab",
       {key::kExtended, 'b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

// Waiting turns true with the Esc, stays true through '[' and ends with the final 'B', which
// delivers the key. The wait length is checked at compile time.
TEST(KeyDecoder, WaitsOnlyInsideASequence) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.Waiting());
  decoder.Feed(0x1b);
  EXPECT_TRUE(decoder.Waiting());
  decoder.Feed('[');
  EXPECT_TRUE(decoder.Waiting());
  EXPECT_EQ(decoder.Feed('B'), 0);
  EXPECT_FALSE(decoder.Waiting());
  static_assert(KeyDecoder::kSequenceWait == std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace hawklet
