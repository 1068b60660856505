/*
 * Steps a 24-bit linear congruential generator, seeded from the local time of day in hundredths of
 * a second. The time passes through single precision, so its rounding shapes the seed.
 */
#include "process/random.h"

#include <bit>
#include <cmath>
#include <ctime>
#include <initializer_list>

namespace hawklet {

float HundredthsToSingle(std::uint32_t hundredths) {
  // Rounding the double quotient to single could round twice; pick the nearest single exactly.
  // Each candidate times 100 is exact in double (24 + 7 bits).
  const float guess = static_cast<float>(hundredths / 100.0);
  float best = guess;
  double bestError = std::fabs(static_cast<double>(guess) * 100.0 - hundredths);
  // The quotient's neighbours on both sides compete with it; a tie goes to the one with an even
  // last bit.
  for (float candidate : {std::nextafter(guess, 0.0f), std::nextafter(guess, 1e30f)}) {
    const double error = std::fabs(static_cast<double>(candidate) * 100.0 - hundredths);
    const bool even = (std::bit_cast<std::uint32_t>(candidate) & 1) == 0;
    if (error < bestError || (error == bestError && even)) {
      best = candidate;
      bestError = error;
    }
  }
  return best;
}

void RandomGenerator::SeedFromHundredths(std::uint32_t hundredths) {
  const double t = HundredthsToSingle(hundredths);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
  const std::uint32_t w2 = (bits >> 32) & 0xFFFF;
  const std::uint32_t w3 = (bits >> 48) & 0xFFFF;
  // Only the upper 16 bits are replaced; the low byte carries over from the earlier state. 100
  // hundredths give 1.0, whose top words are 0x3FF0 and 0, so x_ becomes 0x3FF000 plus the old low
  // byte.
  x_ = (x_ & 0xFF) | ((w2 ^ w3) << 8);
}

void RandomGenerator::SeedRandomFromClock() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  const std::uint32_t hundredths =
      ((local.tm_hour * 60u + local.tm_min) * 60u + local.tm_sec) * 100u +
      static_cast<std::uint32_t>(now.tv_nsec / 10000000);
  SeedFromHundredths(hundredths);
}

float RandomGenerator::RandomFraction() {
  x_ = static_cast<std::uint32_t>((std::uint64_t{x_} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
  // x_ stays below 2^24, which a float holds exactly, so the result is never 1.
  return static_cast<float>(x_) / 16777216.0f;
}

}  // namespace hawklet
