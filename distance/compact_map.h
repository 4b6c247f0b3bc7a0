// Distance maps stored on the phase voxels alone (one value per phase voxel of a PhaseRuns, in
// linear order), the geodesic transform that writes them, and readers in the terms of the box.
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/image.h"
#include "distance/chamfer.h"
#include "distance/metric.h"
#include "distance/phase_runs.h"

namespace tort {

// The real geodesic transform ("Euclidean", "EuclideanApprox") in the phase of `runs` from its
// phase voxel `source` (a linear index of the box), on up to `threads` threads: `values` gets
// one value per phase voxel, the same doubles that GeodesicDistanceRaster(I, source, ...) leaves
// at the phase voxels of I, and the same count, for every thread count. 0 for a rejected
// `choice` (GeodesicDistanceRasterRefusal<double> says why), -1 for a source that is not a
// phase voxel.
TransformCount GeodesicDistanceRaster(const PhaseRuns& runs, std::int64_t source,
                                      FDTModel<double>& values, int nbIt, std::string_view choice,
                                      int threads = 1);

// The same with the steps of `metric` (GeodesicDistanceRaster's rule): 0 for a choice that
// DistanceRasterRefusal(choice, metric) refuses.
TransformCount GeodesicDistanceRaster(const PhaseRuns& runs, std::int64_t source,
                                      FDTModel<double>& values, int nbIt, std::string_view choice,
                                      int threads, const DistanceMetric& metric);

// The element of voxel v (a linear index of the box), or -1 when v is not a phase voxel.
std::int64_t CompactElement(const PhaseRuns& runs, std::int64_t v);

// The phase voxels before voxel v in linear order (0 <= v <= W * H * Z): the element of v when v
// is a phase voxel, and the number of elements of the voxels [0, v).
std::int64_t ElementsBefore(const PhaseRuns& runs, std::int64_t v);

// The value of voxel v as the dense map holds it: its element's, and 0.0 off the phase.
inline double CompactValue(const PhaseRuns& runs, const double* values, std::int64_t v) {
  const std::int64_t k = CompactElement(runs, v);
  return k < 0 ? 0.0 : values[k];
}

// Calls f(x_lo, x_hi, element) for every run of row r (r = y + H * z), by column; `element` is
// the element of voxel (x_lo, y, z).
template <typename F>
void ForEachRunOfRow(const PhaseRuns& runs, std::int64_t r, F&& f) {
  const int* run = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r)];
  const int* const end = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r + 1)];
  std::int64_t element = runs.row_first[static_cast<std::size_t>(r)];
  for (; run != end; run += 2) {
    f(run[0], run[1], element);
    element += run[1] - run[0] + 1;
  }
}

// Row r of the map as the dense map holds it: W values into `out`, 0.0 off the phase.
void ExpandRow(const PhaseRuns& runs, const double* values, std::int64_t r, double* out);

// The whole map over the box (W x H x Z), 0.0 off the phase.
void ExpandCompactMap(const PhaseRuns& runs, const double* values, F3DTModel<double>& dense);

}  // namespace tort
