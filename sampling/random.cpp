// Seeding of the sampling engine.
#include "sampling/random.h"

#include <chrono>

namespace tort {

namespace {

// SplitMix64 finaliser: spreads clock ticks that differ in a few low bits over the whole word.
std::uint64_t Mix(std::uint64_t v) {
  v += 0x9e3779b97f4a7c15u;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9u;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebu;
  return v ^ (v >> 31);
}

}  // namespace

std::uint32_t ClockSeed() {
  const auto steady = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto system = std::chrono::system_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(
      Mix(static_cast<std::uint64_t>(steady) ^ Mix(static_cast<std::uint64_t>(system))));
}

SamplingEngine MakeSamplingEngine(std::optional<std::uint32_t> seed) {
  return SamplingEngine(seed ? *seed : ClockSeed());
}

}  // namespace tort
