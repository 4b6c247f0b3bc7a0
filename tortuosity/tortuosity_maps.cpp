// Per-point step, current and mean tortuosity maps.
#include "tortuosity/tortuosity_maps.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/reference_table.h"
#include "output/text_format.h"

namespace tort {

void ReleasePointVolumes(PointVolumes& volumes) {
  Release(volumes.geodesic_map);
  Release(volumes.reference_map);
}

int PointTransformBudget(int iterations) {
  return iterations == 0 ? kUntilConverged : iterations;
}

void GeodesicMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  GeodesicDistanceRaster(state.I, s, volumes.geodesic_map, state.iterations, kPointTransformChoice,
                         state.transformThreads);
}

void ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  if (state.maskMode) {
    GeodesicDistanceRaster(state.mask, s, volumes.reference_map, state.iterations,
                           kPointTransformChoice, state.transformThreads);
  } else {
    DistanceRaster(state.I.GetW(), state.I.GetH(), state.I.GetZ(), s, volumes.reference_map,
                   state.iterations, kPointTransformChoice, state.transformThreads);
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

// Adds the current value of voxel v, whose reference value is `ref`, when it was reached.
inline void AccumulateVoxel(const double* geo, double ref, std::int64_t v, double* mean,
                            int* visits) {
  if (geo[v] != 0.0) {
    ++visits[v];
    mean[v] += CurrentTortuosity(geo[v], ref);
  }
}

void Accumulate(const double* geo, const double* ref, double* mean, int* visits, std::int64_t begin,
                std::int64_t end) {
  for (std::int64_t v = begin; v < end; ++v)
    AccumulateVoxel(geo, ref[v], v, mean, visits);
}

// Voxels [v, rowEnd) of the row that starts at rowStart, whose reference values are t[|x - px|];
// left of the source the offset falls as x grows.
void AccumulateRow(const double* geo, const double* t, std::int64_t px, std::int64_t rowStart,
                   std::int64_t v, std::int64_t rowEnd, double* mean, int* visits) {
  const std::int64_t split = std::min(rowEnd, rowStart + px);
  for (; v < split; ++v)
    AccumulateVoxel(geo, t[px - (v - rowStart)], v, mean, visits);
  for (; v < rowEnd; ++v)
    AccumulateVoxel(geo, t[(v - rowStart) - px], v, mean, visits);
}

// The reference value of a voxel of row (y, z) at column x is the table's at the offsets
// (|x - px|, |y - py|, |z - pz|): the row of offsets is unfolded from the table once per row.
void AccumulateFromTable(const double* geo, const FoldedReferenceTable& table, std::int64_t s,
                         std::int64_t begin, std::int64_t end, double* mean, int* visits) {
  const std::int64_t W = table.W;
  const std::int64_t H = table.H;
  const std::int64_t px = s % W;
  const std::int64_t py = (s / W) % H;
  const std::int64_t pz = s / (W * H);
  // Offsets up to the farther end of a row.
  std::vector<double> offsets(static_cast<std::size_t>(std::max(px, W - 1 - px) + 1));
  std::int64_t v = begin;
  while (v < end) {
    const std::int64_t row = v / W;
    const std::int64_t rowStart = row * W;
    const std::int64_t rowEnd = std::min(end, rowStart + W);
    FoldedRow(table, std::abs(row % H - py), std::abs(row / H - pz), offsets);
    AccumulateRow(geo, offsets.data(), px, rowStart, v, rowEnd, mean, visits);
    v = rowEnd;
  }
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
                       const FoldedReferenceTable* referenceTable, std::int64_t s,
                       std::int64_t begin, std::int64_t end, F3DTModel<double>& meanMap,
                       F3DTModel<int>& visits) {
  const double* geo = geodesic_map.Data;
  // The starting voxel is left out of the loops: it counts 1.0, below.
  auto part = [&](std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    if (referenceTable != nullptr) {
      AccumulateFromTable(geo, *referenceTable, s, from, to, meanMap.Data, visits.Data);
    } else {
      Accumulate(geo, reference_map.Data, meanMap.Data, visits.Data, from, to);
    }
  };
  part(begin, std::min(end, s));
  part(std::max(begin, s + 1), end);
  if (begin <= s && s < end) {
    ++visits.Data[s];
    meanMap.Data[s] += 1.0;
  }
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
