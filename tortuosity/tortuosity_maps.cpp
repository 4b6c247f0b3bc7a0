// Per-point step, current and mean tortuosity maps.
#include "tortuosity/tortuosity_maps.h"

#include <algorithm>
#include <string>

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "output/text_format.h"

namespace tort {

void PreparePointVolumes(const F3DTModel<unsigned char>& I, PointVolumes& volumes) {
  Resize(volumes.seed, I.GetW(), I.GetH(), I.GetZ());
  std::fill_n(volumes.seed.Data, volumes.seed.Size(), static_cast<unsigned char>(0));
}

void ReleasePointVolumes(PointVolumes& volumes) {
  Release(volumes.seed);
  Release(volumes.geodesic_map);
  Release(volumes.reference_map);
}

void ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  volumes.seed[s] = 255;
  if (state.maskMode) {
    GeodesicDistanceRaster(state.mask, volumes.seed, volumes.reference_map,
                           kPointTransformIterations, kPointTransformChoice);
  } else {
    DistanceRaster(volumes.seed, volumes.reference_map, kPointTransformIterations,
                   kPointTransformChoice);
  }
  volumes.seed[s] = 0;
}

PointStatus PointStep(const PointStepState& state, int i, int pointsOutBefore,
                      PointVolumes& volumes, std::span<double> geoRow, std::span<double> euclRow,
                      const LineSink& say) {
  const int n = state.Index.GetW();
  const std::string point = FormatInt(i + 1);
  const std::string count = FormatInt(n);
  const std::string r = FormatInt(state.r);
  const std::string R = FormatInt(state.R);
  auto line = [&](std::string_view pattern) { say(Substitute(pattern, {point, count, r, R})); };

  line("Point {0}/{1} (r={2}/{3})");
  const std::int64_t s = state.Index[i];
  if (state.I[s] != 0) {
    volumes.seed[s] = 255;
    line("Geodesic Distance Transform ({0}/{1} r={2}/{3})");
    GeodesicDistanceRaster(state.I, volumes.seed, volumes.geodesic_map, kPointTransformIterations,
                           kPointTransformChoice);
    volumes.seed[s] = 0;
    line(state.maskMode ? "Geodesic Distance Transform in Mask ({0}/{1} r={2}/{3})"
                        : "Euclidean Distance Transform ({0}/{1} r={2}/{3})");
    const bool reference = state.r == 0 || !state.reuseReference;
    if (reference) ReferenceMap(state, s, volumes);

    const double* geo = volumes.geodesic_map.Data;
    for (int j = 0; j < n; ++j)
      geoRow[j] = j == i ? 0.0 : geo[state.Index[j]];
    if (reference) {
      const double* ref = volumes.reference_map.Data;
      for (int j = 0; j < n; ++j)
        euclRow[j] = j == i ? 0.0 : ref[state.Index[j]];
    }

    line("3D current map of tortuosities ({0}/{1} r={2}/{3})");
    return PointStatus::kIn;
  }

  say(Substitute("{0}/{1} points out ({2}/{3} r={4}/{5})",
                 {FormatInt(pointsOutBefore + 1), count, point, count, r, R}));
  std::fill(geoRow.begin(), geoRow.end(), 0.0);
  std::fill(euclRow.begin(), euclRow.end(), 0.0);
  line("3D maps of morphological tortuosities ({0}/{1} r={2}/{3})");
  return PointStatus::kOut;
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

}  // namespace

void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map, std::int64_t s,
                       F3DTModel<double>& meanMap, F3DTModel<int>& visits) {
  const std::int64_t N = static_cast<std::int64_t>(geodesic_map.Size());
  Accumulate(geodesic_map.Data, reference_map.Data, meanMap.Data, visits.Data, 0, s);
  Accumulate(geodesic_map.Data, reference_map.Data, meanMap.Data, visits.Data, s + 1, N);
  ++visits.Data[s];
  meanMap.Data[s] += 1.0;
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
