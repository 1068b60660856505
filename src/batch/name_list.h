// A compact list of path names: one block of bytes and an offset a name, so a batch of
// 100,000 names stays small.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hawklet::batch {

class NameList {
 public:
  void Add(std::string_view name, bool named);
  std::size_t size() const { return starts_.size(); }
  std::string_view Name(std::size_t i) const;
  // True when the name was given by the user (command line or standard input), not found in
  // a walk: a name the user gave that is no archive is a failure, in a walk it is passed over.
  bool Named(std::size_t i) const { return named_[i] != 0; }

 private:
  std::string bytes_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint8_t> named_;
};

}  // namespace hawklet::batch
