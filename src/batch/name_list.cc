/*
 * Copies each added name to the tail of the newest block and notes where it lies, so sorting
 * reorders only the small references.
 */
#include "batch/name_list.h"

#include <algorithm>
#include <cstring>

namespace hawklet::batch {

void NameList::Add(std::string_view name, bool named) {
  // used_ counts bytes in the last block alone; with 4090 of 4096 used, a 10-byte name opens a
  // block of 8192 and the 6 bytes left stay unused.
  if (blocks_.empty() || used_ + name.size() > blockSizes_.back()) {
    // A name longer than a block gets a block of its own size.
    const std::size_t next =
        blockSizes_.empty() ? kFirstBlockSize : std::min(kBlockSize, 2 * blockSizes_.back());
    const std::size_t size = std::max(next, name.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    blockSizes_.push_back(size);
    used_ = 0;
  }
  std::memcpy(blocks_.back().get() + used_, name.data(), name.size());
  names_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1),
                    static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(name.size()),
                    named ? 1u : 0u});
  used_ += name.size();
}

void NameList::Sort() {
  const auto bytes = [&](const Reference& name) {
    return std::string_view(blocks_[name.block].get() + name.offset, name.length);
  };
  // Bytes compare as unsigned, so 0x80 and up follow ASCII; duplicates stay, in no set order.
  std::sort(names_.begin(), names_.end(),
            [&](const Reference& a, const Reference& b) { return bytes(a) < bytes(b); });
}

std::string_view NameList::Name(std::size_t i) const {
  // i must be below size(); after Sort the same i may mean another name.
  const Reference& name = names_[i];
  return std::string_view(blocks_[name.block].get() + name.offset, name.length);
}

}  // namespace hawklet::batch
