// What the unit tests share: a display that records, scripted keys, a scratch directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "console/console.h"
#include "process/random.h"

namespace hawklet::testing {

class RecordingDisplay : public Display {
 public:
  void Bell() override { ++bells; }
  void Present(const Console&) override { ++frames; }
  int bells = 0;
  int frames = 0;
};

// Keys from a script; running out of them is the end of the input, as from a pipe.
class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  ScriptedKeys(std::initializer_list<int> keys) : keys_(keys) {}
  void Add(std::initializer_list<int> keys) { keys_.insert(keys_.end(), keys); }
  void AddText(const std::string& text) {
    for (unsigned char c : text) keys_.push_back(c);
  }
  // A check whose key was never read would pass unseen: each one has to have run by the end.
  ~ScriptedKeys() override {
    for (const Check& check : checks_) {
      if (!check.ran) {
        ADD_FAILURE() << "the check before key " << check.position << " never ran: only " << handed_
                      << " key(s) were read";
      }
    }
  }
  ScriptedKeys(const ScriptedKeys&) = delete;
  ScriptedKeys& operator=(const ScriptedKeys&) = delete;
  // Runs check just before the key at this position (from 0) is handed out.
  void Before(std::size_t position, std::function<void()> check) {
    checks_.push_back({position, std::move(check), false});
  }
  int ReadKey() override {
    for (Check& check : checks_) {
      if (check.position == handed_) {
        check.run();
        check.ran = true;
      }
    }
    ++handed_;
    if (keys_.empty()) throw Error(kInputPastEndOfFile, "reading a scripted key");
    const int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool empty() const { return keys_.empty(); }

 private:
  std::deque<int> keys_;
  struct Check {
    std::size_t position;
    std::function<void()> run;
    bool ran;
  };
  std::vector<Check> checks_;
  std::size_t handed_ = 0;
};

// A fresh directory made the current one for the life of the object.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hawklet-test-XXXXXX");
    path_ = mkdtemp(pattern.data());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

inline void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& name) { return std::filesystem::exists(name); }

// How many descriptors this process holds open now: what a test leaves open is a leak.
inline std::size_t OpenDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Everything a pipe holds now, without waiting for more.
inline std::string ReadWhatIsThere(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The number of the error a step raises, or 0.
template <class Step>
int ErrorNumberOf(Step&& step) {
  try {
    step();
  } catch (const Error& error) {
    return error.number();
  }
  return 0;
}

// What a mode runs over: a console on a recording display and scripted keys, the generator.
struct TestRun {
  RecordingDisplay display;
  ScriptedKeys keys;
  Console console{display, keys};
  RandomGenerator random;
};

}  // namespace hawklet::testing
