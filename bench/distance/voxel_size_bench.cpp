// The cost of a voxel size: one converged geodesic map from one source in the pores of the
// benchmarks' sample, for cubic voxels and voxels with one axis finer or coarser by a ratio, with
// each metric. The steps grow with the ratio (docs/method.md, non-cubic voxels) and so does the
// time; cubic voxels of any size run the unit tables.
#include <benchmark/benchmark.h>

#include "bench/distance/bench_sample.h"
#include "distance/geodesic.h"
#include "distance/metric.h"

namespace tort {
namespace {

// range(0): the sample's side; range(1): 3 or 5; range(2): the ratio; range(3): 1 for a coarse
// z (thick slices), 0 for a fine one.
void BM_GeodesicOfVoxelSize(benchmark::State& state) {
  const bench::Sample& s = bench::SampleOfSize(static_cast<int>(state.range(0)));
  const Metric cube = state.range(1) == 5 ? Metric::k5x5x5 : Metric::k3x3x3;
  const double ratio = static_cast<double>(state.range(2));
  const DistanceMetric metric(cube, {1.0, 1.0, state.range(3) != 0 ? ratio : 1.0 / ratio});
  F3DTModel<double> dist;
  int iterations = 0;
  for (auto _ : state) {
    iterations =
        GeodesicDistanceRaster(s.pores, s.source, dist, kUntilConverged, "Euclidean", 1, metric);
    benchmark::DoNotOptimize(dist.Data);
    benchmark::ClobberMemory();
  }
  state.counters["steps"] = static_cast<double>(ForwardSteps(metric).size());
  state.counters["iterations"] = iterations;
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(s.pores.Size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_GeodesicOfVoxelSize)
    ->ArgsProduct({{96, 256}, {3, 5}, {1, 2, 4}, {1, 0}})
    ->ArgNames({"n", "cube", "ratio", "coarse_z"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tort

BENCHMARK_MAIN();
