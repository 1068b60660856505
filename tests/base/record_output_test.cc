// How a run takes the record's descriptor from its environment.
#include "base/record_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_record.h"

namespace hawklet {
namespace {

TEST(RecordDescriptor, AnythingButAnOpenDescriptorAbove2IsIgnoredAndStillRemoved) {
  const int closed = open("/dev/null", O_WRONLY);
  close(closed);
  for (const std::string& value :
       std::vector<std::string>{"", "abc", "0", "1", "2", "-3", "+5", " 5", "5 ", "5x", "0x5",
                                std::to_string(closed), "99999999999999999999"}) {
    SCOPED_TRACE(value);
    setenv(kRecordFdVariable, value.c_str(), 1);
    TakeRecordDescriptor();
    EXPECT_FALSE(Recording());
    EXPECT_EQ(std::getenv(kRecordFdVariable), nullptr);
  }
  // Standard output stays as it was: not made close-on-exec for a record it is not.
  setenv(kRecordFdVariable, "1", 1);
  const int before = fcntl(STDOUT_FILENO, F_GETFD);
  TakeRecordDescriptor();
  EXPECT_EQ(fcntl(STDOUT_FILENO, F_GETFD), before);
}

}  // namespace
}  // namespace hawklet
