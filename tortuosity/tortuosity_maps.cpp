// Per-point step, current and mean tortuosity maps.
#include "tortuosity/tortuosity_maps.h"

#include <algorithm>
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
                         kPointTransformChoice, state.transformThreads);
}

void ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  if (state.maskMode) {
    GeodesicDistanceRaster(state.mask, s, volumes.reference_map, kPointTransformIterations,
                           kPointTransformChoice, state.transformThreads);
  } else {
    DistanceRaster(state.I.GetW(), state.I.GetH(), state.I.GetZ(), s, volumes.reference_map,
                   kPointTransformIterations, kPointTransformChoice, state.transformThreads);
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

void Accumulate(const double* geo, const double* ref, double* mean, int* visits, std::int64_t begin,
                std::int64_t end) {
  for (std::int64_t v = begin; v < end; ++v) {
    if (geo[v] != 0.0) {
      ++visits[v];
      mean[v] += CurrentTortuosity(geo[v], ref[v]);
    }
  }
}

// The reference value of a voxel of row (y, z) at column x is the table's at |x - px| in the row
// of offsets (|y - py|, |z - pz|); the row is read backwards left of the source.
void AccumulateFromTable(const double* geo, const F3DTModel<double>& table, std::int64_t s,
                         std::int64_t begin, std::int64_t end, double* mean, int* visits) {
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
      if (geo[v] != 0.0) {
        ++visits[v];
        mean[v] += CurrentTortuosity(geo[v], t[px - (v - rowStart)]);
      }
    }
    for (; v < rowEnd; ++v) {
      if (geo[v] != 0.0) {
        ++visits[v];
        mean[v] += CurrentTortuosity(geo[v], t[(v - rowStart) - px]);
      }
    }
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
                       const F3DTModel<double>* referenceTable, std::int64_t s, std::int64_t begin,
                       std::int64_t end, F3DTModel<double>& meanMap, F3DTModel<int>& visits) {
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
