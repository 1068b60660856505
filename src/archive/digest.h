// The batch's 64-bit digest, xxHash's XXH3. Its code is compiled in from xxHash's own header,
// as xxHash offers it: one library less for every start of the batch to load.
#pragma once

#include <cstdint>
#include <string_view>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace hawklet::archive {

inline std::uint64_t Digest64(std::string_view bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace hawklet::archive
