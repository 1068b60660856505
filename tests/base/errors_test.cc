// The error numbers' texts and meanings come from one table: every number raised has both,
// and the texts are the ones a user has always seen.
#include "base/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace hawklet {
namespace {

// Checks the table in both directions: first that each row is unique, complete and what the
// lookups return, then that each number named below has a row. The list is kept by hand, so a new
// number is checked in the second way only once it is added there.
TEST(ErrorTableTest, EveryNumberOnceWithItsTextAndMeaning) {
  std::set<int> numbers;
  for (const ErrorFacts& facts : KnownErrors()) {
    SCOPED_TRACE(facts.number);
    // insert gives false for a number already in the set, so a second row for one number fails
    // here.
    EXPECT_TRUE(numbers.insert(facts.number).second);
    EXPECT_STREQ(ErrorText(facts.number), facts.text);
    EXPECT_STREQ(ErrorMeaning(facts.number), facts.meaning);
    EXPECT_GT(std::strlen(facts.text), 0u);
    EXPECT_GT(std::strlen(facts.meaning), 0u);
  }
  for (ErrorNumber number :
       {kIllegalFunctionCall, kOutOfMemory, kFileNotFound, kBadFileMode, kDeviceIoError,
        kFileAlreadyExists, kDiskFull, kInputPastEndOfFile, kBadFileName, kTooManyFiles,
        kPermissionDenied, kDiskNotReady, kDiskMediaError, kRenameAcrossDisks, kPathFileAccessError,
        kPathNotFound}) {
    EXPECT_EQ(numbers.count(number), 1u) << number;
  }
}

// Pins the wording itself, which the walk over the table cannot do, as there both sides come from
// the same rows. The last three cases have no row: 0, 6 and 999 all get the one fallback text and
// meaning.
TEST(ErrorTableTest, TextsAndMeaningsAsTheUserSeesThem) {
  struct Case {
    std::uint16_t number;
    const char* text;
    const char* meaning;
  };
  const Case cases[] = {
      {kIllegalFunctionCall, "Illegal function call",
       "a command line is over 124 characters, or the shell cannot be started"},
      {kFileAlreadyExists, "File already exists",
       "an ad entry's name is taken or the directory is not writable"},
      {kDiskMediaError, "Disk-media error", "the medium in the drive cannot be read"},
      {kPathFileAccessError, "Path/File access error", "access refused"},
      {kPathNotFound, "Path not found", "a directory in a name does not exist"},
      {0, "Unprintable error", "see hawklet(1)"},
      {6, "Unprintable error", "see hawklet(1)"},
      {999, "Unprintable error", "see hawklet(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_STREQ(ErrorText(c.number), c.text);
    EXPECT_STREQ(ErrorMeaning(c.number), c.meaning);
    // An Error's what() is the bare text; "doing" must not show up in it.
    EXPECT_STREQ(Error(c.number, "doing").what(), c.text);
  }
}

// The expected numbers are written as literals, so a constant given another value fails here even
// if the mapping still uses it by name.
TEST(FileErrorNumber, MapsErrnoAsThePlatformSays) {
  struct Case {
    int errnum;
    FileStep step;
    std::uint16_t number;
  };
  // Near relatives part ways: ENOENT gives 53 but ENOTDIR 76, and EACCES gives 75 but EROFS 70.
  // EINVAL, ENOMEDIUM and EMEDIUMTYPE stand twice, with different steps, and must give the same
  // number both times.
  const Case cases[] = {
      {ENOENT, FileStep::kOpenForReading, 53},
      {ENOTDIR, FileStep::kOpenForReading, 76},
      {EACCES, FileStep::kOpenForReading, 75},
      {EPERM, FileStep::kCreate, 75},
      {EROFS, FileStep::kCreate, 70},
      {ETXTBSY, FileStep::kOpenForReading, 70},
      {EMFILE, FileStep::kCreate, 67},
      {ENFILE, FileStep::kOpenForReading, 67},
      {ENOSPC, FileStep::kDataMoving, 61},
      {EDQUOT, FileStep::kDataMoving, 61},
      {EIO, FileStep::kDataMoving, 57},
      {EINVAL, FileStep::kOpenForReading, 57},
      {ESTALE, FileStep::kOpenForReading, 57},
      {ELOOP, FileStep::kOpenForReading, 76},
      {ENXIO, FileStep::kOpenForReading, 75},
      {EINVAL, FileStep::kDataMoving, 57},
      {ENOMEDIUM, FileStep::kOpenForReading, 71},
      {ENOMEDIUM, FileStep::kDataMoving, 71},
      {EMEDIUMTYPE, FileStep::kOpenForReading, 72},
      {EMEDIUMTYPE, FileStep::kCreate, 72},
  };
  // The name passed is the same for every row, so only errno and step vary.
  for (const Case& c : cases)
    EXPECT_EQ(FileErrorNumber(c.errnum, c.step, "X"), c.number) << c.errnum;
}

}  // namespace
}  // namespace hawklet
