// Centre of mass, complement, and the two ways of choosing starting points inside the phase.
#include "sampling/sampling.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "sampling/random.h"
#include "sampling/rank_selection.h"

namespace tort {

namespace {

// Phase voxels among p[0, n): branch-free so the compiler vectorises it.
std::int64_t CountPhase(const unsigned char* p, std::int64_t n) {
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < n; ++i)
    count += p[i] != 0;
  return count;
}

// Position in p of the phase voxel of rank `r` (counted from 0); p must hold more than r of them.
std::int64_t FindPhaseVoxel(const unsigned char* p, std::int64_t r) {
  std::int64_t i = 0;
  for (;; ++i) {
    if (p[i] != 0) {
      if (r == 0) return i;
      --r;
    }
  }
}

// Every phase voxel, in increasing order, into the k = C elements of `Index`.
void TakeEveryPhaseVoxel(const unsigned char* p, FDTModel<int>& Index) {
  int* out = Index.Data;
  const std::int64_t k = Index.W;
  // The store is unconditional and only the cursor moves, so the loop has no data branch.
  for (std::int64_t i = 0, taken = 0; taken < k; ++i) {
    out[taken] = static_cast<int>(i);
    taken += p[i] != 0;
  }
}

// Replaces the sorted, distinct ranks in `Index` by the linear indices of those phase voxels.
void MapSortedRanks(const unsigned char* p, std::int64_t N, FDTModel<int>& Index) {
  // Blocks wholly before the next rank are skipped by a vectorised count.
  constexpr std::int64_t kBlock = 256;
  std::int64_t i = 0, rank = 0;  // rank = phase voxels in p[0, i)
  for (int j = 0; j < Index.W; ++j) {
    const std::int64_t target = Index.Data[j];
    for (;;) {
      const std::int64_t len = std::min(kBlock, N - i);
      const std::int64_t c = CountPhase(p + i, len);
      if (rank + c > target) break;
      rank += c;
      i += len;
    }
    i += FindPhaseVoxel(p + i, target - rank);
    Index.Data[j] = static_cast<int>(i);
    rank = target + 1;
    ++i;
  }
}

// Draws distinct ranks in [0, C) into the k elements of `Index`, sorted: repeated draws are
// dropped and drawn again, which leaves every k-subset equally likely.
void DrawSparseRanks(SamplingEngine& engine, std::int64_t C, FDTModel<int>& Index) {
  int* r = Index.Data;
  const std::int64_t k = Index.W;
  std::int64_t distinct = 0;
  while (distinct < k) {
    for (std::int64_t j = distinct; j < k; ++j) {
      r[j] = static_cast<int>(UniformBelow(engine, static_cast<std::uint64_t>(C)));
    }
    std::sort(r, r + k);
    distinct = std::unique(r, r + k) - r;
  }
}

// Floyd's algorithm: `count` distinct ranks in [0, C), as bits of a bitmap, one draw each.
std::vector<std::uint64_t> FloydBitmap(SamplingEngine& engine, std::int64_t C, std::int64_t count) {
  // One spare word, so reading the word of rank C is in bounds.
  std::vector<std::uint64_t> bits(static_cast<std::size_t>(C / 64 + 1), 0);
  for (std::int64_t j = C - count; j < C; ++j) {
    const std::uint64_t t = UniformBelow(engine, static_cast<std::uint64_t>(j) + 1);
    const bool taken = (bits[t >> 6] >> (t & 63)) & 1;
    const std::uint64_t chosen = taken ? static_cast<std::uint64_t>(j) : t;
    bits[chosen >> 6] |= std::uint64_t{1} << (chosen & 63);
  }
  return bits;
}

// Linear indices of the phase voxels whose rank bit differs from `left_out`, in increasing order.
void TakeMarkedRanks(const unsigned char* p, const std::vector<std::uint64_t>& bits, bool left_out,
                     FDTModel<int>& Index) {
  int* out = Index.Data;
  const std::int64_t k = Index.W;
  const std::uint64_t flip = left_out ? 1 : 0;
  const std::uint64_t* words = bits.data();
  // While fewer than k are taken a marked rank lies ahead, so rank < C and words[rank >> 6] is
  // valid.
  for (std::int64_t i = 0, rank = 0, taken = 0; taken < k; ++i) {
    const std::uint64_t phase = p[i] != 0;
    const std::uint64_t marked = ((words[rank >> 6] >> (rank & 63)) & 1) ^ flip;
    out[taken] = static_cast<int>(i);
    taken += static_cast<std::int64_t>(phase & marked);
    rank += static_cast<std::int64_t>(phase);
  }
}

// Fisher-Yates: a uniformly random draw order for the chosen voxels.
void Shuffle(SamplingEngine& engine, FDTModel<int>& Index) {
  for (std::int64_t i = std::int64_t(Index.W) - 1; i > 0; --i) {
    const std::uint64_t j = UniformBelow(engine, static_cast<std::uint64_t>(i) + 1);
    std::swap(Index.Data[i], Index.Data[j]);
  }
}

// Strata per axis: the smallest n >= 2 with n^d >= nber, 1 for nber <= 1. Integer powers are
// exact where the floating-point power is, and cannot overflow for any 32-bit nber.
std::int64_t StrataPerAxis(int nber, int d) {
  if (nber <= 1) return 1;
  std::int64_t n = 2;
  const auto power = [d](std::int64_t v) { return d == 2 ? v * v : v * v * v; };
  while (power(n) < nber)
    ++n;
  return n;
}

// Cell size along an axis: 1 for an extent of 1; at least 1 when the extent is below n, so the
// grid still covers the axis.
std::int64_t CellSize(int extent, std::int64_t n) {
  if (extent == 1) return 1;
  return std::max<std::int64_t>(extent / n, 1);
}

// A cell of the stratified grid, clipped to the volume: x in [x0, x0 + width), y in [y0, y1),
// z in [z0, z1).
struct Cell {
  std::int64_t x0, width, y0, y1, z0, z1;
};

// Linear index of the phase voxel of rank r in the cell (z, then y, then x), from its row counts.
std::int64_t CellPhaseVoxel(const F3DTModel<unsigned char>& I,
                            const std::vector<std::int64_t>& row_counts, const Cell& cell,
                            std::int64_t r) {
  const std::int64_t W = I.W, H = I.H;
  std::size_t row = 0;
  for (std::int64_t z = cell.z0; z < cell.z1; ++z) {
    for (std::int64_t y = cell.y0; y < cell.y1; ++y, ++row) {
      if (r < row_counts[row]) {
        const std::int64_t start = (z * H + y) * W + cell.x0;
        return start + FindPhaseVoxel(I.Data + start, r);
      }
      r -= row_counts[row];
    }
  }
  return -1;  // unreachable: r is below the cell's phase count
}

}  // namespace

bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z) {
  // Integer sums are exact, and equal the double sums wherever those are (below 2^53).
  std::uint64_t count = 0, sum_x = 0, sum_y = 0, sum_z = 0;
  const std::int64_t W = I.W, H = I.H, Z = I.Z;
  for (std::int64_t zz = 0; zz < Z; ++zz) {
    for (std::int64_t yy = 0; yy < H; ++yy) {
      const unsigned char* row = I.Data + (zz * H + yy) * W;
      std::uint64_t row_count = 0, row_x = 0;
      for (std::int64_t xx = 0; xx < W; ++xx) {
        const std::uint64_t in = row[xx] != 0;
        row_count += in;
        row_x += in * static_cast<std::uint64_t>(xx);
      }
      count += row_count;
      sum_x += row_x;
      sum_y += row_count * static_cast<std::uint64_t>(yy);
      sum_z += row_count * static_cast<std::uint64_t>(zz);
    }
  }
  x = y = z = 0.0;
  if (count > 0) {
    const double c = static_cast<double>(count);
    x = static_cast<double>(sum_x) / c;
    y = static_cast<double>(sum_y) / c;
    z = static_cast<double>(sum_z) / c;
  }
  return true;
}

void Complementary(const F3DTModel<unsigned char>& I, F3DTModel<unsigned char>& Compl) {
  Resize(Compl, I.W, I.H, I.Z);
  const std::size_t N = I.Size();
  const unsigned char* in = I.Data;
  unsigned char* out = Compl.Data;
  for (std::size_t i = 0; i < N; ++i)
    out[i] = in[i] == 0 ? 255 : 0;
}

void OneDSampling(const F3DTModel<unsigned char>& I, FDTModel<int>& Index, int nber,
                  std::optional<std::uint32_t> seed) {
  const std::int64_t N = static_cast<std::int64_t>(I.Size());
  const unsigned char* p = I.Data;
  const std::int64_t C = nber > 0 ? CountPhase(p, N) : 0;
  const std::int64_t k = std::min<std::int64_t>(std::max(nber, 0), C);
  Resize(Index, static_cast<int>(k));
  if (k == 0) return;

  SamplingEngine engine = MakeSamplingEngine(seed);
  switch (ChooseRankSelection(C, k)) {
    case RankSelection::kEvery:
      TakeEveryPhaseVoxel(p, Index);
      break;
    case RankSelection::kSparse:
      DrawSparseRanks(engine, C, Index);
      MapSortedRanks(p, N, Index);
      break;
    case RankSelection::kFloyd:
      TakeMarkedRanks(p, FloydBitmap(engine, C, k), false, Index);
      break;
    case RankSelection::kFloydComplement:
      TakeMarkedRanks(p, FloydBitmap(engine, C, C - k), true, Index);
      break;
  }
  Shuffle(engine, Index);
}

void StratifiedSampling(const F3DTModel<unsigned char>& I, FDTModel<int>& Index, int nber,
                        std::optional<std::uint32_t> seed) {
  const std::int64_t W = I.W, H = I.H, Z = I.Z;
  const bool flat = W == 1 || H == 1 || Z == 1;
  const std::int64_t n = StrataPerAxis(nber, flat ? 2 : 3);
  const std::int64_t sx = CellSize(I.W, n), sy = CellSize(I.H, n), sz = CellSize(I.Z, n);

  SamplingEngine engine = MakeSamplingEngine(seed);
  // Phase count of each row of the current cell, so the chosen voxel is found without a rescan.
  std::vector<std::int64_t> row_counts(
      static_cast<std::size_t>(std::max<std::int64_t>(std::min(sy, H) * std::min(sz, Z), 0)));
  std::vector<int> points;
  for (std::int64_t z0 = 0; z0 < Z; z0 += sz) {
    const std::int64_t z1 = std::min(z0 + sz, Z);
    for (std::int64_t y0 = 0; y0 < H; y0 += sy) {
      const std::int64_t y1 = std::min(y0 + sy, H);
      for (std::int64_t x0 = 0; x0 < W; x0 += sx) {
        const std::int64_t width = std::min(x0 + sx, W) - x0;
        std::int64_t m = 0;
        std::size_t row = 0;
        for (std::int64_t zz = z0; zz < z1; ++zz) {
          for (std::int64_t yy = y0; yy < y1; ++yy) {
            const std::int64_t c = CountPhase(I.Data + (zz * H + yy) * W + x0, width);
            row_counts[row++] = c;
            m += c;
          }
        }
        if (m == 0) continue;
        const std::uint64_t r = UniformBelow(engine, static_cast<std::uint64_t>(m));
        points.push_back(static_cast<int>(CellPhaseVoxel(I, row_counts, {x0, width, y0, y1, z0, z1},
                                                         static_cast<std::int64_t>(r))));
      }
    }
  }
  Resize(Index, static_cast<int>(points.size()));
  std::copy(points.begin(), points.end(), Index.Data);
}

}  // namespace tort
