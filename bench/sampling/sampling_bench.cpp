// Speed of the starting-point operations on random volumes, with a plain count of the phase as
// the one-pass yardstick and the plain implementations of the tests as the base.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>

#include "sampling/sampling.h"
#include "tests/sampling/reference_sampling.h"

namespace tort {
namespace {

// A side^3 volume, phase with probability fill_percent / 100, built once per shape and kept:
// a 1000^3 volume takes seconds to fill.
const F3DTModel<unsigned char>& Volume(int side, int fill_percent) {
  static std::map<std::pair<int, int>, F3DTModel<unsigned char>> volumes;
  // try_emplace builds the side^3 volume only if the key is new, and `fresh` then says that its
  // voxels must be filled.
  auto [it, fresh] = volumes.try_emplace({side, fill_percent}, side, side, side);
  F3DTModel<unsigned char>& I = it->second;
  if (fresh) {
    // The start value depends only on side + fill_percent, so a shape gets the same voxels in
    // every run of the program.
    std::uint64_t s = 0x9e3779b97f4a7c15u * static_cast<std::uint64_t>(side + fill_percent);
    // Dividing before multiplying keeps the product within 64 bits for percentages up to 100. With
    // 50 the threshold is just under 2^63, so about half of the draws fall below it; with 0 none
    // do.
    const std::uint64_t threshold =
        (~std::uint64_t{0} / 100) * static_cast<std::uint64_t>(fill_percent);
    for (std::size_t i = 0; i < I.Size(); ++i) {
      // One step of the state per voxel, scrambled by the shifts and multiplications below, so the
      // voxels depend on their linear order and the fill must stay sequential.
      std::uint64_t z = (s += 0x9e3779b97f4a7c15u);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
      I[i] = (z ^ (z >> 31)) < threshold ? 255 : 0;
    }
  }
  return I;
}

// One vectorised read of the volume (byte-wide counters over blocks of 255): the floor for any
// operation that has to look at every voxel.
std::int64_t PhaseCount(const F3DTModel<unsigned char>& I) {
  std::int64_t c = 0;
  const std::int64_t n = static_cast<std::int64_t>(I.Size());
  for (std::int64_t i = 0; i < n; i += 255) {
    const int len = n - i < 255 ? static_cast<int>(n - i) : 255;
    // A byte holds at most 255, so a block of 255 voxels cannot wrap it even if all are phase; a
    // block of 256 could. For n = 600 the blocks are 255, 255 and 90 long.
    unsigned char block = 0;
    for (int j = 0; j < len; ++j)
      block += I.Data[i + j] != 0;
    c += block;
  }
  return c;
}

// Call it after the timing loop, when state.iterations() is the number of passes made. The rate
// counts the voxels of the whole volume, not just the phase, so it compares directly between
// operations.
void SetVoxelRate(benchmark::State& state, const F3DTModel<unsigned char>& I) {
  state.counters["voxels/s"] =
      benchmark::Counter(static_cast<double>(I.Size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// args: side, fill percent
void BM_PhaseCount(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(PhaseCount(I));
  SetVoxelRate(state, I);
}

void BM_CenterOfMass(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  double x, y, z;
  for (auto _ : state) {
    CenterOfMass(I, x, y, z);
    // The sum uses all three coordinates, so the compiler cannot drop the computation of one of
    // them.
    benchmark::DoNotOptimize(x + y + z);
  }
  SetVoxelRate(state, I);
}

void BM_CenterOfMassPlain(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  double x, y, z;
  for (auto _ : state) {
    reference::CenterOfMass(I, x, y, z);
    benchmark::DoNotOptimize(x + y + z);
  }
  SetVoxelRate(state, I);
}

void BM_Complementary(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  F3DTModel<unsigned char> Compl;
  for (auto _ : state) {
    Complementary(I, Compl);
    benchmark::DoNotOptimize(Compl.Data);
  }
  SetVoxelRate(state, I);
}

// args: side, fill percent, points wanted as a fraction of the phase in per mille (0: 100 points)
int Wanted(const benchmark::State& state, const F3DTModel<unsigned char>& I) {
  // 0 stands for a fixed small request, whose cost can be compared between volume sizes.
  if (state.range(2) == 0) return 100;
  // Multiplied in 64 bits before the division, so small fractions are not lost: a phase of 8000000
  // voxels at 999 per mille gives 7992000 points, and 1000 asks for the whole phase.
  return static_cast<int>(PhaseCount(I) * state.range(2) / 1000);
}

void BM_OneDSampling(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // Counts the phase once before the loop, so this pass is not part of the timing.
  const int nber = Wanted(state, I);
  FDTModel<int> Index;
  std::uint32_t seed = 0;
  for (auto _ : state) {
    // A new seed for each call, from 1 upwards, so the time is an average over different draws,
    // yet the sequence is the same in every run.
    OneDSampling(I, Index, nber, ++seed);
    benchmark::DoNotOptimize(Index.Data);
  }
  SetVoxelRate(state, I);
  state.counters["points"] = nber;
}

// Uses the same volume, request and seed sequence as BM_OneDSampling, so rows with equal arguments
// can be compared directly.
void BM_OneDSamplingPlain(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int nber = Wanted(state, I);
  std::uint32_t seed = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(reference::OneDSampling(I, nber, ++seed));
  SetVoxelRate(state, I);
  state.counters["points"] = nber;
}

// args: side, fill percent, nber
void BM_StratifiedSampling(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  FDTModel<int> Index;
  std::uint32_t seed = 0;
  for (auto _ : state) {
    StratifiedSampling(I, Index, static_cast<int>(state.range(2)), ++seed);
    benchmark::DoNotOptimize(Index.Data);
  }
  SetVoxelRate(state, I);
  // Read from the result of the last call, so it shows the points delivered and not the number
  // requested in range(2).
  state.counters["points"] = Index.W;
}

void BM_StratifiedSamplingPlain(benchmark::State& state) {
  const auto& I = Volume(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::uint32_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        reference::StratifiedSampling(I, static_cast<int>(state.range(2)), ++seed));
  }
  SetVoxelRate(state, I);
}

BENCHMARK(BM_PhaseCount)->Args({256, 50})->Args({1000, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CenterOfMass)->Args({256, 50})->Args({1000, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CenterOfMassPlain)->Args({256, 50})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Complementary)->Args({256, 50})->Args({1000, 50})->Unit(benchmark::kMillisecond);
// Seven requests on the 256^3 volume, from 100 points to the whole phase, then the smallest and a
// nearly full one on 1000^3.
BENCHMARK(BM_OneDSampling)
    ->ArgsProduct({{256}, {50}, {0, 10, 100, 500, 900, 999, 1000}})
    ->Args({1000, 50, 0})
    ->Args({1000, 50, 999})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneDSamplingPlain)
    ->ArgsProduct({{256}, {50}, {0, 999}})
    ->Unit(benchmark::kMillisecond);
// The three requests at 256^3 match those of the plain version below; the two at 1000^3 run
// without a plain counterpart.
BENCHMARK(BM_StratifiedSampling)
    ->ArgsProduct({{256}, {50}, {1, 1000, 100000}})
    ->Args({1000, 50, 1000})
    ->Args({1000, 50, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StratifiedSamplingPlain)
    ->ArgsProduct({{256}, {50}, {1, 1000, 100000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tort
