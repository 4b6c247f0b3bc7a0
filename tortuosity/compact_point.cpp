// The per-point step on compact maps and its readers.
#include "tortuosity/compact_point.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/reference_table.h"

namespace tort {

// Computes the distances from one sample point to the others, and reads slices and mean-map terms
// out of maps that store values only for the voxels of a domain's runs. ComputePoint fills the
// geodesic map first, then takes the reference distances from a table, a map on the mask's runs or
// a dense unobstructed map. The readers work on raw value arrays, which must belong to the runs
// passed with them. Both mean-map functions share one traversal, so they see the same terms in the
// same order.
void ReleaseCompactPointMaps(CompactPointMaps& maps) {
  Resize(maps.geodesic_map, 1);
  Resize(maps.reference_map, 1);
  Release(maps.unobstructed);
}

// Describes a full box as one run per row. With W = 4 and three rows, bounds is 0 3 0 3 0 3,
// row_start is 0 2 4 6 and row_first is 0 4 8 12.
void WholeBoxRuns(int W, int H, int Z, PhaseRuns& runs) {
  runs.W = W, runs.H = H, runs.Z = Z;
  const std::int64_t rows = runs.Rows();
  const bool empty = rows * W == 0;
  // The zero fill already sets the low end of each run, so the loop writes just the inclusive high
  // end, W - 1.
  runs.bounds.assign(static_cast<std::size_t>(empty ? 0 : 2 * rows), 0);
  runs.row_start.resize(static_cast<std::size_t>(rows + 1));
  runs.row_first.resize(static_cast<std::size_t>(rows + 1));
  // The extra entry at r == rows closes the last row, because a row's end is read from the start
  // of the next. An empty box still gets these entries, all zero.
  for (std::int64_t r = 0; r <= rows; ++r) {
    runs.row_start[static_cast<std::size_t>(r)] = empty ? 0 : 2 * r;
    runs.row_first[static_cast<std::size_t>(r)] = empty ? 0 : r * W;
    if (!empty && r < rows) runs.bounds[static_cast<std::size_t>(2 * r + 1)] = W - 1;
  }
}

bool GeodesicMap(const PointStepState& state, const CompactDomains& domains, std::int64_t s,
                 CompactPointMaps& maps) {
  return GeodesicDistanceRaster(domains.phase, s, maps.geodesic_map, state.iterations,
                                kPointTransformChoice, state.transformThreads, state.metric)
      .converged;
}

bool ReferenceMap(const PointStepState& state, const CompactDomains& domains, std::int64_t s,
                  CompactPointMaps& maps) {
  // Mask mode dereferences domains.mask, so it must be set whenever maskMode is.
  if (state.maskMode) {
    return GeodesicDistanceRaster(*domains.mask, s, maps.reference_map, state.iterations,
                                  kPointTransformChoice, state.transformThreads, state.metric)
        .converged;
  }
  // Binary mode without a table: the unobstructed map has a value at every voxel.
  return DistanceRaster(state.I.GetW(), state.I.GetH(), state.I.GetZ(), s, maps.unobstructed,
                        state.iterations, kPointTransformChoice, state.transformThreads,
                        state.metric)
      .converged;
}

// Fills the rows of point i, one value per sample point. A point whose voxel is 0 in the image
// gets two zero rows and kOut, and no map is computed for it.
PointStatus ComputePoint(const PointStepState& state, const CompactDomains& domains, int i,
                         CompactPointMaps& maps, std::span<double> geoRow,
                         std::span<double> euclRow) {
  const int n = state.Index.GetW();
  const std::int64_t s = state.Index[i];
  // Reset before the early return, so a skipped point does not report the count of the previous
  // one. It ends at 0, 1 or 2.
  maps.unconvergedMaps = 0;
  if (state.I[s] == 0) {
    std::fill(geoRow.begin(), geoRow.end(), 0.0);
    std::fill(euclRow.begin(), euclRow.end(), 0.0);
    return PointStatus::kOut;
  }
  maps.unconvergedMaps += GeodesicMap(state, domains, s, maps) ? 0 : 1;
  for (int j = 0; j < n; ++j)
    geoRow[j] = j == i ? 0.0 : CompactValue(domains.phase, maps.geodesic_map.Data, state.Index[j]);

  // A table takes precedence over both kinds of reference map. The wait must come before the read,
  // since the table's build may still be running.
  if (state.referenceTable != nullptr) {
    AwaitTable(state.tableBuild);
    // At a radius above 0 with reuseReference set, neither branch runs: euclRow must already hold
    // the values of an earlier radius, and the reference maps keep whatever an earlier call left
    // in them.
    ReferenceRow(*state.referenceTable, state.Index, i, euclRow);
  } else if (state.r == 0 || !state.reuseReference) {
    maps.unconvergedMaps += ReferenceMap(state, domains, s, maps) ? 0 : 1;
    if (state.maskMode) {
      for (int j = 0; j < n; ++j) {
        euclRow[j] =
            j == i ? 0.0 : CompactValue(*domains.mask, maps.reference_map.Data, state.Index[j]);
      }
    } else {
      // This map is dense, so the voxel index addresses it directly without a lookup through runs.
      for (int j = 0; j < n; ++j)
        euclRow[j] = j == i ? 0.0 : maps.unobstructed[state.Index[j]];
    }
  }
  return PointStatus::kIn;
}

void SliceValues(const PhaseRuns& runs, const double* values, SlicePlane plane,
                 std::vector<double>& out) {
  out.clear();
  // A negative axis or an empty box leaves out empty. The plane number is not checked here, so the
  // caller must keep P inside the box.
  if (plane.axis < 0 || runs.Rows() * runs.W == 0) return;
  const std::int64_t W = runs.W, H = runs.H, Z = runs.Z, P = plane.P;
  std::vector<double> row(static_cast<std::size_t>(W));
  switch (plane.axis) {
    case 0:  // (x, y) from (x, y, P): the rows of plane P in turn
      out.resize(static_cast<std::size_t>(W * H));
      for (std::int64_t y = 0; y < H; ++y)
        ExpandRow(runs, values, y + H * P, out.data() + y * W);
      break;
    // Rows are expanded along x but stored along z, so each one is scattered through out. With Z =
    // 3, the value at x = 2, z = 1 goes to element 7.
    case 1:  // (z, x) from (x, P, z): element x * Z + z
      out.resize(static_cast<std::size_t>(Z * W));
      for (std::int64_t z = 0; z < Z; ++z) {
        ExpandRow(runs, values, P + H * z, row.data());
        for (std::int64_t x = 0; x < W; ++x)
          out[static_cast<std::size_t>(x * Z + z)] = row[static_cast<std::size_t>(x)];
      }
      break;
    // Each row contributes a single voxel to this plane, so single lookups replace the expansion
    // of whole rows. Any axis other than 0 and 1 lands here.
    default:  // (y, z) from (P, y, z): element z * H + y
      out.resize(static_cast<std::size_t>(H * Z));
      for (std::int64_t z = 0; z < Z; ++z)
        for (std::int64_t y = 0; y < H; ++y)
          out[static_cast<std::size_t>(z * H + y)] =
              CompactValue(runs, values, P + W * (y + H * z));
      break;
  }
}

namespace {

// The reference values of the voxels of one row in column order, from the compact map on the
// mask's runs: a cursor over the row's mask runs, which are sorted like the phase's.
class MaskRowReader {
 public:
  // Borrows the mask's bounds and the reference values, so both must outlive the reader.
  MaskRowReader(const PhaseRuns& mask, const double* reference, std::int64_t r)
      : run_(mask.bounds.data() + mask.row_start[static_cast<std::size_t>(r)]),
        end_(mask.bounds.data() + mask.row_start[static_cast<std::size_t>(r + 1)]),
        values_(reference + mask.row_first[static_cast<std::size_t>(r)]) {}

  // The value at column x; columns come in increasing order.
  double At(int x) {
    // Passing a run also moves values_ over its elements. With runs 2..4 and 7..9, At(8) skips
    // three values and returns values_[1], the fifth of the row. The cursor never moves back, so a
    // smaller column asked for later could miss its run.
    while (run_ != end_ && run_[1] < x) {
      values_ += run_[1] - run_[0] + 1;
      run_ += 2;
    }
    // A column in a gap between runs, or past the last run, yields 0.0.
    return run_ != end_ && run_[0] <= x ? values_[x - run_[0]] : 0.0;
  }

 private:
  // Points at the low bound of the current pair, with values_ at the value of that column; the two
  // must advance together.
  const int* run_;
  const int* end_;
  const double* values_;
};

}  // namespace

namespace {

// Every term of the point at s on the phase voxels of [begin, end) goes to add(k, value), k being
// the voxel's element, in voxel order; the starting voxel counts 1.0.
template <typename Add>
void ForEachCompactTerm(const PhaseRuns& phase, const double* geodesic, const PhaseRuns* mask,
                        const double* reference, const FoldedReferenceTable* referenceTable,
                        std::int64_t s, std::int64_t begin, std::int64_t end, Add&& add) {
  const std::int64_t W = phase.W, H = phase.H;
  const std::int64_t N = phase.Rows() * W;
  // The range counts voxels of the box, not elements of the compact map, and is clamped to the
  // box.
  begin = std::max<std::int64_t>(begin, 0);
  end = std::min(end, N);
  if (begin >= end) return;
  const std::int64_t px = s % W, py = (s / W) % H, pz = s / (W * H);
  std::vector<double> offsets;
  if (referenceTable != nullptr)
    offsets.resize(static_cast<std::size_t>(std::max(px, W - 1 - px) + 1));
  for (std::int64_t r = begin / W; r <= (end - 1) / W; ++r) {
    const std::int64_t rowStart = r * W;
    // Trims the first and last rows to the range. With W = 10 and the range 13 to 27, row 1 covers
    // columns 3..9 and row 2 covers 0..6.
    const int from = static_cast<int>(std::max(begin - rowStart, std::int64_t(0)));
    const int to = static_cast<int>(std::min(end - rowStart, W) - 1);
    if (referenceTable != nullptr)
      FoldedRow(*referenceTable, std::abs(r % H - py), std::abs(r / H - pz), offsets);
    // Built anew for each row because the cursor only moves forward. Without a table, both mask
    // and reference must therefore be given.
    std::optional<MaskRowReader> maskRow;
    if (referenceTable == nullptr) maskRow.emplace(*mask, reference, r);
    ForEachRunOfRow(phase, r, [&](int lo, int hi, std::int64_t element) {
      const int a = std::max(lo, from), b = std::min(hi, to);
      for (int x = a; x <= b; ++x) {
        // Counted from the run's own start lo, not from the trimmed start a, since element belongs
        // to lo.
        const std::int64_t k = element + (x - lo);
        // Must precede the zero test below, as the start's own distance is 0 and it would be
        // dropped instead of counted.
        if (rowStart + x == s) {
          add(k, 1.0);
          continue;
        }
        const double g = geodesic[k];
        // Zero away from the start marks a voxel the geodesic did not reach; it gives no term and
        // no visit.
        if (g == 0.0) continue;
        const double ref = referenceTable != nullptr
                               ? offsets[static_cast<std::size_t>(std::abs(x - px))]
                               : maskRow->At(x);
        add(k, CurrentTortuosity(g, ref));
      }
    });
  }
}

}  // namespace

// Adds one point's terms to running sums: mean holds a total, not yet divided by visits. Both
// arrays are indexed by phase element, and calls on disjoint voxel ranges touch disjoint elements.
template <typename Count>
void AccumulateMeanMap(const PhaseRuns& phase, const double* geodesic, const PhaseRuns* mask,
                       const double* reference, const FoldedReferenceTable* referenceTable,
                       std::int64_t s, std::int64_t begin, std::int64_t end, double* mean,
                       Count* visits) {
  ForEachCompactTerm(phase, geodesic, mask, reference, referenceTable, s, begin, end,
                     [mean, visits](std::int64_t k, double value) {
                       ++visits[k];
                       mean[k] += value;
                     });
}

// Stores the terms instead of adding them: a set bit marks an element that has a term, and values
// holds the terms in the order of the set bits.
void CollectMeanMapTerms(const PhaseRuns& phase, const double* geodesic, const PhaseRuns* mask,
                         const double* reference, const FoldedReferenceTable* referenceTable,
                         std::int64_t s, std::int64_t begin, std::int64_t end,
                         MeanMapTerms& terms) {
  // Bits are numbered from the first element of the range, so the bitmap covers just this range.
  const std::int64_t first = ElementsBefore(phase, begin);
  const std::int64_t length = std::max<std::int64_t>(ElementsBefore(phase, end) - first, 0);
  // Rounds up to whole words: 130 elements take 3.
  terms.counted.assign(static_cast<std::size_t>((length + 63) / 64), 0);
  terms.values.clear();
  ForEachCompactTerm(phase, geodesic, mask, reference, referenceTable, s, begin, end,
                     [&terms, first](std::int64_t k, double value) {
                       const std::int64_t bit = k - first;
                       // Bit 70, for example, is bit 6 of word 1.
                       terms.counted[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t(1)
                                                                            << (bit & 63);
                       terms.values.push_back(value);
                     });
}

// The template's body is in this source file, so other sources can link only against the count
// types instantiated here. The type must hold the number of points added, as an 8-bit count wraps
// after 255.
template void AccumulateMeanMap(const PhaseRuns&, const double*, const PhaseRuns*, const double*,
                                const FoldedReferenceTable*, std::int64_t, std::int64_t,
                                std::int64_t, double*, std::uint8_t*);
template void AccumulateMeanMap(const PhaseRuns&, const double*, const PhaseRuns*, const double*,
                                const FoldedReferenceTable*, std::int64_t, std::int64_t,
                                std::int64_t, double*, std::uint16_t*);
template void AccumulateMeanMap(const PhaseRuns&, const double*, const PhaseRuns*, const double*,
                                const FoldedReferenceTable*, std::int64_t, std::int64_t,
                                std::int64_t, double*, std::uint32_t*);

}  // namespace tort
