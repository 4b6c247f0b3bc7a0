// Per-point step, current and mean tortuosity maps.
#include "tortuosity/tortuosity_maps.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/parallel_parts.h"
#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "distance/reference_table.h"

namespace tort {
namespace {

// The phase bits are words of 64 voxels.
constexpr std::int64_t kPhaseBitsGrain = kPartGrain / 64;

}  // namespace

void ReleasePointVolumes(PointVolumes& volumes) {
  Release(volumes.geodesic_map);
  Release(volumes.reference_map);
}

// Only 0 is translated; other values pass through unchanged. GeodesicMap and ReferenceMap hand
// state.iterations on as it stands, so the translation does not happen there.
int PointTransformBudget(int iterations) {
  return iterations == 0 ? kUntilConverged : iterations;
}

// Fills geodesic_map with the distances from voxel s inside the phase of the state's radius. The
// result tells only whether the transform converged; the map is filled and used by ComputePoint
// either way.
bool GeodesicMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  return GeodesicDistanceRaster(state.I, s, volumes.geodesic_map, state.iterations,
                                kPointTransformChoice, state.transformThreads, state.metric)
      .converged;
}

// Neither branch depends on the radius: mask mode measures inside the mask, binary mode through
// the whole W x H x Z box as if nothing stood in the way. That is why ComputePoint may skip this
// call at later radii.
bool ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes) {
  if (state.maskMode) {
    return GeodesicDistanceRaster(state.mask, s, volumes.reference_map, state.iterations,
                                  kPointTransformChoice, state.transformThreads, state.metric)
        .converged;
  }
  return DistanceRaster(state.I.GetW(), state.I.GetH(), state.I.GetZ(), s, volumes.reference_map,
                        state.iterations, kPointTransformChoice, state.transformThreads,
                        state.metric)
      .converged;
}

// Fills the point's rows of the two tables and leaves its maps in `volumes`. For a point that is
// out, the rows become zero but the maps keep what an earlier point left there, so the status must
// be looked at before the maps are read. Both rows need room for n entries.
PointStatus ComputePoint(const PointStepState& state, int i, PointVolumes& volumes,
                         std::span<double> geoRow, std::span<double> euclRow) {
  const int n = state.Index.GetW();
  const std::int64_t s = state.Index[i];
  // Reset before the early return, so a point that is out does not report the count of the point
  // before it.
  volumes.unconvergedMaps = 0;
  if (state.I[s] == 0) {
    std::fill(geoRow.begin(), geoRow.end(), 0.0);
    std::fill(euclRow.begin(), euclRow.end(), 0.0);
    return PointStatus::kOut;
  }
  volumes.unconvergedMaps += GeodesicMap(state, s, volumes) ? 0 : 1;
  const double* geo = volumes.geodesic_map.Data;
  // The point's own entry is set to 0.0 whatever the map holds at its starting voxel; the
  // reference row below does the same.
  for (int j = 0; j < n; ++j)
    geoRow[j] = j == i ? 0.0 : geo[state.Index[j]];

  // With a table the row comes straight from it and reference_map is not written, so later steps
  // must take their reference values from the table too. The table may still be under
  // construction, hence the wait before the first read.
  if (state.referenceTable != nullptr) {
    AwaitTable(state.tableBuild);
    ReferenceRow(*state.referenceTable, state.Index, i, euclRow);
  } else if (state.r == 0 || !state.reuseReference) {
    // Reached at radius 0 or when nothing is reused. In the remaining case, a later radius with
    // reuse and no table, euclRow and reference_map are left untouched and the caller has to
    // supply the row.
    volumes.unconvergedMaps += ReferenceMap(state, s, volumes) ? 0 : 1;
    const double* ref = volumes.reference_map.Data;
    for (int j = 0; j < n; ++j)
      euclRow[j] = j == i ? 0.0 : ref[state.Index[j]];
  }
  return PointStatus::kIn;
}

// Dense form, with one sum and one count per voxel of the volume. A geodesic value of 0.0 away
// from s means the voxel was not reached: it gets neither a term nor a visit, so the mean is taken
// only over the points that reach it.
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map, std::int64_t s,
                       F3DTModel<double>& meanMap, F3DTModel<int>& visits) {
  const std::int64_t N = static_cast<std::int64_t>(geodesic_map.Size());
  const double* geo = geodesic_map.Data;
  const double* ref = reference_map.Data;
  for (std::int64_t v = 0; v < N; ++v) {
    // The starting voxel counts 1.0.
    if (v == s) {
      ++visits.Data[v];
      meanMap.Data[v] += 1.0;
    } else if (geo[v] != 0.0) {
      ++visits.Data[v];
      meanMap.Data[v] += CurrentTortuosity(geo[v], ref[v]);
    }
  }
}

// Views both volumes as spans, so the dense maps with their int counts go through the same
// division as the compact ones.
void FinaliseMeanMap(F3DTModel<double>& meanMap, const F3DTModel<int>& visits) {
  FinaliseMeanMap<int>(std::span<double>(meanMap.Data, meanMap.Size()),
                       std::span<const int>(visits.Data, visits.Size()));
}

// Voxel v becomes bit v % 64 of word v / 64, and before[w] holds the number of phase voxels ahead
// of word w. Together they give a phase voxel's compact element, its rank among the phase voxels,
// without a table per voxel. For 130 voxels there are three words, the last one holding two
// voxels.
void MakePhaseBits(const F3DTModel<unsigned char>& I, PhaseBits& phase, int threads) {
  const std::int64_t N = static_cast<std::int64_t>(I.Size());
  const std::int64_t words = (N + 63) / 64;
  phase.words.resize(static_cast<std::size_t>(words));
  phase.before.resize(static_cast<std::size_t>(words));
  phase.voxels = N;
  const unsigned char* data = I.Data;
  // The words and each part's set bits, then the counts before each word from the parts' sums,
  // which are whole numbers and so the same for any cut.
  const int parts = PartCount(words, threads, kPhaseBitsGrain);
  // Each part writes its count one place further on, so the running sum turns entry p into the
  // bits before part p and the last entry into the total: counts 5, 3, 4 are stored as 0, 5, 3, 4
  // and become 0, 5, 8, 12.
  std::vector<std::int64_t> partBits(static_cast<std::size_t>(parts) + 1, 0);
  ForEachPart(words, threads, kPhaseBitsGrain, [&](std::int64_t w0, std::int64_t w1, int part) {
    std::int64_t count = 0;
    for (std::int64_t w = w0; w < w1; ++w) {
      const std::int64_t base = w * 64;
      // The last word may be short: of 130 voxels, word 2 reads only voxels 128 and 129. Its upper
      // bits stay 0, so the popcounts see real voxels only.
      const int bits = static_cast<int>(std::min<std::int64_t>(64, N - base));
      std::uint64_t word = 0;
      for (int j = 0; j < bits; ++j)
        word |= std::uint64_t(data[base + j] != 0) << j;
      phase.words[std::size_t(w)] = word;
      count += std::popcount(word);
    }
    partBits[std::size_t(part) + 1] = count;
  });
  for (int part = 0; part < parts; ++part)
    partBits[std::size_t(part) + 1] += partBits[std::size_t(part)];
  // Must be cut exactly as the first pass, with the same three arguments, because partBits is
  // looked up by part number.
  ForEachPart(words, threads, kPhaseBitsGrain, [&](std::int64_t w0, std::int64_t w1, int part) {
    std::int64_t count = partBits[std::size_t(part)];
    for (std::int64_t w = w0; w < w1; ++w) {
      // At most 10^9 voxels: the counts fit.
      phase.before[std::size_t(w)] = static_cast<std::uint32_t>(count);
      count += std::popcount(phase.words[std::size_t(w)]);
    }
  });
  phase.count = partBits.back();
}

// The rank of voxel v, which must not be negative: the count ahead of its word plus the set bits
// below v in that word. For v = 130 in a larger volume this is before[2] plus bits 0 and 1 of word
// 2.
std::int64_t PhaseVoxelsBefore(const PhaseBits& phase, std::int64_t v) {
  // Also keeps the end of the volume from indexing one word too far when the voxel count is a
  // multiple of 64.
  if (v >= phase.voxels) return phase.count;
  const std::size_t w = static_cast<std::size_t>(v / 64);
  const std::uint64_t below = (std::uint64_t(1) << (v % 64)) - 1;
  return std::int64_t(phase.before[w]) + std::popcount(phase.words[w] & below);
}

namespace {

// Calls f(v, k) for every phase voxel v in [from, to) in increasing order, k being its compact
// element counted on from `k`; returns the element after the last one.
template <typename F>
std::int64_t ForPhaseVoxels(const PhaseBits& phase, std::int64_t from, std::int64_t to,
                            std::int64_t k, F&& f) {
  // An empty range must leave here: with from = to = 64 the walk would start at word 1, past
  // `last` = 0, and never meet its end condition.
  if (from >= to) return k;
  const std::uint64_t* words = phase.words.data();
  std::int64_t w = from / 64;
  const std::int64_t last = (to - 1) / 64;
  // Drops the bits below `from` in the first word.
  std::uint64_t word = words[w] & (~std::uint64_t(0) << (from % 64));
  for (;;) {
    // Drops the bits from `to` on in the last word: for to = 130 the mask is 3. A range that ends
    // on a word boundary needs no mask, and a shift by 64 would be undefined.
    if (w == last && to - last * 64 < 64) word &= (std::uint64_t(1) << (to - last * 64)) - 1;
    const std::int64_t base = w * 64;
    // Clears the lowest set bit each round, so the cost follows the phase voxels rather than all
    // 64 positions. k moves on for every phase voxel, even one for which f does nothing, and so
    // stays equal to the rank.
    for (; word != 0; word &= word - 1)
      f(base + std::countr_zero(word), k++);
    if (w == last) return k;
    word = words[++w];
  }
}

// Every term of one point on the phase voxels of [begin, end) goes to add(c, value), c being
// the voxel's compact element counted on from `k`; returns the element after the last one. The
// terms come in voxel order, so the mean map and the terms sent by another process see the same
// values from one walk.
template <typename Add>
std::int64_t ForEachTerm(const double* geo, const double* ref, const PhaseBits& phase,
                         std::int64_t begin, std::int64_t end, std::int64_t k, Add& add) {
  return ForPhaseVoxels(phase, begin, end, k, [&](std::int64_t v, std::int64_t c) {
    const double g = geo[v];
    // Unreached voxels give no term, yet their element is still counted by the walk.
    if (g != 0.0) add(c, CurrentTortuosity(g, ref[v]));
  });
}

// The reference value of a voxel of row (y, z) at column x is the table's at the offsets
// (|x - px|, |y - py|, |z - pz|): the row of offsets is unfolded from the table once per row.
template <typename Add>
std::int64_t ForEachTermFromTable(const double* geo, const FoldedReferenceTable& table,
                                  std::int64_t s, const PhaseBits& phase, std::int64_t begin,
                                  std::int64_t end, std::int64_t k, Add& add) {
  // Splits s = x + W * (y + H * z) into its coordinates: with W = 10, H = 5 and s = 73 the source
  // is at (3, 2, 1). Its farther row end is then 6 columns away, so `offsets` needs 7 entries, 0
  // to 6.
  const std::int64_t W = table.W;
  const std::int64_t H = table.H;
  const std::int64_t px = s % W;
  const std::int64_t py = (s / W) % H;
  const std::int64_t pz = s / (W * H);
  // Offsets up to the farther end of a row.
  std::vector<double> offsets(static_cast<std::size_t>(std::max(px, W - 1 - px) + 1));
  std::int64_t v = begin;
  while (v < end) {
    const std::int64_t row = v / W;
    const std::int64_t rowStart = row * W;
    // `begin` and `end` may fall inside a row, so the first and last rows can be partial; the
    // table's offsets are still unfolded for the whole row.
    const std::int64_t rowEnd = std::min(end, rowStart + W);
    FoldedRow(table, std::abs(row % H - py), std::abs(row / H - pz), offsets);
    const double* t = offsets.data();
    // Relative to the source's column, so the table's index is the offset's magnitude.
    const double* g = geo + rowStart + px;
    k = ForPhaseVoxels(phase, v, rowEnd, k, [&](std::int64_t u, std::int64_t c) {
      // Negative left of the source: with px = 3, column 1 has dx = -2 and reads g[-2] and t[2].
      // The pointer g stands at the source's column inside the row, so the negative index stays
      // within it.
      const std::int64_t dx = u - rowStart - px;
      const double value = g[dx];
      if (value != 0.0) add(c, CurrentTortuosity(value, t[std::abs(dx)]));
    });
    v = rowEnd;
  }
  return k;
}

// The terms of the point at s on [begin, end): the starting voxel counts 1.0.
template <typename Add>
void ForEachMeanMapTerm(const F3DTModel<double>& geodesic_map,
                        const F3DTModel<double>& reference_map,
                        const FoldedReferenceTable* referenceTable, std::int64_t s,
                        std::int64_t begin, std::int64_t end, const PhaseBits& phase, Add& add) {
  const double* geo = geodesic_map.Data;
  // The element counter is captured by reference and runs on through the part before s, s itself
  // and the part after it, so the rank is looked up once per call.
  std::int64_t k = PhaseVoxelsBefore(phase, begin);
  auto part = [&](std::int64_t from, std::int64_t to) {
    if (referenceTable != nullptr) {
      k = ForEachTermFromTable(geo, *referenceTable, s, phase, from, to, k, add);
    } else {
      k = ForEachTerm(geo, reference_map.Data, phase, from, to, k, add);
    }
  };
  // When s lies outside the range, one of the two parts is empty and the other covers everything:
  // for [100, 200) and s = 50 the first part is [100, 50) and the second [100, 200).
  part(begin, std::min(end, s));
  // Counts s as one phase voxel, so its bit must be set in `phase`; otherwise every later term
  // would land one element too far.
  if (begin <= s && s < end) add(k++, 1.0);
  part(std::max(begin, s + 1), end);
}

}  // namespace

std::int64_t PhaseVoxelsIn(const PhaseBits& phase, std::int64_t begin, std::int64_t end) {
  // A difference of two ranks; an `end` before `begin` gives 0 rather than a negative count.
  return std::max<std::int64_t>(PhaseVoxelsBefore(phase, end) - PhaseVoxelsBefore(phase, begin), 0);
}

// Compact form: `mean` and `visits` have one element per phase voxel of the whole volume and are
// indexed by rank, not by voxel or by position in the range. Ranges that do not overlap therefore
// write to different elements. Floating-point sums depend on their order, so repeatable results
// need the points added in the same order.
template <typename Count>
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map,
                       const FoldedReferenceTable* referenceTable, std::int64_t s,
                       std::int64_t begin, std::int64_t end, const PhaseBits& phase, double* mean,
                       Count* visits) {
  auto add = [mean, visits](std::int64_t c, double value) {
    ++visits[c];
    mean[c] += value;
  };
  ForEachMeanMapTerm(geodesic_map, reference_map, referenceTable, s, begin, end, phase, add);
}

// Packs a point's terms for AddMeanMapTerms: one bit per phase voxel of the range says whether it
// has a term, and `values` holds just the terms present, in rank order. The receiver needs the
// same phase and range to place them again.
void CollectMeanMapTerms(const F3DTModel<double>& geodesic_map,
                         const F3DTModel<double>& reference_map,
                         const FoldedReferenceTable* referenceTable, std::int64_t s,
                         std::int64_t begin, std::int64_t end, const PhaseBits& phase,
                         MeanMapTerms& terms) {
  const std::int64_t first = PhaseVoxelsBefore(phase, begin);
  const std::int64_t length = PhaseVoxelsIn(phase, begin, end);
  terms.counted.assign(static_cast<std::size_t>((length + 63) / 64), 0);
  terms.values.clear();
  std::uint64_t* counted = terms.counted.data();
  std::vector<double>& values = terms.values;
  auto add = [counted, &values, first](std::int64_t c, double value) {
    // Elements are renumbered from the start of the range: with first = 100, element 170 becomes k
    // = 70, bit 6 of word 1.
    const std::int64_t k = c - first;
    counted[k >> 6] |= std::uint64_t(1) << (k & 63);
    values.push_back(value);
  };
  ForEachMeanMapTerm(geodesic_map, reference_map, referenceTable, s, begin, end, phase, add);
}

// Checks the whole message before the first write, so a result of false leaves `mean` and `visits`
// as they were. `begin`, `end` and `phase` must match those the terms were collected with.
template <typename Count>
bool AddMeanMapTerms(const MeanMapTerms& terms, const PhaseBits& phase, std::int64_t begin,
                     std::int64_t end, double* mean, Count* visits) {
  const std::int64_t length = PhaseVoxelsIn(phase, begin, end);
  if (terms.counted.size() != static_cast<std::size_t>((length + 63) / 64)) return false;
  std::size_t total = 0;
  for (const std::uint64_t word : terms.counted)
    total += static_cast<std::size_t>(std::popcount(word));
  // One value for each set bit; with fewer values the loop below would read past their end.
  if (total != terms.values.size()) return false;
  // No bit past the range's elements.
  if (length % 64 != 0 && !terms.counted.empty() && (terms.counted.back() >> (length % 64)) != 0) {
    return false;
  }
  const std::int64_t first = PhaseVoxelsBefore(phase, begin);
  // Moves to the first element of the range, since the bits are numbered from there while the
  // arrays cover the whole phase.
  double* m = mean + first;
  Count* count = visits + first;
  const double* value = terms.values.data();
  for (std::size_t w = 0; w < terms.counted.size(); ++w) {
    // Only the set bits: sparse words cost one test.
    for (std::uint64_t word = terms.counted[w]; word != 0; word &= word - 1) {
      const std::int64_t k = std::int64_t(w) * 64 + std::countr_zero(word);
      ++count[k];
      m[k] += *value++;
    }
  }
  return true;
}

// Turns sums into means in place, so it may run only once per map: a second run would divide
// again. Both spans are read at the same index and need the same length. A sum of 3.6 over 3
// visits becomes 1.2, and an unvisited element stays 0.0.
template <typename Count>
void FinaliseMeanMap(std::span<double> mean, std::span<const Count> visits, int threads) {
  ForEachPart(std::int64_t(mean.size()), threads, kPartGrain,
              [&](std::int64_t begin, std::int64_t end, int) {
                for (std::int64_t k = begin; k < end; ++k) {
                  const std::size_t i = static_cast<std::size_t>(k);
                  if (mean[i] != 0.0 && visits[i] != 0) mean[i] /= static_cast<double>(visits[i]);
                }
              });
}

// Takes the compact means back to a full volume. W * H * Z must equal the voxel count the bits
// were made from, since the words are walked up to the size of the new volume.
void ExpandMeanMap(const PhaseBits& phase, std::span<const double> mean, int W, int H, int Z,
                   F3DTModel<double>& meanMap, int threads) {
  Resize(meanMap, W, H, Z);
  double* out = meanMap.Data;
  const std::int64_t N = static_cast<std::int64_t>(meanMap.Size());
  // Parts of whole words of the bits, so that each starts at the element its word's count gives.
  ForEachPart((N + 63) / 64, threads, kPartGrain / 64, [&](std::int64_t w0, std::int64_t w1, int) {
    const std::int64_t from = w0 * 64, to = std::min(N, w1 * 64);
    SpreadMeanMap(phase, mean, from, to, out + from);
  });
}

// `out` points at the place for voxel `begin`, not at the start of the volume, so a caller can
// expand one stretch at a time into a small buffer.
void SpreadMeanMap(const PhaseBits& phase, std::span<const double> mean, std::int64_t begin,
                   std::int64_t end, double* out) {
  if (begin >= end) return;
  // The walk below visits phase voxels only, so the others get their 0.0 here.
  std::fill(out, out + (end - begin), 0.0);
  ForPhaseVoxels(phase, begin, end, PhaseVoxelsBefore(phase, begin),
                 [&](std::int64_t v, std::int64_t k) { out[v - begin] = mean[std::size_t(k)]; });
}

// A point adds at most one visit to a voxel, so no count exceeds n: 255 points still fit one byte,
// 256 need two and 65536 need four.
int VisitCountBytes(int n) {
  return n <= 255 ? 1 : n <= 65535 ? 2 : 4;
}

// The element type chosen here decides which instantiation of the accumulating and finalising
// templates applies.
VisitCounts MakeVisitCounts(std::int64_t phaseVoxels, int n) {
  const std::size_t size = static_cast<std::size_t>(phaseVoxels);
  switch (VisitCountBytes(n)) {
    case 1:
      return std::vector<std::uint8_t>(size, 0);
    case 2:
      return std::vector<std::uint16_t>(size, 0);
    default:
      return std::vector<std::uint32_t>(size, 0);
  }
}

// The template bodies live in this source file, so other sources can link only to the count types
// listed here. They match the three widths of MakeVisitCounts; a new width needs its own line for
// each of the three templates.
template void AccumulateMeanMap(const F3DTModel<double>&, const F3DTModel<double>&,
                                const FoldedReferenceTable*, std::int64_t, std::int64_t,
                                std::int64_t, const PhaseBits&, double*, std::uint8_t*);
template void AccumulateMeanMap(const F3DTModel<double>&, const F3DTModel<double>&,
                                const FoldedReferenceTable*, std::int64_t, std::int64_t,
                                std::int64_t, const PhaseBits&, double*, std::uint16_t*);
template void AccumulateMeanMap(const F3DTModel<double>&, const F3DTModel<double>&,
                                const FoldedReferenceTable*, std::int64_t, std::int64_t,
                                std::int64_t, const PhaseBits&, double*, std::uint32_t*);
template bool AddMeanMapTerms(const MeanMapTerms&, const PhaseBits&, std::int64_t, std::int64_t,
                              double*, std::uint8_t*);
template bool AddMeanMapTerms(const MeanMapTerms&, const PhaseBits&, std::int64_t, std::int64_t,
                              double*, std::uint16_t*);
template bool AddMeanMapTerms(const MeanMapTerms&, const PhaseBits&, std::int64_t, std::int64_t,
                              double*, std::uint32_t*);
template void FinaliseMeanMap(std::span<double>, std::span<const std::uint8_t>, int);
template void FinaliseMeanMap(std::span<double>, std::span<const std::uint16_t>, int);
template void FinaliseMeanMap(std::span<double>, std::span<const std::uint32_t>, int);

}  // namespace tort
