// One unobstructed "Euclidean" map from the corner (0, 0, 0) of a box, shared by every starting
// point of that box in place of its own unobstructed transform, folded by the symmetries of its
// weights, and the check that it is exact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "containers/image.h"
#include "distance/iterations.h"
#include "distance/metric.h"

namespace tort {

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
// The same holds for Metric::k5x5x5: its steps are those of the cube that no mirror or axis swap
// changes, of Euclidean length, and a path with a step against the octant of its offsets is
// longer by far more than any rounding, since moving one unit of that coordinate from a step
// along it to the step against it shortens both (a multiple of a step being that many steps).

// The metric a table is made with is kept with it; the per-point transforms it stands for, and
// its corner checks, are of that metric. A table stands for cubic voxels only (of any size: their
// lengths are the unit cube's). On non-cubic voxels the swaps of axes change the steps' lengths,
// so the loop runs a reference transform per point instead of a table.

// `table` becomes the W x H x Z "Euclidean" map of a source at (0, 0, 0), with budget nbIt
// (kDistanceIterations without it), on `threads` threads. The unfolded form: the oracle of the
// folded table, and its input.
void CornerReferenceTable(int W, int H, int Z, F3DTModel<double>& table);
void CornerReferenceTable(int W, int H, int Z, int nbIt, F3DTModel<double>& table, int threads = 1,
                          Metric metric = Metric::k3x3x3);

// Why the table folds: from the corner (0, 0, 0) every step of a monotone path goes forward in
// raster order, so the first forward pass already gives the least over monotone paths, whatever
// the budget; swapping two axes maps monotone paths to monotone paths with the same weight
// sequence, since the weights treat the axes alike. So the value depends only on the sorted
// offsets a <= b <= c, and for sorted sides d1 <= d2 <= d3 these satisfy a < d1, b < d2, c < d3:
// about N / 6 entries for a cube, and never more than N.
//
// Layout: entry (a, b, c) at cOffset(c) + bOffset[b] + a, layers of growing c, each a triangle of
// rows of growing b. Layers from c = d2 - 1 on all hold bOffset[d2] entries, so cOffset is kept
// up to d2 only (both offset lists are at most sqrt(N) + 1 long).
struct FoldedReferenceTable {
  int W = 0, H = 0, Z = 0;            // the box
  std::vector<std::int64_t> bOffset;  // d2 + 1 entries: start of row b within a layer
  std::vector<std::int64_t> cOffset;  // d2 + 1 entries: start of layer c, for c <= d2
  std::vector<double> values;         // one per sorted triple
  Metric metric = Metric::k3x3x3;     // the steps of the transforms it stands for
};

// Frees the table's memory (an empty table of an empty box).
inline void Release(FoldedReferenceTable& t) {
  t = FoldedReferenceTable{};
}

// Entries of the folded table of a W x H x Z box (0 for an empty box).
std::int64_t FoldedTableEntries(int W, int H, int Z);
// Its bytes: the values and the two offset lists.
std::int64_t FoldedTableBytes(int W, int H, int Z);

// Folds the corner map `corner` into `folded` and checks that every voxel of `corner` equals the
// entry of its sorted offsets, bit for bit. False (and `folded` emptied) when some does not.
// Blocks of layers and of planes go to up to `threads` threads; the table does not depend on them.
bool FoldReferenceTable(const F3DTModel<double>& corner, FoldedReferenceTable& folded,
                        int threads = 1, Metric metric = Metric::k3x3x3);

// CornerReferenceTable folded: made plane by plane (StreamedCornerReferenceTable) where that gives
// the same table, otherwise from the unfolded map (8 bytes per voxel), which then exists only
// during the call, beside the folded one. False, and `folded` empty, when the map does not fold.
bool FoldedCornerReferenceTable(int W, int H, int Z, FoldedReferenceTable& folded);
bool FoldedCornerReferenceTable(int W, int H, int Z, int nbIt, FoldedReferenceTable& folded,
                                int threads = 1, Metric metric = Metric::k3x3x3);

// The same table without the unfolded map, for a box of at least one voxel: the map's planes are
// made in raster order by the first forward pass, each checked to be final (no backward step
// lowers it, so every budget from 1 on leaves this map) and folded as it comes, with only the
// planes its steps read and the one checked against them kept (3 planes, 4 for
// Metric::k5x5x5). False, and `folded` empty, when
// some plane is not final or the map does not fold: the dense map then decides. Planes of 2^16
// voxels and more are shared by up to `threads` threads; the table does not depend on them.
bool StreamedCornerReferenceTable(int W, int H, int Z, FoldedReferenceTable& folded,
                                  Metric metric = Metric::k3x3x3, int threads = 1);

// Start of layer c of the folded table.
inline std::int64_t FoldedLayer(const FoldedReferenceTable& t, std::int64_t c) {
  const std::int64_t d2 = static_cast<std::int64_t>(t.bOffset.size()) - 1;
  return c <= d2 ? t.cOffset[c] : t.cOffset[d2] + (c - d2) * t.bOffset[d2];
}

// The entry of the offsets (dx, dy, dz), in any order.
inline double FoldedValue(const FoldedReferenceTable& t, std::int64_t dx, std::int64_t dy,
                          std::int64_t dz) {
  const std::int64_t lo = std::min(dx, dy), hi = std::max(dx, dy);
  const std::int64_t a = std::min(lo, dz), c = std::max(hi, dz);
  const std::int64_t b = dx + dy + dz - a - c;
  return t.values[static_cast<std::size_t>(FoldedLayer(t, c) + t.bOffset[b] + a)];
}

// Calls visit(value) for the entries of offsets (dx, dy, dz), dx = from, from +- 1, ..., up to
// `to` excluded (descending when from > to). The row is cut where dx passes min(dy, dz) and
// max(dy, dz), so that within each part the sorted triple keeps its order and the index is an
// increment or one look-up in an offset list: no sort per voxel.
template <typename Visit>
inline void ForEachReferenceInRow(const FoldedReferenceTable& t, std::int64_t dy, std::int64_t dz,
                                  std::int64_t from, std::int64_t to, Visit&& visit) {
  if (from == to) return;
  const std::int64_t p = std::min(dy, dz), q = std::max(dy, dz);
  const std::int64_t d2 = static_cast<std::int64_t>(t.bOffset.size()) - 1;
  const std::int64_t* B = t.bOffset.data();
  const std::int64_t* C = t.cOffset.data();
  const double* values = t.values.data();
  const std::int64_t layer = B[d2];
  // dx <= p: (dx, p, q); p < dx <= q: (p, dx, q); q < dx: (p, q, dx), whose middle q is below d2
  // whenever that part is not empty (the clamp only keeps the index in range otherwise).
  const std::int64_t low = FoldedLayer(t, q) + B[std::min(p, d2)];
  const std::int64_t mid = FoldedLayer(t, q) + p;
  const std::int64_t high = B[std::min(q, d2)] + p;
  // From d2 on the layers have one size. A row reaches dx >= d2 only along the longest side, so
  // dy and dz, and q, are then below d2.
  const std::int64_t far = high + C[d2] - d2 * layer;
  std::int64_t dx = from;
  if (from < to) {
    for (const std::int64_t e = std::min(to, p + 1); dx < e; ++dx)
      visit(values[low + dx]);
    for (const std::int64_t e = std::min(to, q + 1); dx < e; ++dx)
      visit(values[mid + B[dx]]);
    for (const std::int64_t e = std::min(to, d2); dx < e; ++dx)
      visit(values[high + C[dx]]);
    for (; dx < to; ++dx)
      visit(values[far + dx * layer]);
  } else {
    for (const std::int64_t e = std::max(to, d2 - 1); dx > e; --dx)
      visit(values[far + dx * layer]);
    for (const std::int64_t e = std::max(to, q); dx > e; --dx)
      visit(values[high + C[dx]]);
    for (const std::int64_t e = std::max(to, p); dx > e; --dx)
      visit(values[mid + B[dx]]);
    for (; dx > to; --dx)
      visit(values[low + dx]);
  }
}

// out[dx] = the entry of offsets (dx, dy, dz) for dx < out.size().
inline void FoldedRow(const FoldedReferenceTable& t, std::int64_t dy, std::int64_t dz,
                      std::span<double> out) {
  double* o = out.data();
  ForEachReferenceInRow(t, dy, dz, 0, static_cast<std::int64_t>(out.size()),
                        [&o](double v) { *o++ = v; });
}

// Corner masks: bit 0 puts the source at x = W - 1, bit 1 at y = H - 1, bit 2 at z = Z - 1.
// The corners that differ, in increasing order: a bit is left out where its dimension is 1.
std::vector<int> DistinctCorners(int W, int H, int Z);

struct CornerCheck {
  int iterations = 0;    // returned by the transform from the corner
  bool matches = false;  // its map equals the table at the offsets, bit for bit
};
// Runs the transform from `corner` of the table's box with budget `budget` and compares.
CornerCheck CheckCorner(const FoldedReferenceTable& table, int corner, int budget);

// True iff the transform from `corner` with budget nbIt converges (the one with budget nbIt + 1
// returns at most nbIt) and its map equals the table at the offsets, bit for bit.
bool CornerAgrees(const FoldedReferenceTable& table, int corner, int nbIt);

// CornerAgrees for every distinct corner, up to `threads` of them at once (each needs 9 bytes
// per voxel); the result does not depend on `threads`.
bool ReferenceTableExact(const FoldedReferenceTable& table, int nbIt, int threads);

// True when every corner of a W x H x Z box is known to agree with the table of budget nbIt
// without running the check. With kUntilConverged every map is the converged one, which the
// table read at the offsets is for any box. Otherwise the iterations a voxel needs depend only
// on its offset and octant, so a box that fits, axis by axis, inside a box whose corners were
// all checked (docs/reference_table.md: 1000^3 needs 8 iterations, the flat and long boxes of
// the accepted range 7 or fewer) needs no more iterations than that box, and with a budget of
// at least kSurveyedIterations its table holds the same minima over the same paths. Smaller
// budgets are never known, nor any budget of Metric::k5x5x5, whose boxes were not surveyed.
// Non-cubic voxels have no table: their per-point reference transforms run.
bool ReferenceTableKnownExact(int W, int H, int Z, int nbIt = kDistanceIterations,
                              const DistanceMetric& metric = {});

// The offsets |v - s| of source voxel `s` and target voxel `v` (linear indices
// x + W * (y + H * z) in a W x H x Z box).
struct Offsets {
  std::int64_t dx, dy, dz;
};
inline Offsets OffsetsBetween(std::int64_t W, std::int64_t H, std::int64_t s, std::int64_t v) {
  const std::int64_t sx = s % W, sy = (s / W) % H, sz = s / (W * H);
  const std::int64_t vx = v % W, vy = (v / W) % H, vz = v / (W * H);
  return {vx < sx ? sx - vx : vx - sx, vy < sy ? sy - vy : vy - sy, vz < sz ? sz - vz : vz - sz};
}

// The reference distance between source voxel `s` and target voxel `v`: from the unfolded
// corner map, and from the folded table.
inline double ReferenceValue(const F3DTModel<double>& table, std::int64_t s, std::int64_t v) {
  const Offsets o = OffsetsBetween(table.W, table.H, s, v);
  return table[o.dx + std::int64_t(table.W) * (o.dy + std::int64_t(table.H) * o.dz)];
}
inline double ReferenceValue(const FoldedReferenceTable& table, std::int64_t s, std::int64_t v) {
  const Offsets o = OffsetsBetween(table.W, table.H, s, v);
  return FoldedValue(table, o.dx, o.dy, o.dz);
}

// row[j] = the reference distance between Index[i] and Index[j], row[i] = 0.0; `row` holds one
// value per starting point (row.size() == Index.Size()).
template <typename Table>
void ReferenceRow(const Table& table, const FDTModel<int>& Index, int i, std::span<double> row) {
  const std::int64_t s = Index[i];
  for (std::size_t j = 0; j < row.size(); ++j)
    row[j] = ReferenceValue(table, s, Index[static_cast<std::int64_t>(j)]);
  row[static_cast<std::size_t>(i)] = 0.0;
}

}  // namespace tort
