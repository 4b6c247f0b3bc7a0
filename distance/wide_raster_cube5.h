// The row visit of the raster passes specialised to the cubic 5x5x5 step table: all 48 steps
// from other rows of four columns at once, in registers, instead of one loop over the row per
// step.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "distance/metric.h"

namespace tort::detail {

// Whether `forward` is the table the kernel is built for: the cubic 5x5x5 steps, their lengths
// and crossed voxels exactly as ForwardSteps(Metric::k5x5x5) gives them.
bool IsCubeFiveTable(std::span<const MetricStep> forward);

// A pass's grid as the kernel reads it; `domain` null for the open grid.
struct CubeFiveGrid {
  double* dist;
  const unsigned char* domain;
  int W, H, Z;
};

// A thread's rows for the visits: the marker (no candidate) and closed penalties where the grid
// ends, and the penalty rows (0.0 in the domain, infinity outside) of the domain rows it read
// last, all with two columns to spare on each side.
struct CubeFiveScratch {
  static constexpr int kSlots = 8;  // four rows of two planes
  std::vector<double> unreached, closed, penalties;
  std::array<std::pair<int, int>, kSlots> tags;  // (y, z) of each slot's row, or (-1, -1)
  explicit CubeFiveScratch(int W);
};

// The columns of a row as a mask: column x is bit x % 64 of word x / 64, no bit from W on.
inline int ColumnMaskWords(int W) {
  return (W + 63) / 64;
}
inline void MarkColumn(std::uint64_t* mask, int x) {
  mask[x >> 6] |= std::uint64_t{1} << (x & 63);
}
struct ColumnSpan {
  int lo = 0, hi = -1;  // empty when lo > hi
};
// The first and the last column of the mask.
ColumnSpan MaskSpan(const std::uint64_t* mask, int W);
// The columns of `in` and those up to `reach` (below 64) aside into `out`; false when there are
// none.
bool WidenColumns(const std::uint64_t* in, std::uint64_t* out, int W, int reach);

// Visits the columns `need` of row (y, z) in the pass of direction `sign` (+1 forward, -1
// backward) as the plain row visit does: each domain voxel takes the least of its value and the
// candidates of the steps from other rows, then the in-row step runs over them and on past each
// while it lowers. Columns need not be visited more than once: one whose read voxels did not
// change keeps its value. Returns whether it lowered a voxel, the columns in `lowered`.
bool VisitRowCubeFive(const CubeFiveGrid& g, CubeFiveScratch& scratch, int sign, int y, int z,
                      const std::uint64_t* need, std::uint64_t* lowered, bool avx2);

}  // namespace tort::detail
