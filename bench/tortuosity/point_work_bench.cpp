// The per-point work of a worker against the porosity of the phase: the geodesic transform from
// the point and its rows of the two tables (binary mode, the shared reference table), the maps
// kept from point to point; with the bytes of the map a transform touches, counted on the sample.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "containers/spare_threads.h"
#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/phase_runs.h"
#include "distance/reference_table.h"
#include "tools/sample_volume.h"
#include "tortuosity/compact_point.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {
namespace {

constexpr int kPoints = 64;

// What the model of the bytes needs, counted once per sample.
struct Census {
  std::int64_t voxels = 0;
  std::int64_t phase = 0;  // phase voxels
  std::int64_t runs = 0;   // runs of phase voxels along x
  std::int64_t rows = 0;
  // 64-byte lines of a dense map of doubles holding at least one phase voxel: what one pass over
  // every row's runs brings through the caches (rows start on a line when W is a multiple of 8).
  std::int64_t phase_lines = 0;
};

struct Sample {
  F3DTModel<unsigned char> phase;
  FDTModel<int> Index;
  Census census;
};

Census Count(const F3DTModel<unsigned char>& I) {
  Census c;
  const std::int64_t W = I.GetW();
  c.voxels = static_cast<std::int64_t>(I.Size());
  c.rows = c.voxels / W;
  for (std::int64_t r = 0; r < c.rows; ++r) {
    const unsigned char* row = I.Data + r * W;
    bool inside = false;
    std::int64_t line = -1;
    for (std::int64_t x = 0; x < W; ++x) {
      const bool in = row[x] != 0;
      c.phase += in ? 1 : 0;
      c.runs += in && !inside ? 1 : 0;
      inside = in;
      const std::int64_t l = (r * W + x) / 8;
      if (in && l != line) ++c.phase_lines, line = l;
    }
  }
  return c;
}

// The n^3 sample of pore fraction `percent` (seed 12345, the largest pore component) and
// kPoints phase voxels drawn from it (seed 7).
const Sample& SampleOf(int n, int percent) {
  static std::map<std::pair<int, int>, Sample> samples;
  auto found = samples.find({n, percent});
  if (found != samples.end()) return found->second;
  Sample& s = samples[{n, percent}];
  PorousSampleOptions options;
  options.W = options.H = options.Z = n;
  options.seed = 12345;
  options.porosity = percent / 100.0;
  MakePorousSample(options, s.phase);
  std::vector<int> phase;
  for (std::size_t v = 0; v < s.phase.Size(); ++v)
    if (s.phase[v] != 0) phase.push_back(static_cast<int>(v));
  std::mt19937 rng(7);
  std::shuffle(phase.begin(), phase.end(), rng);
  Resize(s.Index, kPoints);
  for (int i = 0; i < kPoints; ++i)
    s.Index[i] = phase[static_cast<std::size_t>(i)];
  s.census = Count(s.phase);
  return s;
}

const FoldedReferenceTable& TableOf(int n) {
  static std::map<int, FoldedReferenceTable> tables;
  auto found = tables.find(n);
  if (found != tables.end()) return found->second;
  FoldedReferenceTable& t = tables[n];
  FoldedCornerReferenceTable(n, n, n, kDistanceIterations, t, 8);
  return t;
}

// Model counters, in bytes per call and per voxel of the box: the dense map is filled with the
// marker before the passes and swept for markers after them (3 x 8 bytes per voxel of the box),
// and a full pass over the runs moves the lines of the phase voxels; the compact map would do
// both on the phase voxels alone.
void ReportModel(benchmark::State& state, const Census& c) {
  const double N = static_cast<double>(c.voxels);
  state.counters["phase"] = static_cast<double>(c.phase) / N;
  state.counters["runs/voxel"] = static_cast<double>(c.runs) / N;
  state.counters["dense_fixed_B"] = 24.0 * N;
  state.counters["compact_fixed_B"] = 24.0 * static_cast<double>(c.phase);
  state.counters["dense_pass_B"] = 64.0 * static_cast<double>(c.phase_lines);
  state.counters["compact_pass_B"] = 8.0 * static_cast<double>(c.phase);
  // A worker's map, and what the shared run structure would cost (a pair of ints per run, two
  // offsets per row).
  state.counters["dense_map_B/voxel"] = 8.0;
  state.counters["compact_map_B/voxel"] = 8.0 * static_cast<double>(c.phase) / N;
  state.counters["runs_B/voxel"] =
      (8.0 * static_cast<double>(c.runs) + 16.0 * static_cast<double>(c.rows)) / N;
}

// One point per iteration, the 64 points in turn, as a worker of binary mode takes them:
// range(0) the size, range(1) the pore fraction in percent, range(2) the transform's threads.
void BM_PointWork(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sample& s = SampleOf(n, static_cast<int>(state.range(1)));
  const FoldedReferenceTable& table = TableOf(n);
  F3DTModel<unsigned char> noMask;
  PointStepState step{s.phase, noMask, false, s.Index};
  step.referenceTable = &table;
  step.transformThreads = static_cast<int>(state.range(2));
  PointVolumes volumes;
  std::vector<double> geoRow(kPoints), euclRow(kPoints);
  // The first point's fresh pages are a cost paid once per worker, not per point.
  ComputePoint(step, 0, volumes, geoRow, euclRow);
  int i = 0;
  for (auto _ : state) {
    i = (i + 1) % kPoints;
    ComputePoint(step, i, volumes, geoRow, euclRow);
    benchmark::DoNotOptimize(geoRow.data());
    benchmark::ClobberMemory();
  }
  ReportModel(state, s.census);
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(s.census.voxels),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// The part of a dense transform that does not depend on the phase: filling the kept map with
// the marker and the final sweep that turns markers into 0.
void BM_DenseFixedPart(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  F3DTModel<double> map(n, n, n);
  std::fill_n(map.Data, map.Size(), 0.0);
  for (auto _ : state) {
    std::fill_n(map.Data, map.Size(), kUnreachedReal);
    benchmark::ClobberMemory();
    for (std::size_t v = 0; v < map.Size(); ++v)
      map.Data[v] = map.Data[v] == kUnreachedReal ? 0.0 : map.Data[v];
    benchmark::DoNotOptimize(map.Data);
    benchmark::ClobberMemory();
  }
}

enum Storage { kDense = 0, kCompact = 1 };

// transform(w, i) for the workers w at once, worker 0 on the calling thread.
template <typename Transform>
void AtOnce(int workers, int i, Transform& transform) {
  std::vector<std::jthread> pool;
  for (int w = 1; w < workers; ++w)
    pool.emplace_back(transform, w, i);
  transform(0, i);
}

// The geodesic transform alone, dense map against compact map (range(2)), from the points in
// turn, on range(3) workers at once, each with its own map kept from call to call and its own
// point, as the loop's workers run: range(3) 1 shows one transform, more show the shared memory
// bandwidth. Each transform runs on range(4) threads. The compact side uses the phase runs built
// once (as the loop would per radius).
void BM_GeodesicStorage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sample& s = SampleOf(n, static_cast<int>(state.range(1)));
  const bool compact = state.range(2) == kCompact;
  const int workers = static_cast<int>(state.range(3));
  const int threads = static_cast<int>(state.range(4));
  static std::map<std::pair<int, int>, PhaseRuns> all_runs;
  PhaseRuns& runs = all_runs[{n, static_cast<int>(state.range(1))}];
  if (runs.row_first.empty()) MakePhaseRuns(s.phase, runs, 8);
  std::vector<F3DTModel<double>> dense(static_cast<std::size_t>(workers));
  std::vector<FDTModel<double>> values(static_cast<std::size_t>(workers));
  std::vector<int> counts(static_cast<std::size_t>(workers));
  auto transform = [&](int w, int i) {
    const std::int64_t source = s.Index[(i * workers + w) % kPoints];
    const std::size_t k = static_cast<std::size_t>(w);
    counts[k] = compact
                    ? GeodesicDistanceRaster(runs, source, values[k], 10, "Euclidean", threads)
                    : GeodesicDistanceRaster(s.phase, source, dense[k], 10, "Euclidean", threads);
  };
  auto round = [&](int i) { AtOnce(workers, i, transform); };
  round(0);  // fresh pages
  double iterations = 0;
  int i = 0;
  for (auto _ : state) {
    round(++i);
    for (int c : counts)
      iterations += c;
    benchmark::ClobberMemory();
  }
  state.counters["iterations"] =
      iterations / static_cast<double>(state.iterations()) / static_cast<double>(workers);
  state.counters["map_B/voxel"] =
      compact ? 8.0 * static_cast<double>(runs.Voxels()) / static_cast<double>(s.census.voxels)
              : 8.0;
  state.counters["runs_B/voxel"] =
      compact ? static_cast<double>(PhaseRunsBytes(runs)) / static_cast<double>(s.census.voxels)
              : 0.0;
}

// The tail of a radius: range(2) points still running, one thread each, beside range(3) threads
// lent to their transforms (the loop's workers with nothing left to take), as against range(3) 0,
// where those threads wait. The transforms' maps are the same either way.
void BM_TailTransforms(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sample& s = SampleOf(n, static_cast<int>(state.range(1)));
  const int points = static_cast<int>(state.range(2));
  const int lent = static_cast<int>(state.range(3));
  static std::map<std::pair<int, int>, PhaseRuns> all_runs;
  PhaseRuns& runs = all_runs[{n, static_cast<int>(state.range(1))}];
  if (runs.row_first.empty()) MakePhaseRuns(s.phase, runs, 8);
  std::vector<FDTModel<double>> values(static_cast<std::size_t>(points));
  SpareThreads spare;
  const LentThreads lenders(spare, lent);
  auto transform = [&](int w, int i) {
    const SpareThreads::Scope bound({lent > 0 ? &spare : nullptr, w, points + lent});
    GeodesicDistanceRaster(runs, s.Index[(i * points + w) % kPoints], values[std::size_t(w)], 10,
                           "Euclidean", 1);
  };
  auto round = [&](int i) { AtOnce(points, i, transform); };
  round(0);  // fresh pages
  int i = 0;
  for (auto _ : state) {
    round(++i);
    benchmark::ClobberMemory();
  }
  state.counters["joined"] =
      static_cast<double>(spare.Helped()) / static_cast<double>(state.iterations() + 1);
}

// One point's additions to the mean map of radius 0 over the whole box, reference values from
// the folded table: from the dense geodesic map (range(2) 0) or from the compact one (1), into
// the same compact mean map and counts.
void BM_MeanMapAdditions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Sample& s = SampleOf(n, static_cast<int>(state.range(1)));
  const bool compact = state.range(2) == kCompact;
  const FoldedReferenceTable& table = TableOf(n);
  PhaseRuns runs;
  MakePhaseRuns(s.phase, runs, 8);
  PhaseBits bits;
  MakePhaseBits(s.phase, bits);
  const std::int64_t source = s.Index[0];
  F3DTModel<double> dense, noReference;
  FDTModel<double> values;
  if (compact) {
    GeodesicDistanceRaster(runs, source, values, 10, "Euclidean", 8);
  } else {
    GeodesicDistanceRaster(s.phase, source, dense, 10, "Euclidean", 8);
  }
  std::vector<double> mean(static_cast<std::size_t>(bits.count), 0.0);
  std::vector<std::uint8_t> visits(static_cast<std::size_t>(bits.count), 0);
  const std::int64_t N = s.census.voxels;
  for (auto _ : state) {
    if (compact) {
      AccumulateMeanMap(runs, values.Data, nullptr, nullptr, &table, source, 0, N, mean.data(),
                        visits.data());
    } else {
      AccumulateMeanMap(dense, noReference, &table, source, 0, N, bits, mean.data(), visits.data());
    }
    benchmark::DoNotOptimize(mean.data());
    benchmark::ClobberMemory();
  }
}

// The first touch of a fresh worker map: range(0) MiB of fresh anonymous memory written once
// (as the set-up of a transform writes its map), by range(1) threads each writing its own block,
// with transparent huge pages asked for (range(2) 1, as the containers do) or refused (0).
void BM_FreshMap(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const int threads = static_cast<int>(state.range(1));
  const bool huge = state.range(2) != 0;
  for (auto _ : state) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    madvise(memory, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    double* map = static_cast<double*>(memory);
    const std::size_t n = bytes / sizeof(double);
    auto touch = [&](int t) {
      std::fill(map + n * t / threads, map + n * (t + 1) / threads, kUnreachedReal);
    };
    {
      std::vector<std::jthread> pool;
      for (int t = 1; t < threads; ++t)
        pool.emplace_back(touch, t);
      touch(0);
    }
    benchmark::DoNotOptimize(map[n / 2]);
    munmap(memory, bytes);
  }
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PointWork)
    ->ArgsProduct({{256}, {15, 30, 45, 70}, {1}})
    ->ArgNames({"n", "pores%", "threads"})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 512^3: fewer repetitions (about 3 s a point on one thread), and the one-worker case.
BENCHMARK(BM_PointWork)
    ->ArgsProduct({{512}, {15, 30, 45, 70}, {1, 15}})
    ->ArgNames({"n", "pores%", "threads"})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GeodesicStorage)
    ->ArgsProduct({{256}, {15, 30, 45, 70}, {kDense, kCompact}, {1, 8}, {1}})
    ->ArgNames({"n", "pores%", "compact", "workers", "threads"})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One point's transform on more threads of its own, as when the workers leave threads over.
BENCHMARK(BM_GeodesicStorage)
    ->ArgsProduct({{256}, {45}, {kCompact}, {1}, {1, 2, 4, 8, 15}})
    ->ArgNames({"n", "pores%", "compact", "workers", "threads"})
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The last points of a radius, alone or with the other threads of 15 lent to them.
BENCHMARK(BM_TailTransforms)
    ->Args({256, 45, 1, 0})
    ->Args({256, 45, 1, 14})
    ->Args({256, 45, 3, 0})
    ->Args({256, 45, 3, 12})
    ->Args({256, 45, 8, 0})
    ->Args({256, 45, 8, 7})
    ->ArgNames({"n", "pores%", "points", "lent"})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One worker whose transforms take every thread, as at 1000^3 today.
BENCHMARK(BM_GeodesicStorage)
    ->ArgsProduct({{512}, {30, 70}, {kDense, kCompact}, {1}, {15}})
    ->ArgNames({"n", "pores%", "compact", "workers", "threads"})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MeanMapAdditions)
    ->ArgsProduct({{256}, {15, 45, 70}, {kDense, kCompact}})
    ->ArgNames({"n", "pores%", "compact"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FreshMap)
    ->ArgsProduct({{1024}, {1, 2, 4, 8, 15}, {0, 1}})
    ->ArgNames({"MiB", "threads", "huge"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DenseFixedPart)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tort

BENCHMARK_MAIN();
