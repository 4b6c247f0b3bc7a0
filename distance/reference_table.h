// One unobstructed "Euclidean" map from the corner (0, 0, 0) of a box, shared by every starting
// point of that box in place of its own unobstructed transform, and the check that it is exact.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "containers/image.h"

namespace tort {

// The iteration budget of a per-point unobstructed transform, which the table reproduces.
inline constexpr int kReferenceIterations = 10;

// The most iterations (the last one, which lowers nothing, included) that a corner source of a
// surveyed box needed (docs/reference_table.md): any budget from this one on converges there.
inline constexpr int kSurveyedIterations = 8;

// Why one table serves every source: after k iterations a voxel holds the least, over the paths
// that k forward and backward sweeps can realise, of the rounded running sums of their step
// weights (rounding is monotonic, so the raster min-plus updates are exact minima over paths).
// Mirroring an axis maps paths to paths with the same weight sequence, and a path that leaves the
// box spanned by source and target is longer by far more than any rounding. So the converged map
// of a source s is the corner map read at the offsets |v - s|, and the iterations a voxel needs
// depend only on its offset and octant: the worst sources of a box are its 8 corners, and the
// table is exact for every source once the per-point transform from each corner converges
// within the budget and matches the table (ReferenceTableExact).

// `table` becomes the W x H x Z "Euclidean" map of a source at (0, 0, 0), with budget nbIt
// (kReferenceIterations without it).
void CornerReferenceTable(int W, int H, int Z, F3DTModel<double>& table);
void CornerReferenceTable(int W, int H, int Z, int nbIt, F3DTModel<double>& table);

// Corner masks: bit 0 puts the source at x = W - 1, bit 1 at y = H - 1, bit 2 at z = Z - 1.
// The corners that differ, in increasing order: a bit is left out where its dimension is 1.
std::vector<int> DistinctCorners(int W, int H, int Z);

struct CornerCheck {
  int iterations = 0;    // returned by the transform from the corner
  bool matches = false;  // its map equals the table at the offsets, bit for bit
};
// Runs the transform from `corner` of the table's box with budget `budget` and compares.
CornerCheck CheckCorner(const F3DTModel<double>& table, int corner, int budget);

// True iff the transform from `corner` with budget nbIt converges (the one with budget nbIt + 1
// returns at most nbIt) and its map equals the table at the offsets, bit for bit.
bool CornerAgrees(const F3DTModel<double>& table, int corner, int nbIt);

// CornerAgrees for every distinct corner, up to `threads` of them at once (each needs 9 bytes
// per voxel); the result does not depend on `threads`.
bool ReferenceTableExact(const F3DTModel<double>& table, int nbIt, int threads);

// True when every corner of a W x H x Z box is known to agree with the table of budget nbIt
// without running the check. With kUntilConverged every map is the converged one, which the
// table read at the offsets is for any box. Otherwise the iterations a voxel needs depend only
// on its offset and octant, so a box that fits, axis by axis, inside a box whose corners were
// all checked (docs/reference_table.md: 1000^3 needs 8 iterations, the flat and long boxes of
// the accepted range 7 or fewer) needs no more iterations than that box, and with a budget of
// at least kSurveyedIterations its table holds the same minima over the same paths. Smaller
// budgets are never known.
bool ReferenceTableKnownExact(int W, int H, int Z, int nbIt = kReferenceIterations);

// The reference distance between source voxel `s` and target voxel `v` (linear indices
// x + W * (y + H * z) in the table's box).
inline double ReferenceValue(const F3DTModel<double>& table, std::int64_t s, std::int64_t v) {
  const std::int64_t W = table.W, H = table.H;
  const std::int64_t sx = s % W, sy = (s / W) % H, sz = s / (W * H);
  const std::int64_t vx = v % W, vy = (v / W) % H, vz = v / (W * H);
  const std::int64_t dx = vx < sx ? sx - vx : vx - sx;
  const std::int64_t dy = vy < sy ? sy - vy : vy - sy;
  const std::int64_t dz = vz < sz ? sz - vz : vz - sz;
  return table[dx + W * (dy + H * dz)];
}

// row[j] = the reference distance between Index[i] and Index[j], row[i] = 0.0; `row` holds one
// value per starting point (row.size() == Index.Size()).
inline void ReferenceRow(const F3DTModel<double>& table, const FDTModel<int>& Index, int i,
                         std::span<double> row) {
  const std::int64_t s = Index[i];
  for (std::size_t j = 0; j < row.size(); ++j)
    row[j] = ReferenceValue(table, s, Index[static_cast<std::int64_t>(j)]);
  row[static_cast<std::size_t>(i)] = 0.0;
}

}  // namespace tort
