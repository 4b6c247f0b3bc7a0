// Paired comparison of two versions of the distance transforms in one process: each benchmark
// iteration calls both, in alternating order, so that a noisy shared machine slows both alike.
// ab_compare.sh compiles the versions into the namespaces tort_base and tort_head.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "bench/distance/bench_sample.h"

#define TORT_DISTANCE_ENTRY_POINTS(ns)                                                           \
  namespace ns {                                                                                 \
  int GeodesicDistanceRaster(const tort::bench::Mask&, const tort::bench::Mask&,                 \
                             tort::F3DTModel<double>&, int, std::string_view);                   \
  int DistanceRaster(const tort::bench::Mask&, tort::F3DTModel<double>&, int, std::string_view); \
  }
TORT_DISTANCE_ENTRY_POINTS(tort_base)
TORT_DISTANCE_ENTRY_POINTS(tort_head)

namespace tort::bench {
namespace {

enum class Case { kGeodesicInPores, kChamferFromPoint, kApproxFromSolid };

// The same calls as distance_bench.
template <bool kHead>
int Call(Case c, const Sample& s, F3DTModel<double>& dist) {
  switch (c) {
    case Case::kGeodesicInPores:
      return kHead ? tort_head::GeodesicDistanceRaster(s.pores, s.seed, dist, 10, "Euclidean")
                   : tort_base::GeodesicDistanceRaster(s.pores, s.seed, dist, 10, "Euclidean");
    case Case::kChamferFromPoint:
      return kHead ? tort_head::DistanceRaster(s.seed, dist, 10, "Euclidean")
                   : tort_base::DistanceRaster(s.seed, dist, 10, "Euclidean");
    case Case::kApproxFromSolid:
      return kHead ? tort_head::DistanceRaster(s.solid, dist, 10, "EuclideanApprox")
                   : tort_base::DistanceRaster(s.solid, dist, 10, "EuclideanApprox");
  }
  return 0;
}

template <bool kHead>
double Milliseconds(Case c, const Sample& s, F3DTModel<double>& dist) {
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(Call<kHead>(c, s, dist));
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Iteration time is the head's call; the counters give both medians, the median of the
// per-pair ratios head / base, which is the figure to quote, and the ratio of the fastest calls.
void BM_Paired(benchmark::State& state, Case c) {
  const Sample& s = SampleOfSize(static_cast<int>(state.range(0)));
  F3DTModel<double> base, head;
  std::vector<double> base_ms, head_ms, ratio;
  bool odd = false;
  for (auto _ : state) {
    double b, h;
    if (odd) {
      h = Milliseconds<true>(c, s, head);
      b = Milliseconds<false>(c, s, base);
    } else {
      b = Milliseconds<false>(c, s, base);
      h = Milliseconds<true>(c, s, head);
    }
    odd = !odd;
    base_ms.push_back(b);
    head_ms.push_back(h);
    ratio.push_back(h / b);
    state.SetIterationTime(h / 1000.0);
  }
  if (base.Size() != head.Size() ||
      std::memcmp(base.Data, head.Data, base.Size() * sizeof(double)) != 0) {
    state.SkipWithError("the two versions give different maps");
  }
  state.counters["base_ms"] = Median(base_ms);
  state.counters["head_ms"] = Median(head_ms);
  state.counters["head/base"] = Median(ratio);
  // The fastest call of each, which the noise of a shared machine can only lengthen.
  const double base_min = *std::min_element(base_ms.begin(), base_ms.end());
  const double head_min = *std::min_element(head_ms.begin(), head_ms.end());
  state.counters["min_head/min_base"] = head_min / base_min;
}

#define TORT_PAIRED ->Arg(96)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(BM_Paired, GeodesicInPores, Case::kGeodesicInPores) TORT_PAIRED;
BENCHMARK_CAPTURE(BM_Paired, ChamferFromPoint, Case::kChamferFromPoint) TORT_PAIRED;
BENCHMARK_CAPTURE(BM_Paired, ApproxFromSolid, Case::kApproxFromSolid) TORT_PAIRED;

}  // namespace
}  // namespace tort::bench

BENCHMARK_MAIN();
