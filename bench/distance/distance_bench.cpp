// Whole calls of the distance transforms on a seeded porous volume, production and literal
// implementation side by side: the geodesic map in the pores, the unobstructed map from one
// point (both "Euclidean", nbIt 10, as per starting point) and the "EuclideanApprox" map of
// the whole volume from the solid phase (as in pre-processing); and the corner reference table
// with its exactness check, which replaces the unobstructed map of every point.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench/distance/bench_sample.h"
#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/raster_transform.h"
#include "distance/reference_table.h"
#include "distance/volume_passes.h"
#include "tests/distance/reference_transforms.h"

namespace tort {
namespace {

using bench::Mask;
using bench::Sample;
using bench::SampleOfSize;

using Geodesic = int (*)(const Mask&, const Mask&, F3DTModel<double>&, int, std::string_view);
using Chamfer = int (*)(const Mask&, F3DTModel<double>&, int, std::string_view);

void Report(benchmark::State& state, const Mask& grid, int iterations) {
  const double voxels = static_cast<double>(grid.Size());
  state.counters["voxels/s"] =
      benchmark::Counter(voxels, benchmark::Counter::kIsIterationInvariantRate);
  // Seconds per voxel and pass, with two passes per iteration performed.
  state.counters["s/voxel/pass"] =
      benchmark::Counter(voxels * 2 * iterations, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  state.counters["iterations"] = iterations;
}

void BM_GeodesicInPores(benchmark::State& state, Geodesic transform) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  F3DTModel<double> dist;
  int iterations = 0;
  for (auto _ : state) {
    iterations = transform(s.pores, s.seed, dist, 10, "Euclidean");
    benchmark::DoNotOptimize(dist.Data);
    benchmark::ClobberMemory();
  }
  Report(state, s.pores, iterations);
}

void BM_ChamferFromPoint(benchmark::State& state, Chamfer transform) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  F3DTModel<double> dist;
  int iterations = 0;
  for (auto _ : state) {
    iterations = transform(s.seed, dist, 10, "Euclidean");
    benchmark::DoNotOptimize(dist.Data);
    benchmark::ClobberMemory();
  }
  Report(state, s.seed, iterations);
}

void BM_ApproxFromSolid(benchmark::State& state, Chamfer transform) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  F3DTModel<double> dist;
  int iterations = 0;
  for (auto _ : state) {
    iterations = transform(s.solid, dist, 10, "EuclideanApprox");
    benchmark::DoNotOptimize(dist.Data);
    benchmark::ClobberMemory();
  }
  Report(state, s.solid, iterations);
}

// The geodesic map in the pores from the one source voxel, on range(1) threads: the call a
// worker makes when the run has fewer workers than threads. With range(2) 1 the map is kept from
// call to call, as a worker keeps its maps from point to point; with 0 every call writes a fresh
// map, as a worker's first point does, and pays the first touch of its pages.
void BM_GeodesicThreads(benchmark::State& state) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  const bool kept = state.range(2) != 0;
  F3DTModel<double> dist;
  if (kept) GeodesicDistanceRaster(s.pores, s.source, dist, 10, "Euclidean", threads);
  int iterations = 0;
  for (auto _ : state) {
    if (!kept) Release(dist);
    iterations = GeodesicDistanceRaster(s.pores, s.source, dist, 10, "Euclidean", threads);
    benchmark::DoNotOptimize(dist.Data);
    benchmark::ClobberMemory();
  }
  Report(state, s.pores, iterations);
}

// The table of an n^3 box and its check over the 8 corners, range(1) corners at once: its cost in
// units of BM_ChamferFromPoint is what the table costs against one point's own transform.
void BM_ReferenceTable(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  FoldedReferenceTable table;
  bool exact = false;
  for (auto _ : state) {
    exact = FoldedCornerReferenceTable(n, n, n, table) &&
            ReferenceTableExact(table, kDistanceIterations, threads);
    benchmark::DoNotOptimize(table.values.data());
    benchmark::ClobberMemory();
  }
  state.counters["exact"] = exact ? 1 : 0;
}

// The folded table of an n^3 box alone, range(1) threads, range(2) the metric (0 3x3x3, 1 5x5x5):
// made plane by plane (streamed) or from the dense corner map of the budget (dense), the oracle.
void CornerTableBuild(benchmark::State& state, bool streamed) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const Metric metric = state.range(2) == 1 ? Metric::k5x5x5 : Metric::k3x3x3;
  FoldedReferenceTable table;
  bool folds = false;
  for (auto _ : state) {
    if (streamed) {
      folds = StreamedCornerReferenceTable(n, n, n, table, metric, threads);
    } else {
      F3DTModel<double> corner;
      CornerReferenceTable(n, n, n, kDistanceIterations, corner, threads, metric);
      folds = FoldReferenceTable(corner, table, threads, metric);
    }
    benchmark::DoNotOptimize(table.values.data());
    benchmark::ClobberMemory();
  }
  state.counters["folds"] = folds ? 1 : 0;
}
void BM_CornerTableStreamed(benchmark::State& state) {
  CornerTableBuild(state, true);
}
void BM_CornerTableDense(benchmark::State& state) {
  CornerTableBuild(state, false);
}

// The erosion distances as pre-processing makes them, every pass on range(1) threads: the box of
// the pores, their complement, the "294150" map from it, the largest radius and the crop.
void BM_ErosionDistances(benchmark::State& state) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  F3DTModel<unsigned char> phase(s.pores.W, s.pores.H, s.pores.Z);
  F3DTModel<int> units;
  F3DTModel<std::uint8_t> erosion;
  int R = 0;
  for (auto _ : state) {
    std::copy(s.pores.Data, s.pores.Data + s.pores.Size(), phase.Data);
    const VoxelBox box = NonZeroBox(phase, threads);
    ComplementVolume(phase, threads);
    DistanceRaster(phase, units, 10, "294150", threads);
    R = LargestApproxRadius(units, threads);
    CropWholeDistances(units, box, erosion, threads);
    benchmark::DoNotOptimize(erosion.Data);
    benchmark::ClobberMemory();
  }
  state.counters["R"] = R;
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(s.pores.Size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// One converged map of each metric in the pores from the one source voxel, on range(2) threads:
// the cost of the 5x5x5 steps against the 26 neighbours (range(1): 3 or 5), and beside them the
// unobstructed map from the same voxel.
void BM_MetricConverged(benchmark::State& state) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  const Metric metric = state.range(1) == 5 ? Metric::k5x5x5 : Metric::k3x3x3;
  const int threads = static_cast<int>(state.range(2));
  const bool geodesic = state.range(3) != 0;
  F3DTModel<double> dist;
  int iterations = 0;
  for (auto _ : state) {
    iterations = geodesic ? GeodesicDistanceRaster(s.pores, s.source, dist, kUntilConverged,
                                                   "Euclidean", threads, metric)
                          : DistanceRaster(s.pores.W, s.pores.H, s.pores.Z, s.source, dist,
                                           kUntilConverged, "Euclidean", threads, metric);
    benchmark::DoNotOptimize(dist.Data);
    benchmark::ClobberMemory();
  }
  Report(state, s.pores, iterations);
}

// The production transforms on the baseline build of the passes, where the AVX2 one would be
// chosen; the benchmarks run in sequence, so switching the engine around the calls is safe.
int GeodesicBaseline(const Mask& I, const Mask& start, F3DTModel<double>& dist, int nbIt,
                     std::string_view choice) {
  detail::UseRasterEngine(detail::RasterEngine::kBaseline);
  const int count = GeodesicDistanceRaster(I, start, dist, nbIt, choice);
  detail::UseRasterEngine(detail::RasterEngine::kAvx2);
  return count;
}

int ChamferBaseline(const Mask& start, F3DTModel<double>& dist, int nbIt, std::string_view choice) {
  detail::UseRasterEngine(detail::RasterEngine::kBaseline);
  const int count = DistanceRaster(start, dist, nbIt, choice);
  detail::UseRasterEngine(detail::RasterEngine::kAvx2);
  return count;
}

int GeodesicCount(const Mask& I, const Mask& start, F3DTModel<double>& dist, int nbIt,
                  std::string_view choice) {
  return GeodesicDistanceRaster(I, start, dist, nbIt, choice);
}

int ChamferCount(const Mask& start, F3DTModel<double>& dist, int nbIt, std::string_view choice) {
  return DistanceRaster(start, dist, nbIt, choice);
}

constexpr Geodesic kGeodesic = &GeodesicCount;
constexpr Geodesic kGeodesicBaseline = &GeodesicBaseline;
constexpr Chamfer kChamferBaseline = &ChamferBaseline;
constexpr Geodesic kGeodesicLiteral = &reference::GeodesicDistanceRaster;
constexpr Chamfer kChamfer = &ChamferCount;
constexpr Chamfer kChamferLiteral = &reference::DistanceRaster;

// Size 256 is the reference figure; 96 gives a quick run (--benchmark_filter=/96).
#define TORT_SIZES ->Arg(96)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(BM_GeodesicInPores, production, kGeodesic) TORT_SIZES;
BENCHMARK_CAPTURE(BM_GeodesicInPores, literal, kGeodesicLiteral) TORT_SIZES;
BENCHMARK_CAPTURE(BM_GeodesicInPores, production_baseline, kGeodesicBaseline) TORT_SIZES;
BENCHMARK_CAPTURE(BM_ChamferFromPoint, production, kChamfer) TORT_SIZES;
BENCHMARK_CAPTURE(BM_ChamferFromPoint, literal, kChamferLiteral) TORT_SIZES;
BENCHMARK_CAPTURE(BM_ChamferFromPoint, production_baseline, kChamferBaseline) TORT_SIZES;
BENCHMARK_CAPTURE(BM_ApproxFromSolid, production, kChamfer) TORT_SIZES;
BENCHMARK_CAPTURE(BM_ApproxFromSolid, literal, kChamferLiteral) TORT_SIZES;
BENCHMARK_CAPTURE(BM_ApproxFromSolid, production_baseline, kChamferBaseline) TORT_SIZES;
// 512 is the reference figure (about 1.5 GB with the sample); 24 shows the cost of the threads on
// a small grid.
BENCHMARK(BM_GeodesicThreads)
    ->ArgsProduct({{24, 96, 256, 512}, {1, 2, 3, 4, 8, 15}, {1, 0}})
    ->ArgNames({"n", "threads", "kept"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ErosionDistances)
    ->ArgsProduct({{256, 512}, {1, 4, 15}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MetricConverged)
    ->ArgsProduct({{96, 256}, {3, 5}, {1, 4}, {1, 0}})
    ->ArgNames({"n", "cube", "threads", "geodesic"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReferenceTable)
    ->ArgsProduct({{96, 256}, {1, 8}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CornerTableStreamed)
    ->ArgsProduct({{256}, {1, 4, 15}, {0, 1}})
    ->ArgNames({"n", "threads", "metric"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CornerTableDense)
    ->ArgsProduct({{256}, {1, 15}, {0, 1}})
    ->ArgNames({"n", "threads", "metric"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tort

BENCHMARK_MAIN();
