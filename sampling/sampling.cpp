// Centre of mass, complement, and the two ways of choosing starting points inside the phase.
#include "sampling/sampling.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "sampling/random.h"
#include "sampling/rank_selection.h"

namespace tort {

namespace {

// Phase voxels among p[0, n). A byte-wide counter over at most 255 voxels lets the compiler use
// every lane of a vector: 18 G voxels/s against 5 with a 64-bit counter.
std::int64_t CountPhase(const unsigned char* p, std::int64_t n) {
  std::int64_t count = 0;
  while (n > 0) {
    const int len = n < 255 ? static_cast<int>(n) : 255;
    unsigned char block = 0;
    for (int j = 0; j < len; ++j)
      block += p[j] != 0;
    count += block;
    p += len;
    n -= len;
  }
  return count;
}

// Position in p of the phase voxel of rank `r` (counted from 0); p must hold more than r of them.
// The only branch is the exit, so random phases cost no mispredictions.
std::int64_t FindPhaseVoxel(const unsigned char* p, std::int64_t r) {
  std::int64_t left = r + 1;
  for (std::int64_t i = 0;; ++i) {
    left -= p[i] != 0;
    if (left == 0) return i;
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
  // Blocks wholly before the next rank are skipped by a vectorised count (one byte-wide block).
  constexpr std::int64_t kBlock = 255;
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
  std::vector<std::uint64_t> bits(static_cast<std::size_t>((C + 63) / 64), 0);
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

// Cells of one band of the stratified grid (one z0, one y0) that are processed together: up to
// `count` cells from x origin `x0`, over rows y in [y0, y1) of slices z in [z0, z1).
struct CellRun {
  std::int64_t x0, count, y0, y1, z0, z1;
};

// Phase count of every row segment of the run's cells, row by row in memory order, into
// `segments` (row-major, `stride` cells a row), and the total of each cell into `totals`.
// Rows are read whole across the run's cells, so a band streams from memory instead of jumping
// from one cell's short row segment to the next.
void CountRunSegments(const F3DTModel<unsigned char>& I, std::int64_t sx, const CellRun& run,
                      std::size_t stride, std::vector<std::uint32_t>& segments,
                      std::vector<std::int64_t>& totals) {
  const std::int64_t W = I.W, H = I.H;
  std::fill(totals.begin(), totals.begin() + run.count, 0);
  std::uint32_t* out = segments.data();
  for (std::int64_t z = run.z0; z < run.z1; ++z) {
    for (std::int64_t y = run.y0; y < run.y1; ++y, out += stride) {
      const unsigned char* line = I.Data + (z * H + y) * W;
      for (std::int64_t c = 0; c < run.count; ++c) {
        const std::int64_t x0 = run.x0 + c * sx;
        const std::int64_t count = CountPhase(line + x0, std::min(sx, W - x0));
        out[c] = static_cast<std::uint32_t>(count);
        totals[static_cast<std::size_t>(c)] += count;
      }
    }
  }
}

// Linear index of the phase voxel of rank r (z, then y, then x) in cell c of the run.
std::int64_t RunPhaseVoxel(const F3DTModel<unsigned char>& I, std::int64_t sx, const CellRun& run,
                           std::size_t stride, const std::vector<std::uint32_t>& segments,
                           std::int64_t c, std::int64_t r) {
  const std::int64_t W = I.W, H = I.H;
  const std::uint32_t* count = segments.data() + c;
  for (std::int64_t z = run.z0; z < run.z1; ++z) {
    for (std::int64_t y = run.y0; y < run.y1; ++y, count += stride) {
      if (r < *count) {
        const std::int64_t start = (z * H + y) * W + run.x0 + c * sx;
        return start + FindPhaseVoxel(I.Data + start, r);
      }
      r -= *count;
    }
  }
  return -1;  // unreachable: r is below the cell's phase count
}

}  // namespace

namespace {

// Integer sums are exact, and equal the double sums wherever those are (below 2^53); so sums of
// blocks of planes, added in any order, are the sums of the whole volume.
struct PhaseSums {
  std::uint64_t count = 0, x = 0, y = 0, z = 0;
};

PhaseSums SumsOfPlanes(const F3DTModel<unsigned char>& I, std::int64_t z0, std::int64_t z1) {
  PhaseSums s;
  const std::int64_t W = I.W, H = I.H;
  for (std::int64_t zz = z0; zz < z1; ++zz) {
    for (std::int64_t yy = 0; yy < H; ++yy) {
      const unsigned char* row = I.Data + (zz * H + yy) * W;
      std::uint64_t row_count = 0, row_x = 0;
      // Blocks of 255 voxels keep the count in 8 bits and the in-block x sum in 16 bits, so the
      // vectorised loop holds 8 or 16 lanes: 3.3 G voxels/s against 1.7 with 64-bit sums.
      for (std::int64_t x0 = 0; x0 < W; x0 += 255) {
        const int len = W - x0 < 255 ? static_cast<int>(W - x0) : 255;
        unsigned char block_count = 0;
        std::uint16_t block_x = 0;
        for (int j = 0; j < len; ++j) {
          const bool in = row[x0 + j] != 0;
          block_count += in;
          block_x += in ? static_cast<std::uint16_t>(j) : std::uint16_t{0};
        }
        row_count += block_count;
        row_x += static_cast<std::uint64_t>(x0) * block_count + block_x;
      }
      s.count += row_count;
      s.x += row_x;
      s.y += row_count * static_cast<std::uint64_t>(yy);
      s.z += row_count * static_cast<std::uint64_t>(zz);
    }
  }
  return s;
}

void MeanOf(const PhaseSums& s, double& x, double& y, double& z) {
  x = y = z = 0.0;
  if (s.count > 0) {
    const double c = static_cast<double>(s.count);
    x = static_cast<double>(s.x) / c;
    y = static_cast<double>(s.y) / c;
    z = static_cast<double>(s.z) / c;
  }
}

}  // namespace

bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z) {
  MeanOf(SumsOfPlanes(I, 0, I.Z), x, y, z);
  return true;
}

bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z, int threads) {
  const int blocks = std::max(1, std::min(threads, I.Z));
  std::vector<PhaseSums> parts(static_cast<std::size_t>(blocks));
  auto block = [&](int t) {
    parts[static_cast<std::size_t>(t)] =
        SumsOfPlanes(I, std::int64_t(I.Z) * t / blocks, std::int64_t(I.Z) * (t + 1) / blocks);
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 1; t < blocks; ++t)
      pool.emplace_back(block, t);
    block(0);
  }
  PhaseSums total;
  for (const PhaseSums& p : parts) {
    total.count += p.count;
    total.x += p.x;
    total.y += p.y;
    total.z += p.z;
  }
  MeanOf(total, x, y, z);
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

GridCells StratifiedCells(int W, int H, int Z, int nber) {
  if (W <= 0 || H <= 0 || Z <= 0) return {};
  const bool flat = W == 1 || H == 1 || Z == 1;
  const std::int64_t n = StrataPerAxis(nber, flat ? 2 : 3);
  const auto cells = [n](int extent) {
    const std::int64_t s = CellSize(extent, n);
    return (extent + s - 1) / s;
  };
  return {cells(W), cells(H), cells(Z)};
}

void StratifiedSampling(const F3DTModel<unsigned char>& I, FDTModel<int>& Index, int nber,
                        std::optional<std::uint32_t> seed) {
  const std::int64_t W = I.W, H = I.H, Z = I.Z;
  const bool flat = W == 1 || H == 1 || Z == 1;
  const std::int64_t n = StrataPerAxis(nber, flat ? 2 : 3);
  const std::int64_t sx = CellSize(I.W, n), sy = CellSize(I.H, n), sz = CellSize(I.Z, n);

  // Cells of a band go in runs of at most sx, so the segment counts (one per row and cell) never
  // outnumber the voxels of one cell.
  const std::int64_t cells_x = (W + sx - 1) / sx;
  const std::int64_t run_cells = std::max<std::int64_t>(std::min(cells_x, sx), 1);
  const std::int64_t rows = std::max<std::int64_t>(std::min(sy, H) * std::min(sz, Z), 0);
  const std::size_t stride = static_cast<std::size_t>(run_cells);
  std::vector<std::uint32_t> segments(static_cast<std::size_t>(rows) * stride);
  std::vector<std::int64_t> totals(stride);

  SamplingEngine engine = MakeSamplingEngine(seed);
  std::vector<int> points;
  for (std::int64_t z0 = 0; z0 < Z; z0 += sz) {
    for (std::int64_t y0 = 0; y0 < H; y0 += sy) {
      for (std::int64_t x0 = 0; x0 < W; x0 += run_cells * sx) {
        const CellRun run{x0, std::min(run_cells, (W - x0 + sx - 1) / sx),
                          y0, std::min(y0 + sy, H),
                          z0, std::min(z0 + sz, Z)};
        CountRunSegments(I, sx, run, stride, segments, totals);
        // Draws in x order: the cell order of the grid.
        for (std::int64_t c = 0; c < run.count; ++c) {
          const std::int64_t m = totals[static_cast<std::size_t>(c)];
          if (m == 0) continue;
          const std::uint64_t r = UniformBelow(engine, static_cast<std::uint64_t>(m));
          points.push_back(static_cast<int>(
              RunPhaseVoxel(I, sx, run, stride, segments, c, static_cast<std::int64_t>(r))));
        }
      }
    }
  }
  Resize(Index, static_cast<int>(points.size()));
  std::copy(points.begin(), points.end(), Index.Data);
}

}  // namespace tort
