#include "base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace hawklet {
namespace {

TEST(FileErrorNumber, MapsErrnoAsThePlatformSays) {
  struct Case {
    int errnum;
    FileStep step;
    std::uint16_t number;
  };
  const Case cases[] = {
      {ENOENT, FileStep::kOpenForReading, 53}, {ENOTDIR, FileStep::kOpenForReading, 76},
      {EACCES, FileStep::kOpenForReading, 75}, {EPERM, FileStep::kCreate, 75},
      {EROFS, FileStep::kCreate, 70},          {ETXTBSY, FileStep::kOpenForReading, 70},
      {EMFILE, FileStep::kCreate, 67},         {ENFILE, FileStep::kOpenForReading, 67},
      {ENOSPC, FileStep::kDataMoving, 61},     {EDQUOT, FileStep::kDataMoving, 61},
      {EIO, FileStep::kDataMoving, 57},        {EINVAL, FileStep::kOpenForReading, 57},
      {ESTALE, FileStep::kOpenForReading, 57}, {ELOOP, FileStep::kOpenForReading, 76},
      {ENXIO, FileStep::kOpenForReading, 75},  {EINVAL, FileStep::kDataMoving, 57},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileErrorNumber(c.errnum, c.step, "X"), c.number) << c.errnum;
}

}  // namespace
}  // namespace hawklet
