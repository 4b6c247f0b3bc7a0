// Texts of the warnings that say when a run's numbers mean nothing.
#include "measurement/run_warnings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "output/text_format.h"
#include "tortuosity/directions.h"

namespace tort {

// No point and one point get different texts, because with one point a coefficient and an M-scalar
// do exist, both 0, while with none nothing is measured.
std::optional<std::string> FewStartingPointsWarning(int points) {
  if (points >= 2) return std::nullopt;
  // A negative count is treated like zero.
  if (points <= 0) {
    return std::string(
        "WARNING: the sampling gave no starting point: nothing is measured and the M-scalar means "
        "nothing; ask for more points (nbStartPts)");
  }
  return std::string(
      "WARNING: the sampling gave one starting point, which has no other point to reach: its "
      "coefficient and the M-scalar are 0 and mean nothing; ask for more points (nbStartPts)");
}

std::optional<std::string> NoPointReachesAnotherWarning(int pointsOut,
                                                        std::span<const double> coefficients) {
  // One point alone has a coefficient of 0 as well; it is left to FewStartingPointsWarning, so the
  // run is not warned twice for one cause.
  if (coefficients.size() < 2) return std::nullopt;
  // The comparison is exact, and a single nonzero coefficient is enough to keep silent. NaN also
  // counts as nonzero here.
  if (std::any_of(coefficients.begin(), coefficients.end(), [](double c) { return c != 0; })) {
    return std::nullopt;
  }
  const auto n = static_cast<std::int64_t>(coefficients.size());
  // The clause about points out is dropped when there are none: five points with two out read "(5
  // points, 2 of them out)", otherwise "(5 points)".
  const std::string out =
      pointsOut > 0 ? Substitute(", {0} of them out", {FormatInt(pointsOut)}) : std::string();
  return Substitute(
      "WARNING: at radius 0 no starting point reaches another ({0} points{1}): the M-scalar is 0 "
      "and means nothing; the points may lie in separate pores, or be too few for the phase",
      {FormatInt(n), out});
}

// `census` is indexed by voxel value and tells which values occur; only the entry for 255, the
// solid, decides.
std::optional<std::string> MaskIsPhaseWarning(const std::array<bool, 256>& census) {
  if (census[255]) return std::nullopt;
  return std::string(
      "WARNING: in mask mode the mask is the phase itself (no voxel is 255): every path inside "
      "the mask is a path of the phase, so the tortuosity is 1 by construction; the solid inside "
      "the mask must be 255");
}

// The index in `perRadius` is the radius itself. Counts of {0, 2, 0, 1} give a total of 3 and the
// list "radius 1: 2, radius 3: 1".
std::optional<std::string> UnconvergedMapsWarning(std::span<const int> perRadius, int iterations) {
  std::int64_t total = 0;
  std::string radii;
  for (std::size_t r = 0; r < perRadius.size(); ++r) {
    // Radii whose maps all converged are skipped, so `radii` is still empty at the first one
    // listed, which is how the separator knows to stay away.
    if (perRadius[r] == 0) continue;
    total += perRadius[r];
    radii += Substitute("{0}radius {1}: {2}",
                        {radii.empty() ? "" : ", ", FormatInt(static_cast<std::int64_t>(r)),
                         FormatInt(perRadius[r])});
  }
  if (total == 0) return std::nullopt;
  return Substitute(
      "WARNING: {0} did not converge within Iterations {1} ({2}): their distances may be too "
      "long or missing, and the tortuosities with them; Iterations 0 runs every map until it "
      "converges",
      {total == 1 ? std::string("1 distance map") : FormatInt(total) + " distance maps",
       FormatInt(iterations), radii});
}

double WellMeasuredEdgeRatio(Metric) {
  // One bound for both metrics until their validation with elongated voxels sets each.
  return 4.0;
}

std::optional<std::string> ElongatedVoxelsWarning(const VoxelSize& voxelSize, bool twoD,
                                                  Metric metric) {
  // In 2-D the z edge is left out of both extremes. Edges of 1, 1 and 10 give a ratio of 1 for a
  // 2-D image, but 10 and a warning for a 3-D one.
  const double smallest = twoD ? std::min(voxelSize.x, voxelSize.y) : voxelSize.Smallest();
  const double largest = twoD ? std::max(voxelSize.x, voxelSize.y) : voxelSize.Largest();
  const double ratio = largest / smallest;
  const double bound = WellMeasuredEdgeRatio(metric);
  // Written as a negation so that a ratio of NaN gives no warning either. A ratio equal to the
  // bound, 4, still passes.
  if (!(ratio > bound)) return std::nullopt;
  return Substitute(
      "WARNING: the voxel's longest edge is {0} times its shortest, more than the {1} the metric "
      "{2} measures well: distances, and the tortuosities with them, are less exact",
      {FormatReal(ratio, '.'), FormatReal(bound, '.'), std::string(MetricName(metric))});
}

std::optional<std::string> AxesOnlyLine(std::string_view directions) {
  const std::optional<std::vector<int>> axes = ParseDirections(directions);
  // Text that does not parse and a list without axes both end here, and the pointer-like access
  // below relies on that test.
  if (!axes || axes->empty()) return std::nullopt;
  std::string names;
  for (const int axis : *axes)
    names += (names.empty() ? "" : ", ") + std::string(1, AxisName(axis));
  return Substitute("No starting point: the {0} {1} {2} measured face to face, without points",
                    {axes->size() == 1 ? "axis" : "axes", names, axes->size() == 1 ? "is" : "are"});
}

// Only a count of 1 takes the singular; the caller has to make sure that there was a warning at
// all.
std::string StrictRefusal(std::size_t warnings) {
  return warnings == 1 ? std::string("ERROR: --strict: the warning above refuses the run")
                       : Substitute("ERROR: --strict: the {0} warnings above refuse the run",
                                    {FormatInt(static_cast<std::int64_t>(warnings))});
}

}  // namespace tort
