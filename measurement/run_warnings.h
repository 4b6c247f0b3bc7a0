// Warnings of a run whose result would mean nothing, as pure functions of what the run found, and
// the refusal line of `--strict`. The measurement gives them to its observer as it finds them, so
// the program and the Python module tell the same.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "containers/voxel_size.h"
#include "distance/metric.h"

namespace tort {

enum class RunWarningKind {
  kFewStartingPoints,      // fewer than two starting points
  kNoPointReachesAnother,  // at radius 0, every coefficient is 0
  kMaskIsPhase,            // mask mode whose mask is the phase itself: 1 by construction
  kUnconvergedMaps,        // distance maps whose budget ended while they still changed
  kElongatedVoxels         // voxel edges too unequal for the metric to measure well
};

// A warning as the measurement's observer receives it: what it is and the program's line.
struct RunWarning {
  RunWarningKind kind;
  std::string text;
};

// The warning of a sampling that gave fewer than two starting points: a point alone reaches no
// other, so its coefficient and the M-scalar are 0. Nothing for two points or more.
std::optional<std::string> FewStartingPointsWarning(int points);

// The warning of radius 0 when no point reaches another: every coefficient is 0 (the M values
// or the reported 1/M, both 0 exactly there) and so is the M-scalar. `pointsOut` are those out
// at radius 0. Nothing when some coefficient is not 0, or for fewer than two points (the warning
// above covers them).
std::optional<std::string> NoPointReachesAnotherWarning(int pointsOut,
                                                        std::span<const double> coefficients);

// The warning of mask mode whose mask is the phase itself (no voxel is 255, as in a label image
// of the values 0, 1, 2): every geodesic distance inside the mask is its reference, so the
// tortuosity is 1 by construction. Nothing when some voxel is 255.
std::optional<std::string> MaskIsPhaseWarning(const std::array<bool, 256>& census);

// The warning of the distance maps whose budget (`iterations`, the key `Iterations`) ended while
// an iteration still lowered a value: how many, at which radii (`perRadius[r]` for radius r), and
// how to converge them. Nothing when every map converged.
std::optional<std::string> UnconvergedMapsWarning(std::span<const int> perRadius, int iterations);

// The largest ratio of the longest to the shortest voxel edge that `metric` measures well.
double WellMeasuredEdgeRatio(Metric metric);

// The warning of voxels whose longest edge is more than WellMeasuredEdgeRatio times their
// shortest (in the plane alone for a 2-D image, whose z edge no distance crosses): the ratio,
// and that distances are less exact. Nothing at or below the bound.
std::optional<std::string> ElongatedVoxelsWarning(const VoxelSize& voxelSize, bool twoD,
                                                  Metric metric);

// The console line of a run without starting points whose key `Directions` is `directions`:
// the axes it measures instead of the points. Nothing when the key names no axis.
std::optional<std::string> AxesOnlyLine(std::string_view directions);

// The error-stream line of `--strict` after `warnings` warnings (at least one): the run is refused
// with exit code 1.
std::string StrictRefusal(std::size_t warnings);

}  // namespace tort
