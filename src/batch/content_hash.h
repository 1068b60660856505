// SHA-256 of a file's content, to tell an archive that changed from one that did not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hawklet::batch {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  Digest Finish();

 private:
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t length_ = 0;
};

// The digest of the file's content; nullopt when it cannot be read.
std::optional<Digest> HashFile(const std::string& path);
std::string HexDigest(const Digest& digest);

}  // namespace hawklet::batch
