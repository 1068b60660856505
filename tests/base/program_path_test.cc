// The one PATH lookup: only absolute directories, only regular files that may be run, the
// first that fits.
#include "base/program_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace hawklet {
namespace {

namespace fs = std::filesystem;

// PATH as a case sets it, the one before put back afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const char* value) {
    // Copied into a string before PATH changes, because setenv and unsetenv may invalidate what
    // getenv returned.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    if (value != nullptr) {
      setenv("PATH", value, 1);
    } else {
      unsetenv("PATH");
    }
  }
  ~ScopedPath() {
    // No saved value means PATH was unset before, which is not the same as empty, so it is unset
    // again.
    if (saved_) {
      setenv("PATH", saved_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }
  // A copy would put PATH back a second time, possibly over a later value.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> saved_;
};

void MakeProgram(const fs::path& path, bool runnable) {
  fs::create_directories(path.parent_path());
  testing::WriteFile(path.string(), "#!/bin/sh\n");
  // chmod sets the mode exactly, whatever the umask; 0644 leaves out every execute bit.
  chmod(path.c_str(), runnable ? 0755 : 0644);
}

TEST(FindOnPathTest, OnlyAbsoluteDirectoriesAndRunnableFiles) {
  const testing::ScratchDirectory scratch;
  const std::string root = scratch.path().string();
  // tool: runnable in here/ (relative), in the current directory, and in late/; only readable
  // in plain/; a directory of that name in folder/.
  MakeProgram(scratch.path() / "here/tool", true);
  MakeProgram(scratch.path() / "tool", true);
  MakeProgram(scratch.path() / "plain/tool", false);
  fs::create_directories(scratch.path() / "folder/tool");
  MakeProgram(scratch.path() / "late/tool", true);

  struct Case {
    const char* what;
    std::string path;
    std::string program;
    std::optional<std::string> found;
  };
  // The decoys are runnable where the rule under test must be what rejects them: with an empty
  // entry first, the current directory's tool would be found if that entry counted, and plain/
  // cannot supply one. "./tool" is found with an empty PATH, and "plain/tool" gets no second
  // chance in late/, so a slash keeps PATH out of it.
  const std::vector<Case> cases = {
      {"the first absolute directory that has it", root + "/late:" + root + "/here", "tool",
       root + "/late/tool"},
      {"a relative directory is never looked in", "here:" + root + "/late", "tool",
       root + "/late/tool"},
      {"an empty entry (the current directory) is never looked in", ":" + root + "/plain", "tool",
       std::nullopt},
      {"a file that may not be run is passed over", root + "/plain:" + root + "/late", "tool",
       root + "/late/tool"},
      {"a directory of that name is passed over", root + "/folder:" + root + "/late", "tool",
       root + "/late/tool"},
      {"nowhere along PATH", root + "/plain:" + root + "/folder", "tool", std::nullopt},
      {"a name with a slash is taken as it is", "", "./tool", "./tool"},
      {"a name with a slash that may not be run", root + "/late", "plain/tool", std::nullopt},
      {"no name", root + "/late", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so no case sees the PATH of another.
    const ScopedPath path(c.path.c_str());
    EXPECT_EQ(FindOnPath(c.program), c.found);
  }
}

// A null value unsets PATH. Both places are accepted because systems differ in which one holds sh.
TEST(FindOnPathTest, WithoutPathTheSystemDirectories) {
  const ScopedPath path(nullptr);
  const std::optional<std::string> found = FindOnPath("sh");
  // Ends the test when nothing was found, before the optional is dereferenced below.
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == "/usr/bin/sh" || *found == "/bin/sh") << *found;
}

}  // namespace
}  // namespace hawklet
