// Whole erosion loops on a seeded porous volume, with the reference transform run at every point
// (plain), only at radius 0 (kept rows and slices), or replaced by the shared reference table on
// one or more workers, also with the three axes face to face; one face-to-face transform beside
// one point's; and the erosion step alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/reference_table.h"
#include "tools/sample_volume.h"
#include "tortuosity/directions.h"
#include "tortuosity/erosion_loop.h"
#include "tortuosity/erosion_step.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {
namespace {

struct Sample {
  F3DTModel<unsigned char> pores;
  F3DTModel<std::uint8_t> erosion;  // distance to the solid, rounded up
  int R = 0;
  FDTModel<int> Index;
  FDTModel<double> DistFromC;
};

const Sample& SampleOfSize(int size, int points) {
  static std::map<std::pair<int, int>, Sample> samples;
  auto found = samples.find({size, points});
  if (found != samples.end()) return found->second;
  Sample& s = samples[{size, points}];
  PorousSampleOptions options;
  options.W = options.H = options.Z = size;
  options.seed = 2024;
  MakePorousSample(options, s.pores);
  F3DTModel<unsigned char> solid(size, size, size);
  for (std::size_t v = 0; v < solid.Size(); ++v)
    solid[v] = s.pores[v] != 0 ? 0 : 255;
  F3DTModel<double> toSolid;
  DistanceRaster(solid, toSolid, 10, "EuclideanApprox");
  Resize(s.erosion, size, size, size);
  for (std::size_t v = 0; v < s.erosion.Size(); ++v) {
    s.erosion[v] = static_cast<std::uint8_t>(s.pores[v] != 0 ? std::ceil(toSolid[v]) : 0.0);
    s.R = std::max(s.R, static_cast<int>(s.erosion[v]));
  }
  std::vector<int> phase;
  for (std::size_t v = 0; v < s.pores.Size(); ++v) {
    if (s.pores[v] != 0) phase.push_back(static_cast<int>(v));
  }
  std::mt19937 rng(7);
  std::shuffle(phase.begin(), phase.end(), rng);
  Resize(s.Index, points);
  Resize(s.DistFromC, points);
  for (int i = 0; i < points; ++i) {
    s.Index[i] = phase[static_cast<std::size_t>(i)];
    s.DistFromC[i] = 1.0 + i;
  }
  return s;
}

// kTableXyz: the shared table, and the three axes measured face to face at every radius.
enum class Mode { kPlain, kKept, kTable, kTableXyz };

// args: size, points, workers.
void RunLoop(benchmark::State& state, Mode mode, int radiiInFlight) {
  const int size = static_cast<int>(state.range(0));
  const int points = static_cast<int>(state.range(1));
  const Sample& s = SampleOfSize(size, points);
  F3DTModel<unsigned char> I(size, size, size);
  F3DTModel<std::uint8_t> erosion(size, size, size);
  F3DTModel<unsigned char> noMask;
  ErosionLoopOptions options;
  options.workers = static_cast<int>(state.range(2));
  options.radiiInFlight = radiiInFlight;
  options.referenceTable = mode == Mode::kTable || mode == Mode::kTableXyz;
  options.threads = options.workers;
  DirectionFaces faces;
  if (mode == Mode::kTableXyz) faces.axes = {0, 1, 2};
  faces.planes[0] = faces.planes[1] = faces.planes[2] = size;
  options.reuseReference = mode != Mode::kPlain;
  // A preview of the first plane after every point, as a run with OUTPREV has.
  struct Previews : LoopObserver {
    std::int64_t count = 0;
    std::optional<PreviewRequest> PreviewWanted() override { return PreviewRequest{}; }
    void PreviewReady(const PointEvent&, F2DTModel<double>& slice) override {
      benchmark::DoNotOptimize(slice.Data);
      ++count;
    }
  } io;
  std::int64_t referenceTransforms = 0;
  LoopTimes sum;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(s.pores.Data, s.pores.Size(), I.Data);
    std::copy_n(s.erosion.Data, s.erosion.Size(), erosion.Data);
    state.ResumeTiming();
    const ErosionLoopInput in{I, erosion, noMask, false, s.R, s.Index, s.DistFromC, false, &faces};
    const ErosionLoopResult loop = ErosionLoop(in, io, options);
    benchmark::DoNotOptimize(loop.meanMap.Data);
    referenceTransforms = loop.referenceTransforms;
    const LoopTimes& times = loop.times;
    sum.table += times.table;
    sum.transforms += times.transforms;
    sum.meanMap += times.meanMap;
    sum.commit += times.commit;
    sum.wall += times.wall;
  }
  // Shares of the loop's wall time; the worker parts are summed over the workers, so
  // `transforms` near the worker count means the workers were kept busy.
  const double wall = sum.wall > 0.0 ? sum.wall : 1.0;
  state.counters["table"] = sum.table / wall;
  state.counters["transforms"] = sum.transforms / wall;
  state.counters["mean map"] = sum.meanMap / wall;
  state.counters["commit"] = sum.commit / wall;
  // Radii measured: the loop ends early when no point reaches another any more.
  state.counters["radii"] = double(io.count) / double(points) / double(state.iterations());
  state.counters["points"] = points;
  state.counters["reference transforms"] = double(referenceTransforms);
}

// One geodesic transform in the pores per thread, every thread at once from its own source: the
// time per call against one thread alone shows what the shared memory bandwidth allows.
void BM_ConcurrentGeodesic(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Sample& s = SampleOfSize(size, 64);
  F3DTModel<unsigned char> seed(size, size, size);
  std::fill_n(seed.Data, seed.Size(), static_cast<unsigned char>(0));
  seed[s.Index[state.thread_index() % 64]] = 255;
  F3DTModel<double> map;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GeodesicDistanceRaster(s.pores, seed, map, 10, "Euclidean"));
  }
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(seed.Size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// One face-to-face transform from the plane x = 0 with its reading, against one point's geodesic
// transform, on one thread: what an axis costs beside a point. Second argument: the budget, 0
// until the map is final (as the loop runs the axes), 10 the points' default.
void BM_FaceToFace(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int budget = state.range(1) == 0 ? kUntilConverged : static_cast<int>(state.range(1));
  const Sample& s = SampleOfSize(size, 64);
  DirectionFaces faces;
  faces.axes = {0};
  faces.planes[0] = faces.planes[1] = faces.planes[2] = size;
  DirectionScratch scratch;
  for (auto _ : state) {
    const DirectionResult d = MeasureDirection(s.pores, faces, 0, 0, budget, 1, scratch);
    benchmark::DoNotOptimize(d.meanTortuosity);
  }
}

void BM_PointGeodesic(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Sample& s = SampleOfSize(size, 64);
  F3DTModel<double> map;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GeodesicDistanceRaster(s.pores, s.Index[0], map, 10, "Euclidean"));
  }
}

// Radius 0's addition of one point's values to the mean map, with the reference values from the
// point's own unobstructed map or from the shared corner table.
void BM_AccumulateMeanMap(benchmark::State& state, bool fromTable) {
  const int size = static_cast<int>(state.range(0));
  const Sample& s = SampleOfSize(size, 64);
  F3DTModel<unsigned char> seed(size, size, size);
  std::fill_n(seed.Data, seed.Size(), static_cast<unsigned char>(0));
  const std::int64_t source = s.Index[0];
  seed[source] = 255;
  F3DTModel<double> geo, ref;
  FoldedReferenceTable table;
  GeodesicDistanceRaster(s.pores, seed, geo, 10, "Euclidean");
  DistanceRaster(seed, ref, 10, "Euclidean");
  FoldedCornerReferenceTable(size, size, size, table);
  PhaseBits phase;
  MakePhaseBits(s.pores, phase);
  std::vector<double> mean(static_cast<std::size_t>(phase.count), 0.0);
  std::vector<std::uint16_t> visits(mean.size(), 0);
  const std::int64_t N = static_cast<std::int64_t>(geo.Size());
  for (auto _ : state) {
    AccumulateMeanMap(geo, ref, fromTable ? &table : nullptr, source, 0, N, phase, mean.data(),
                      visits.data());
    benchmark::DoNotOptimize(mean.data());
  }
  state.counters["voxels/s"] =
      benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ErosionLoop(benchmark::State& state, Mode mode) {
  RunLoop(state, mode, ErosionLoopOptions{}.radiiInFlight);
}

// args: size, points, workers, radii in flight.
void BM_RadiiInFlight(benchmark::State& state) {
  RunLoop(state, Mode::kTable, static_cast<int>(state.range(3)));
}

void BM_ErosionStep(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Sample& s = SampleOfSize(size, 1);
  F3DTModel<unsigned char> I(size, size, size);
  F3DTModel<std::uint8_t> erosion(size, size, size);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(s.pores.Data, s.pores.Size(), I.Data);
    std::copy_n(s.erosion.Data, s.erosion.Size(), erosion.Data);
    state.ResumeTiming();
    benchmark::DoNotOptimize(ErosionStep(I, erosion));
  }
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(I.Size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_CAPTURE(BM_ErosionLoop, plain, Mode::kPlain)
    ->Args({64, 8, 1})
    ->Args({96, 8, 1})
    ->Args({96, 32, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ErosionLoop, kept_reference, Mode::kKept)
    ->Args({64, 8, 1})
    ->Args({96, 8, 1})
    ->Args({96, 32, 1})
    ->Args({256, 64, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The shared reference table, one worker and then more.
BENCHMARK_CAPTURE(BM_ErosionLoop, reference_table, Mode::kTable)
    ->Args({96, 32, 1})
    ->Args({96, 32, 4})
    ->Args({96, 32, 15})
    ->Args({160, 32, 1})
    ->Args({160, 32, 15})
    ->Args({256, 64, 1})
    ->Args({256, 64, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same with the three axes face to face: beside reference_table/256/64/15, what they add.
BENCHMARK_CAPTURE(BM_ErosionLoop, reference_table_xyz, Mode::kTableXyz)
    ->Args({96, 32, 15})
    ->Args({256, 64, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FaceToFace)->Args({256, 0})->Args({256, 10})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointGeodesic)->Arg(256)->Unit(benchmark::kMillisecond);
// The same loop with two, three and four radii in flight.
BENCHMARK(BM_RadiiInFlight)
    ->Args({256, 64, 15, 2})
    ->Args({256, 64, 15, 3})
    ->Args({256, 64, 15, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AccumulateMeanMap, map, false)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AccumulateMeanMap, table, true)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcurrentGeodesic)
    ->Arg(256)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ErosionStep)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tort

BENCHMARK_MAIN();
