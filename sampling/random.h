// The pseudo-random draws of the sampling operations: an engine whose sequence the C++ standard
// fixes and a bounded draw of our own, so a seed gives the same points with every standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace tort {

// std::mt19937_64 rather than a distribution of the standard library: the standard fixes the
// engine's output to the bit, but not std::uniform_int_distribution's mapping.
using SamplingEngine = std::mt19937_64;

// A seed drawn from the steady and system clocks; a run given it as `Seed` samples the same points.
std::uint32_t ClockSeed();

// Seeded with `seed` when given, otherwise with ClockSeed().
SamplingEngine MakeSamplingEngine(std::optional<std::uint32_t> seed);

namespace detail {

// High and low 64-bit halves of a * b from 32-bit pieces, for compilers without a 128-bit type.
inline void Multiply64Portable(std::uint64_t a, std::uint64_t b, std::uint64_t& hi,
                               std::uint64_t& lo) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  lo = (mid << 32) | (p00 & 0xffffffffu);
}

inline void Multiply64(std::uint64_t a, std::uint64_t b, std::uint64_t& hi, std::uint64_t& lo) {
#ifdef __SIZEOF_INT128__
  __extension__ typedef unsigned __int128 Wide;
  const Wide p = static_cast<Wide>(a) * b;
  hi = static_cast<std::uint64_t>(p >> 64);
  lo = static_cast<std::uint64_t>(p);
#else
  Multiply64Portable(a, b, hi, lo);
#endif
}

}  // namespace detail

// Uniform integer in [0, bound), bound >= 1: Lemire's multiply-and-reject, which needs a division
// only in the rare case the low half falls below 2^64 mod bound.
inline std::uint64_t UniformBelow(SamplingEngine& engine, std::uint64_t bound) {
  std::uint64_t hi, lo;
  detail::Multiply64(engine(), bound, hi, lo);
  if (lo < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (lo < threshold)
      detail::Multiply64(engine(), bound, hi, lo);
  }
  return hi;
}

}  // namespace tort
