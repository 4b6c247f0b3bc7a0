// The row visit of the raster passes specialised to the cubic 5x5x5 step table: all 48 steps
// from other rows of four columns at once, in registers, instead of one loop over the row per
// step.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "distance/metric.h"

namespace tort::detail {

// Whether `forward` is the table the kernel is built for: the cubic 5x5x5 steps, their lengths
// and crossed voxels exactly as ForwardSteps(Metric::k5x5x5) gives them.
bool IsCubeFiveTable(std::span<const MetricStep> forward);

// A pass's grid as the kernel reads it. `penalty` holds the crossing penalties of the visited
// plane and the one behind it in the pass (0.0 in the domain, infinity outside, two planes of
// H x W); both are null for the open grid.
struct CubeFiveGrid {
  double* dist;
  const unsigned char* domain;
  const double* penalty;
  int W, H, Z;
};

// The rows a visit reads where the grid ends: the marker (no candidate) and closed penalties,
// with two columns to spare on each side.
struct CubeFiveBorder {
  std::vector<double> unreached, closed;
  explicit CubeFiveBorder(int W);
};

struct ColumnSpan {
  int lo = 0, hi = -1;  // empty when lo > hi
};

// Visits columns [a, b] of row (y, z) in the pass of direction `sign` (+1 forward, -1 backward)
// as the plain row visit does: each domain voxel takes the least of its value and the candidates
// of the steps from other rows, then the in-row step runs over [a, b] and on past it while it
// lowers. Returns the columns lowered.
ColumnSpan VisitRowCubeFive(const CubeFiveGrid& g, const CubeFiveBorder& border, int sign, int y,
                            int z, int a, int b, bool avx2);

}  // namespace tort::detail
