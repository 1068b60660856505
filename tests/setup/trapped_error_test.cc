/*
 * Checks row by row whether TrappedErrorMessage gives a message for a trapped error and, if so,
 * its column and text.
 */
#include "setup/trapped_error.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace hawklet {
namespace {

TEST(TrappedErrorMessage, ChosenByStretchFileAndNumber) {
  struct Case {
    TrappedStretch stretch;
    // The extension that the not-found text puts after the dot, as DEL in HAWKLET.DEL; empty for
    // the rename rows.
    const char* file;
    std::uint16_t number;
    int column;  // 0: no message
    const char* text;
  };
  // Number 53 stands under both stretches with different texts, so the number alone does not pick
  // the message.
  const Case cases[] = {
      {TrappedStretch::kSetupFiles, "DEL", 53, 17, "HAWKLET.DEL not found.  Create and try again."},
      {TrappedStretch::kSetupFiles, "CFG", 53, 17, "HAWKLET.CFG not found.  Create and try again."},
      {TrappedStretch::kSetupFiles, "LST", 57, 14,
       "Experienced I/O error.  Re-create file AND try again."},
      {TrappedStretch::kSetupFiles, "LST", 62, 0, ""},
      {TrappedStretch::kSetupFiles, "CFG", 75, 0, ""},
      {TrappedStretch::kMasterAdRename, "", 53, 17,
       "Unable to find master ad file.  Create and try again."},
      {TrappedStretch::kMasterAdRename, "", 58, 0, ""},
      {TrappedStretch::kMasterAdRename, "", 57, 0, ""},  // the I/O message is the files' alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.number));
    const auto message = TrappedErrorMessage(c.stretch, c.file, c.number);
    if (c.column == 0) {
      EXPECT_FALSE(message.has_value());
    } else {
      // Fatal because the lines below dereference the optional: an empty one ends the test here,
      // and later rows do not run.
      ASSERT_TRUE(message.has_value());
      EXPECT_EQ(message->column, c.column);
      EXPECT_EQ(message->text, c.text);
    }
  }
}

}  // namespace
}  // namespace hawklet
