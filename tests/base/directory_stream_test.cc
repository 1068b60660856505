/*
 * Checks a stream over a folder's entries and, above all, who closes the descriptor behind it.
 * Every test gets a scratch directory of its own as the current one, so relative names land there.
 * Descriptors are counted before and after a stream's life, which shows a leak as a changed total.
 */
#include "base/directory_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "support.h"

namespace hawklet {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

UniqueFd OpenFolder(const char* path) {
  return UniqueFd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

class DirectoryStreamTest : public ::testing::Test {
 protected:
  testing::ScratchDirectory scratch;
};

TEST_F(DirectoryStreamTest, GivesEveryEntryButDotAndDotDot) {
  testing::WriteFile("a", "");
  testing::WriteFile(".hidden", "");
  std::filesystem::create_directory("sub");
  DirectoryStream stream(OpenFolder("."));
  ASSERT_TRUE(stream.valid());
  std::set<std::string> names;
  while (const dirent* entry = stream.Next()) names.insert(entry->d_name);
  // Entries come in no fixed order, so they are gathered in a set; comparing it whole also fails
  // if a dot entry slips in.
  EXPECT_EQ(names, (std::set<std::string>{".hidden", "a", "sub"}));
  EXPECT_EQ(stream.Next(), nullptr);
  // Its descriptor reaches the folder's entries.
  struct stat info;
  EXPECT_EQ(fstatat(stream.fd(), "sub", &info, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(DirectoryStreamTest, TheDescriptorTakenOverIsClosedOnceWithTheStream) {
  // Taken before any stream exists, so the counts below don't depend on what the test program
  // already has open.
  const std::size_t before = testing::OpenDescriptorCount();
  {
    DirectoryStream kept;
    {
      DirectoryStream stream(OpenFolder("."));
      ASSERT_TRUE(stream.valid());
      EXPECT_EQ(testing::OpenDescriptorCount(), before + 1);
      kept = std::move(stream);
      EXPECT_FALSE(stream.valid());  // NOLINT(bugprone-use-after-move): moved from, on purpose
      EXPECT_EQ(stream.fd(), -1);    // NOLINT(bugprone-use-after-move)
    }
    // The stream moved from closed nothing as it went.
    ASSERT_TRUE(kept.valid());
    EXPECT_TRUE(IsOpen(kept.fd()));
    // One moved over a stream it holds closes that one.
    kept = DirectoryStream(OpenFolder("/"));
    // Opening "/" makes it two above the start for a moment; closing the stream replaced brings it
    // back to one.
    EXPECT_EQ(testing::OpenDescriptorCount(), before + 1);
  }
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
}

TEST_F(DirectoryStreamTest, WhatCannotBeReadIsNotValidAndLeavesNoDescriptor) {
  testing::WriteFile("plain", "not a folder");
  struct Case {
    const char* what;
    int error;
    // A function, not a ready stream, so that the open happens after the count is taken and errno
    // cleared.
    DirectoryStream (*make)();
  };
  const Case cases[] = {
      {"a plain file's descriptor", ENOTDIR,
       [] { return DirectoryStream(UniqueFd(open("plain", O_RDONLY | O_CLOEXEC))); }},
      {"a path to nothing", ENOENT, [] { return DirectoryStream(std::string("missing")); }},
      {"a path to a plain file", ENOTDIR, [] { return DirectoryStream(std::string("plain")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = testing::OpenDescriptorCount();
    errno = 0;
    DirectoryStream stream = c.make();
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(stream.valid());
    EXPECT_EQ(stream.fd(), -1);
    EXPECT_EQ(stream.Next(), nullptr);
    // The plain file opens well and is refused only as a folder, so here the refused stream must
    // have closed the descriptor it was given.
    EXPECT_EQ(testing::OpenDescriptorCount(), before);
  }
}

}  // namespace
}  // namespace hawklet
