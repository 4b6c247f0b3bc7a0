// The sampling engine and its bounded draw.
#include "sampling/random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace tort {
namespace {

TEST(MakeSamplingEngine, SeedGivesTheStandardSequence) {
  for (std::uint32_t seed : {0u, 1u, 20240607u, 4294967295u}) {
    SamplingEngine engine = MakeSamplingEngine(seed);
    std::mt19937_64 expected(seed);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(engine(), expected()) << "seed " << seed;
  }
}

TEST(MakeSamplingEngine, WithoutSeedFollowsTheClock) {
  SamplingEngine a = MakeSamplingEngine(std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  SamplingEngine b = MakeSamplingEngine(std::nullopt);
  EXPECT_NE(a(), b());
}

TEST(UniformBelow, PowerOfTwoBoundIsTheTopBits) {
  // For bound 2^b the product's high word is the draw shifted right by 64 - b, never rejected.
  SamplingEngine engine(77);
  for (int bits : {1, 7, 32, 63}) {
    for (int i = 0; i < 100; ++i) {
      SamplingEngine copy = engine;
      EXPECT_EQ(UniformBelow(engine, std::uint64_t{1} << bits), copy() >> (64 - bits));
    }
  }
}

TEST(UniformBelow, StaysBelowTheBound) {
  SamplingEngine engine(5);
  const std::uint64_t big = (std::uint64_t{1} << 63) + 1;  // rejects almost half of the draws
  for (std::uint64_t bound : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{1000003}, big,
                              std::numeric_limits<std::uint64_t>::max()}) {
    std::uint64_t largest = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::uint64_t v = UniformBelow(engine, bound);
      ASSERT_LT(v, bound);
      largest = std::max(largest, v);
    }
    // Draws reach the upper half of the range: the product's high word, not its low one.
    EXPECT_GE(largest, (bound - 1) / 2) << "bound " << bound;
  }
}

TEST(UniformBelow, RoughlyUniformOverTenValues) {
  SamplingEngine engine(2024);
  std::vector<int> counts(10, 0);
  for (int i = 0; i < 100000; ++i)
    ++counts[UniformBelow(engine, 10)];
  // Expected 10000 each with a standard deviation of 95; 600 is more than 6 deviations.
  for (int v = 0; v < 10; ++v)
    EXPECT_NEAR(counts[v], 10000, 600) << "value " << v;
}

TEST(Multiply64, PortableHalvesMatchTheWideProduct) {
  SamplingEngine engine(9);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs = {
      {0, 0},
      {1, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
      {0xffffffffu, 0xffffffffu},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32},
  };
  for (int i = 0; i < 1000; ++i)
    pairs.emplace_back(engine(), engine());
  for (const auto& [a, b] : pairs) {
    std::uint64_t hi, lo, phi, plo;
    detail::Multiply64(a, b, hi, lo);
    detail::Multiply64Portable(a, b, phi, plo);
    EXPECT_EQ(phi, hi) << a << " * " << b;
    EXPECT_EQ(plo, lo) << a << " * " << b;
    EXPECT_EQ(lo, a * b);
  }
}

}  // namespace
}  // namespace tort
