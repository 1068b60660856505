// A compact list of path names: the bytes in blocks that are never moved, and one packed
// reference a name, so a batch of 100,000 names stays small.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hawklet::batch {

class NameList {
 public:
  void Add(std::string_view name, bool named);
  std::size_t size() const { return names_.size(); }
  std::string_view Name(std::size_t i) const;
  // Puts the names in the order of their bytes, in place: a batch's lines come in this order.
  void Sort();
  // True when the name was given by the user (command line or standard input), not found in
  // a walk: a name the user gave that is no archive is a failure, in a walk it is passed over.
  bool Named(std::size_t i) const { return names_[i].named != 0; }

 private:
  struct Reference {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t length : 31;
    std::uint32_t named : 1;
  };
  // Growing one block of bytes would copy it all each time it doubles; blocks stay put. The
  // first is small (an upload hook's one name needs no block of its own mapping), each next
  // one twice the last, up to the largest size.
  static constexpr std::size_t kFirstBlockSize = 4096;
  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> blockSizes_;
  std::size_t used_ = 0;
  std::vector<Reference> names_;
};

}  // namespace hawklet::batch
