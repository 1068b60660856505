// Opening below a directory held open: never through a link, never above it, by the kernel's
// openat2 and by the one-component-at-a-time fallback alike.
#include "base/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "support.h"

namespace hawklet {
namespace {

namespace fs = std::filesystem;

TEST(OpenBeneathTest, NoLinkIsFollowedAndNothingAboveIsReached) {
  hawklet::testing::ScratchDirectory scratch;
  fs::create_directories("root/sub/deep");
  fs::create_directories("outside");
  hawklet::testing::WriteFile("root/sub/deep/A.ZIP", "inside");
  hawklet::testing::WriteFile("outside/SECRET", "outside");
  fs::create_directory_symlink("../outside", "root/away");  // a folder link out
  fs::create_directory_symlink("sub", "root/alias");        // a folder link within
  fs::create_symlink("sub/deep/A.ZIP", "root/LINK.ZIP");    // a file link within
  fs::create_symlink("../outside/SECRET", "root/OUT.ZIP");  // a file link out
  const UniqueFd root(open("root", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(root.valid());

  struct Case {
    const char* path;
    int flags;
    std::optional<int> error;  // nullopt: opens, and is the file inside
  };
  const Case cases[] = {
      {"sub/deep/A.ZIP", O_RDONLY, std::nullopt},
      {"sub//deep/A.ZIP", O_RDONLY, std::nullopt},
      {"sub/deep", O_RDONLY | O_DIRECTORY, std::nullopt},
      {"", O_RDONLY | O_DIRECTORY, std::nullopt},
      {"LINK.ZIP", O_RDONLY, ELOOP},
      {"OUT.ZIP", O_RDONLY, ELOOP},
      {"alias/deep/A.ZIP", O_RDONLY, ELOOP},
      {"away/SECRET", O_RDONLY, ELOOP},
      {"away", O_RDONLY | O_DIRECTORY, ELOOP},
      {"../outside/SECRET", O_RDONLY, EXDEV},
      {"sub/../sub/deep/A.ZIP", O_RDONLY, EXDEV},
      {"sub/..", O_RDONLY | O_DIRECTORY, EXDEV},
      {"/etc/passwd", O_RDONLY, EXDEV},
      {"sub/MISSING", O_RDONLY, ENOENT},
  };
  for (const Resolve resolve : {Resolve::kAny, Resolve::kByComponents}) {
    for (const Case& c : cases) {
      const std::string shown =
          std::string(c.path) + (resolve == Resolve::kAny ? " (openat2)" : " (by components)");
      errno = 0;
      const UniqueFd fd = OpenBeneath(root.get(), c.path, c.flags, 0, resolve);
      if (c.error) {
        EXPECT_FALSE(fd.valid()) << shown;
        EXPECT_EQ(errno, *c.error) << shown << ": " << std::strerror(errno);
        continue;
      }
      ASSERT_TRUE(fd.valid()) << shown << ": " << std::strerror(errno);
      EXPECT_EQ(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << shown;
    }
  }
  // What a folder swapped for a link between two opens leads to is never reached.
  fs::rename("root/sub", "root/moved");
  fs::create_directory_symlink("../outside", "root/sub");
  for (const Resolve resolve : {Resolve::kAny, Resolve::kByComponents}) {
    EXPECT_FALSE(OpenBeneath(root.get(), "sub/SECRET", O_RDONLY, 0, resolve).valid());
    EXPECT_EQ(errno, ELOOP);
  }
  // A file made beneath, by both ways.
  for (const Resolve resolve : {Resolve::kAny, Resolve::kByComponents}) {
    fs::remove("root/moved/NEW");
    const UniqueFd made =
        OpenBeneath(root.get(), "moved/NEW", O_WRONLY | O_CREAT | O_EXCL, 0600, resolve);
    ASSERT_TRUE(made.valid()) << std::strerror(errno);
    struct stat info;
    ASSERT_EQ(fstat(made.get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(OpenBeneathTest, WhatStaysBeneath) {
  EXPECT_TRUE(StaysBeneath("a/b"));
  EXPECT_TRUE(StaysBeneath("a..b/..c"));
  EXPECT_TRUE(StaysBeneath(""));
  EXPECT_FALSE(StaysBeneath(".."));
  EXPECT_FALSE(StaysBeneath("a/../b"));
  EXPECT_FALSE(StaysBeneath("a/.."));
  EXPECT_FALSE(StaysBeneath("/a"));
}

// The operator's path is followed through the links root or the batch's user made, never
// through one another user made: that one could be turned to a folder of root's at any moment.
TEST(TrustedPathTest, OnlyTheBatchsOwnLinksAreFollowed) {
  hawklet::testing::ScratchDirectory scratch;
  const std::string here = fs::current_path().string();
  fs::create_directories("real/sub");
  hawklet::testing::WriteFile("real/sub/A.ZIP", "x");
  fs::create_directory_symlink("real", "mine");             // this user's
  fs::create_directory_symlink(here + "/real/sub", "abs");  // absolute, this user's
  fs::create_symlink("loop2", "loop1");
  fs::create_symlink("loop1", "loop2");
  const bool root = geteuid() == 0;
  if (root) {
    fs::create_directory_symlink("real", "theirs");
    ASSERT_EQ(lchown("theirs", 4242, 4242), 0);
  }
  struct Case {
    const char* path;
    std::optional<std::string> resolved;  // nullopt: refused
  };
  const Case cases[] = {
      {"real/sub/A.ZIP", here + "/real/sub/A.ZIP"},
      {"mine/sub/A.ZIP", here + "/real/sub/A.ZIP"},
      {"abs/A.ZIP", here + "/real/sub/A.ZIP"},
      {"mine/sub/../sub/./A.ZIP", here + "/real/sub/A.ZIP"},
      {"real/NEW/B.ZIP", here + "/real/NEW/B.ZIP"},  // not there yet: as named
      {"loop1/A.ZIP", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(TrustedPath(c.path, why), c.resolved) << c.path << ": " << why;
    EXPECT_EQ(why.empty(), c.resolved.has_value()) << c.path;
  }
  if (!root) GTEST_SKIP() << "another user's link needs root to make";
  std::string why;
  EXPECT_EQ(TrustedPath("theirs/sub/A.ZIP", why), std::nullopt);
  EXPECT_NE(why.find("a link another user owns"), std::string::npos) << why;
}

// A path without links is opened only while it still has none.
TEST(TrustedPathTest, OpenWithoutLinksRefusesALinkPutInMeanwhile) {
  hawklet::testing::ScratchDirectory scratch;
  const std::string here = fs::current_path().string();
  fs::create_directories("real/sub");
  hawklet::testing::WriteFile("real/sub/A.ZIP", "x");
  EXPECT_TRUE(OpenWithoutLinks(here + "/real/sub/A.ZIP", O_RDONLY).valid());
  fs::rename("real", "moved");
  fs::create_directory_symlink("moved", "real");
  EXPECT_FALSE(OpenWithoutLinks(here + "/real/sub/A.ZIP", O_RDONLY).valid());
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace
}  // namespace hawklet
