// The run's random generator: a 24-bit linear congruential generator seeded from the clock.
#pragma once

#include <cstdint>

namespace hawklet {

class RandomGenerator {
 public:
  // Seeds from a time of day given in hundredths of a second since midnight.
  void SeedFromHundredths(std::uint32_t hundredths);
  void SeedRandomFromClock();
  // A multiple of 2^-24 with 0 <= r < 1.
  float RandomFraction();

  std::uint32_t state() const { return x_; }

 private:
  std::uint32_t x_ = 0x050000;
};

// The single-precision number nearest to hundredths / 100, ties to even.
float HundredthsToSingle(std::uint32_t hundredths);

}  // namespace hawklet
