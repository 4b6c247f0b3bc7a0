// Compact distance maps: the transform's entry point, the phase runs and the readers.
#include "distance/compact_map.h"

#include <algorithm>
#include <vector>

#include "distance/chamfer.h"
#include "distance/raster_transform.h"
#include "distance/wide_raster.h"

namespace tort {

// Keeps one distance per phase voxel and translates between a voxel's index in the box, its row r
// = y + H * z and its element, the position of its value in the compact array. Row r owns the ints
// of bounds from row_start[r] up to row_start[r + 1], pairs of inclusive first and last columns,
// and row_first[r] is the element its first run starts at. The transforms test the choice, then
// the source, and only then size the values and run. Values make sense only with the runs they
// were computed for.
void MakePhaseRuns(const F3DTModel<unsigned char>& domain, PhaseRuns& runs, int threads) {
  detail::ListPhaseRuns(domain.Data, domain.W, domain.H, domain.Z, runs, threads);
}

std::int64_t PhaseRunsBytes(const PhaseRuns& runs) {
  return static_cast<std::int64_t>(runs.bounds.size() * sizeof(int) +
                                   (runs.row_start.size() + runs.row_first.size()) *
                                       sizeof(std::int64_t));
}

std::int64_t CompactElement(const PhaseRuns& runs, std::int64_t v) {
  // Testing v first keeps r below Rows(), so that row_start[r + 1] can be read for the last row
  // too.
  if (runs.W <= 0 || v < 0 || v >= runs.Rows() * runs.W) return -1;
  const std::int64_t r = v / runs.W;
  const int x = static_cast<int>(v - r * runs.W);
  const int* const first = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r)];
  const int* const last = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r + 1)];
  // The first run ending at x or after it; runs are sorted and disjoint.
  const std::int64_t count = (last - first) / 2;
  // Binary search on the last columns. With runs 2-4 and 7-9, column 8 stops at the second run and
  // gives row_first + 3 + 1; column 5 stops there as well, but the run starts after it, so the
  // result is -1.
  std::int64_t lo = 0, hi = count;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    if (first[2 * mid + 1] < x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == count || first[2 * lo] > x) return -1;
  std::int64_t element = runs.row_first[static_cast<std::size_t>(r)];
  // Only the row's first element is stored, so the lengths of the earlier runs are added up here.
  for (std::int64_t k = 0; k < lo; ++k)
    element += first[2 * k + 1] - first[2 * k] + 1;
  return element + (x - first[2 * lo]);
}

std::int64_t ElementsBefore(const PhaseRuns& runs, std::int64_t v) {
  if (runs.W <= 0 || v <= 0) return 0;
  if (v >= runs.Rows() * runs.W) return runs.Voxels();
  const std::int64_t r = v / runs.W;
  const int x = static_cast<int>(v - r * runs.W);
  std::int64_t before = runs.row_first[static_cast<std::size_t>(r)];
  ForEachRunOfRow(runs, r, [&](int lo, int hi, std::int64_t) {
    // With the same runs and x = 8, run 2-4 adds 3 and run 7-9 is cut at column 7 and adds 1.
    if (lo < x) before += (hi < x - 1 ? hi : x - 1) - lo + 1;
  });
  return before;
}

void ExpandRow(const PhaseRuns& runs, const double* values, std::int64_t r, double* out) {
  std::fill(out, out + runs.W, 0.0);
  ForEachRunOfRow(runs, r, [&](int lo, int hi, std::int64_t element) {
    std::copy(values + element, values + element + (hi - lo + 1), out + lo);
  });
}

void ExpandCompactMap(const PhaseRuns& runs, const double* values, F3DTModel<double>& dense) {
  Resize(dense, runs.W, runs.H, runs.Z);
  const std::int64_t rows = runs.Rows();
  for (std::int64_t r = 0; r < rows; ++r)
    ExpandRow(runs, values, r, dense.Data + r * runs.W);
}

TransformCount GeodesicDistanceRaster(const PhaseRuns& runs, std::int64_t source,
                                      FDTModel<double>& values, int nbIt, std::string_view choice,
                                      int threads) {
  if (detail::RealChoiceRefusal(choice)) return {0};
  const std::int64_t element = CompactElement(runs, source);
  if (element < 0) return {-1};
  const std::int64_t n = runs.Voxels();
  // Values that already have the right size are not resized; both refusals above leave them
  // untouched.
  if (values.Size() != static_cast<std::size_t>(n)) Resize(values, static_cast<int>(n));
  if (choice == "Euclidean") {
    return detail::RasterTransformCompact(runs, source, element, values.Data, nbIt,
                                          detail::EuclideanWeights(), threads);
  }
  // "294150" divided by 29, as the dense transform converts it.
  std::vector<int> integer(static_cast<std::size_t>(n));
  const TransformCount count = detail::RasterTransformCompact(
      runs, source, element, integer.data(), nbIt,
      *detail::FindIntegerWeights("294150", detail::kGeodesicSets), threads);
  for (std::int64_t k = 0; k < n; ++k) {
    const int v = integer[static_cast<std::size_t>(k)];
    // A zero and the unreached marker both become 0.0, so the result alone does not tell them
    // apart; 58 becomes 2.0.
    values.Data[k] = v == 0 || v == kUnreachedInt ? 0.0 : static_cast<double>(v) / 29.0;
  }
  return count;
}

TransformCount GeodesicDistanceRaster(const PhaseRuns& runs, std::int64_t source,
                                      FDTModel<double>& values, int nbIt, std::string_view choice,
                                      int threads, const DistanceMetric& metric) {
  if (metric.TwentySixWeights())
    return GeodesicDistanceRaster(runs, source, values, nbIt, choice, threads);
  if (DistanceRasterRefusal(choice, metric)) return {0};
  // Only the test needs the element here; the metric transform takes the box index.
  if (CompactElement(runs, source) < 0) return {-1};
  const std::int64_t n = runs.Voxels();
  if (values.Size() != static_cast<std::size_t>(n)) Resize(values, static_cast<int>(n));
  return detail::MetricRasterCompact(runs, source, values.Data, nbIt, metric, threads);
}

}  // namespace tort
