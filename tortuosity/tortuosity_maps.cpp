// Per-point step, current and mean tortuosity maps.
#include "tortuosity/tortuosity_maps.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/reference_table.h"
#include "output/text_format.h"

namespace tort {

void ReleasePointVolumes(PointVolumes& volumes) {
  Release(volumes.geodesic_map);
  Release(volumes.reference_map);
}

void GeodesicMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  GeodesicDistanceRaster(state.I, s, volumes.geodesic_map, kPointTransformIterations,
                         kPointTransformChoice);
}

void ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  if (state.maskMode) {
    GeodesicDistanceRaster(state.mask, s, volumes.reference_map, kPointTransformIterations,
                           kPointTransformChoice);
  } else {
    DistanceRaster(state.I.GetW(), state.I.GetH(), state.I.GetZ(), s, volumes.reference_map,
                   kPointTransformIterations, kPointTransformChoice);
  }
}

PointStatus ComputePoint(const PointStepState& state, int i, PointVolumes& volumes,
                         std::span<double> geoRow, std::span<double> euclRow) {
  const int n = state.Index.GetW();
  const std::int64_t s = state.Index[i];
  if (state.I[s] == 0) {
    std::fill(geoRow.begin(), geoRow.end(), 0.0);
    std::fill(euclRow.begin(), euclRow.end(), 0.0);
    return PointStatus::kOut;
  }
  GeodesicMap(state, s, volumes);
  const double* geo = volumes.geodesic_map.Data;
  for (int j = 0; j < n; ++j)
    geoRow[j] = j == i ? 0.0 : geo[state.Index[j]];

  if (state.referenceTable != nullptr) {
    ReferenceRow(*state.referenceTable, state.Index, i, euclRow);
  } else if (state.r == 0 || !state.reuseReference) {
    ReferenceMap(state, s, volumes);
    const double* ref = volumes.reference_map.Data;
    for (int j = 0; j < n; ++j)
      euclRow[j] = j == i ? 0.0 : ref[state.Index[j]];
  }
  return PointStatus::kIn;
}

void PointLines(const PointStepState& state, int i, PointStatus status, int pointsOutBefore,
                const LineSink& say) {
  const std::string point = FormatInt(i + 1);
  const std::string count = FormatInt(state.Index.GetW());
  const std::string r = FormatInt(state.r);
  const std::string R = FormatInt(state.R);
  auto line = [&](std::string_view pattern) { say(Substitute(pattern, {point, count, r, R})); };

  line("Point {0}/{1} (r={2}/{3})");
  if (status == PointStatus::kIn) {
    line("Geodesic Distance Transform ({0}/{1} r={2}/{3})");
    line(state.maskMode ? "Geodesic Distance Transform in Mask ({0}/{1} r={2}/{3})"
                        : "Euclidean Distance Transform ({0}/{1} r={2}/{3})");
    line("3D current map of tortuosities ({0}/{1} r={2}/{3})");
    return;
  }
  say(Substitute("{0}/{1} points out ({2}/{3} r={4}/{5})",
                 {FormatInt(pointsOutBefore + 1), count, point, count, r, R}));
  line("3D maps of morphological tortuosities ({0}/{1} r={2}/{3})");
}

namespace {

// Every term of one point on the voxels [begin, end) other than its starting voxel goes to
// add(v, value); the starting voxel's term is 1.0. The terms come in voxel order, so the mean
// map and its sparse terms see the same values from one loop.
template <typename Add>
void ForEachTerm(const double* geo, const double* ref, std::int64_t begin, std::int64_t end,
                 Add& add) {
  for (std::int64_t v = begin; v < end; ++v) {
    if (geo[v] != 0.0) add(v, CurrentTortuosity(geo[v], ref[v]));
  }
}

// The reference value of a voxel of row (y, z) at column x is the table's at |x - px| in the row
// of offsets (|y - py|, |z - pz|); the row is read backwards left of the source.
template <typename Add>
void ForEachTermFromTable(const double* geo, const F3DTModel<double>& table, std::int64_t s,
                          std::int64_t begin, std::int64_t end, Add& add) {
  const std::int64_t W = table.GetW();
  const std::int64_t H = table.GetH();
  const std::int64_t px = s % W;
  const std::int64_t py = (s / W) % H;
  const std::int64_t pz = s / (W * H);
  std::int64_t v = begin;
  while (v < end) {
    const std::int64_t row = v / W;
    const std::int64_t rowStart = row * W;
    const std::int64_t rowEnd = std::min(end, rowStart + W);
    const std::int64_t y = row % H;
    const std::int64_t z = row / H;
    const double* t = table.Data + W * (std::abs(y - py) + H * std::abs(z - pz));
    // Left of the source: offset px - x, falling as x grows.
    const std::int64_t split = std::min(rowEnd, rowStart + px);
    for (; v < split; ++v) {
      if (geo[v] != 0.0) add(v, CurrentTortuosity(geo[v], t[px - (v - rowStart)]));
    }
    for (; v < rowEnd; ++v) {
      if (geo[v] != 0.0) add(v, CurrentTortuosity(geo[v], t[(v - rowStart) - px]));
    }
  }
}

template <typename Add>
void ForEachMeanMapTerm(const F3DTModel<double>& geodesic_map,
                        const F3DTModel<double>& reference_map,
                        const F3DTModel<double>* referenceTable, std::int64_t s, std::int64_t begin,
                        std::int64_t end, Add& add) {
  const double* geo = geodesic_map.Data;
  // The starting voxel is left out of the loops: it counts 1.0.
  auto part = [&](std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    if (referenceTable != nullptr) {
      ForEachTermFromTable(geo, *referenceTable, s, from, to, add);
    } else {
      ForEachTerm(geo, reference_map.Data, from, to, add);
    }
  };
  part(begin, std::min(end, s));
  if (begin <= s && s < end) add(s, 1.0);
  part(std::max(begin, s + 1), end);
}

}  // namespace

void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map, std::int64_t s,
                       F3DTModel<double>& meanMap, F3DTModel<int>& visits) {
  AccumulateMeanMap(geodesic_map, reference_map, nullptr, s, 0,
                    static_cast<std::int64_t>(geodesic_map.Size()), meanMap, visits);
}

void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map,
                       const F3DTModel<double>* referenceTable, std::int64_t s, std::int64_t begin,
                       std::int64_t end, F3DTModel<double>& meanMap, F3DTModel<int>& visits) {
  double* mean = meanMap.Data;
  int* count = visits.Data;
  auto add = [mean, count](std::int64_t v, double value) {
    ++count[v];
    mean[v] += value;
  };
  ForEachMeanMapTerm(geodesic_map, reference_map, referenceTable, s, begin, end, add);
}

void CollectMeanMapTerms(const F3DTModel<double>& geodesic_map,
                         const F3DTModel<double>& reference_map,
                         const F3DTModel<double>* referenceTable, std::int64_t s,
                         std::int64_t begin, std::int64_t end, MeanMapTerms& terms) {
  const std::int64_t length = std::max<std::int64_t>(end - begin, 0);
  terms.counted.assign(static_cast<std::size_t>((length + 63) / 64), 0);
  terms.values.clear();
  std::uint64_t* counted = terms.counted.data();
  std::vector<double>& values = terms.values;
  auto add = [counted, &values, begin](std::int64_t v, double value) {
    const std::int64_t k = v - begin;
    counted[k >> 6] |= std::uint64_t(1) << (k & 63);
    values.push_back(value);
  };
  ForEachMeanMapTerm(geodesic_map, reference_map, referenceTable, s, begin, end, add);
}

bool AddMeanMapTerms(const MeanMapTerms& terms, std::int64_t begin, std::int64_t end,
                     F3DTModel<double>& meanMap, F3DTModel<int>& visits) {
  const std::int64_t length = std::max<std::int64_t>(end - begin, 0);
  if (terms.counted.size() != static_cast<std::size_t>((length + 63) / 64)) return false;
  std::size_t total = 0;
  for (const std::uint64_t word : terms.counted)
    total += static_cast<std::size_t>(std::popcount(word));
  if (total != terms.values.size()) return false;
  double* mean = meanMap.Data + begin;
  int* count = visits.Data + begin;
  const double* value = terms.values.data();
  for (std::size_t w = 0; w < terms.counted.size(); ++w) {
    // Only the set bits: sparse words cost one test.
    for (std::uint64_t word = terms.counted[w]; word != 0; word &= word - 1) {
      const std::int64_t k = std::int64_t(w) * 64 + std::countr_zero(word);
      ++count[k];
      mean[k] += *value++;
    }
  }
  return true;
}

void FinaliseMeanMap(F3DTModel<double>& meanMap, const F3DTModel<int>& visits) {
  const std::int64_t N = static_cast<std::int64_t>(meanMap.Size());
  double* mean = meanMap.Data;
  const int* count = visits.Data;
  for (std::int64_t v = 0; v < N; ++v) {
    if (mean[v] != 0.0 && count[v] != 0) mean[v] /= static_cast<double>(count[v]);
  }
}

}  // namespace tort
