// The generator that picks the ad entry: seeded from the time of day, stepped as its formula says.
#include "process/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace hawklet {
namespace {

TEST(RandomGenerator, AtMidnightTheFirstFractionIsTheIncrement) {
  RandomGenerator random;
  random.SeedFromHundredths(0);
  EXPECT_EQ(random.state(), 0u);
  EXPECT_EQ(random.RandomFraction(), 12820163.0f / 16777216.0f);
  // The next steps follow x := (x * 0xFD43FD + 0xC39EC3) mod 2^24.
  const std::uint32_t second =
      static_cast<std::uint32_t>((12820163ull * 16598013ull + 12820163ull) % 16777216ull);
  EXPECT_EQ(random.RandomFraction(), static_cast<float>(second) / 16777216.0f);
}

TEST(RandomGenerator, TheSeedWordComesFromTheTimeAsASingle) {
  // 12:00:00.00 is 43200 s: as a double 0x40E5180000000000, so the seed word is 0x40E5 ^ 0x1800.
  RandomGenerator random;
  random.SeedFromHundredths(4320000);
  EXPECT_EQ(random.state(), (0x40E5u ^ 0x1800u) << 8);
  // The same hundredth seeds alike.
  RandomGenerator again;
  again.SeedFromHundredths(4320000);
  EXPECT_EQ(again.RandomFraction(), random.RandomFraction());
}

TEST(RandomGenerator, TimeIsRoundedToTheNearestSingle) {
  for (std::uint32_t hundredths : {1u, 99u, 12345u, 3000001u, 8639999u}) {
    const float t = HundredthsToSingle(hundredths);
    const double exact = hundredths / 100.0;
    EXPECT_LE(std::fabs(t - exact), std::fabs(std::nextafter(t, 1e9f) - exact));
    EXPECT_LE(std::fabs(t - exact), std::fabs(std::nextafter(t, 0.0f) - exact));
  }
}

}  // namespace
}  // namespace hawklet
