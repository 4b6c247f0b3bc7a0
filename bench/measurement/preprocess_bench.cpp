// The stages before the loop: the tests (census and mapping), the copy of the phase that is
// eroded, and pre-processing (erosion distances, crop), on a porous sample of n^3 voxels, with
// cubic voxels and with slices twice as thick as their pixels.
// Arguments: n, threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

#include "distance/chamfer.h"
#include "measurement/preprocess.h"
#include "measurement/volume_checks.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

// Filled on the first call for each n and then kept, so repeated runs share one volume. References
// into a std::map survive later insertions, so a returned one stays valid when another size is
// added.
const F3DTModel<unsigned char>& Sample(int n) {
  static std::map<int, F3DTModel<unsigned char>> samples;
  F3DTModel<unsigned char>& v = samples[n];
  // operator[] has just inserted an empty entry if n is new; a size of at most one voxel marks it
  // as still to be filled.
  if (v.Size() <= 1) {
    PorousSampleOptions o;
    o.W = o.H = o.Z = n;
    o.seed = 11;
    MakePorousSample(o, v);
  }
  return v;
}

void Copy(const F3DTModel<unsigned char>& from, F3DTModel<unsigned char>& to) {
  Resize(to, from.W, from.H, from.Z);
  std::copy_n(from.Data, from.Size(), to.Data);
}

void BM_Tests(benchmark::State& state) {
  const F3DTModel<unsigned char>& sample = Sample(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    InputVolumes v;
    Copy(sample, v.I);
    state.ResumeTiming();
    benchmark::DoNotOptimize(TestInputVolume(v, false, false));
  }
  state.counters["voxels/s"] =
      benchmark::Counter(double(sample.Size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Pre-processing with voxels of `size`: the chamfer erosion distances for cubic ones, the exact
// Euclidean transform with their edges for the others.
void PreprocessWith(benchmark::State& state, const VoxelSize& size) {
  const F3DTModel<unsigned char>& sample = Sample(int(state.range(0)));
  const int threads = int(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    InputVolumes v;
    Copy(sample, v.I);
    if (TestInputVolume(v, false, false)) {
      state.SkipWithError("the sample is refused");
      return;
    }
    state.ResumeTiming();
    UseVolumeAsSecond(v);
    CroppedVolumes c;
    Preprocess(v, c, threads, size);
    benchmark::DoNotOptimize(c.erosionDistance.Data);
  }
  state.counters["voxels/s"] =
      benchmark::Counter(double(sample.Size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Preprocess(benchmark::State& state) {
  PreprocessWith(state, VoxelSize{});
}

// Slices twice as thick as their pixels.
void BM_PreprocessThickSlices(benchmark::State& state) {
  PreprocessWith(state, VoxelSize{1, 1, 2});
}

// 256^3 and 512^3, on one thread and on 15.
void SizesAndThreads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "threads"})
      ->ArgsProduct({{256, 512}, {1, 15}})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK(BM_Tests)->ArgNames({"n"})->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preprocess)->Apply(SizesAndThreads);
BENCHMARK(BM_PreprocessThickSlices)->Apply(SizesAndThreads);

}  // namespace
}  // namespace tort

namespace tort {
namespace {

// The transform pre-processing spends most of its time in: "294150" from the solid.
void BM_ErosionTransform(benchmark::State& state) {
  const F3DTModel<unsigned char>& sample = Sample(int(state.range(0)));
  F3DTModel<unsigned char> solid;
  Copy(sample, solid);
  // Swaps the phases: 0 becomes 255 and any other value becomes 0, so the solid is the source of
  // the transform. This is done once, outside the timing.
  for (std::size_t i = 0; i < solid.Size(); ++i)
    solid.Data[i] = solid.Data[i] == 0 ? 255 : 0;
  F3DTModel<int> units;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DistanceRaster(solid, units, 10, "294150", int(state.range(1))));
  }
}
BENCHMARK(BM_ErosionTransform)
    ->ArgNames({"n", "threads"})
    ->Args({512, 1})
    ->Args({512, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tort
