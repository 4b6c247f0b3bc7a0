// Raster passes over a step table, row by row: the steps from other rows read rows the pass has
// finished, so each is one loop over the row's columns that the compiler vectorises; only the
// in-row step is a serial chain.
#include "distance/wide_raster.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "distance/chamfer.h"
#include "distance/wide_raster_cube5.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tort::detail {
namespace {

// A voxel of the domain costs nothing to cross, any other one an infinite length: a candidate
// is the neighbour's value plus the step's length plus the penalties of the voxels it crosses,
// exact when they are 0 (x + 0.0 == x) and never a candidate otherwise.
constexpr double kOpen = 0.0;
constexpr double kClosed = std::numeric_limits<double>::infinity();

// A step of one pass: the neighbour as an offset of linear indices, and each crossed voxel as the
// plane behind the visited one (0 or 1 on cubic voxels, the plane cache below) and an offset
// within it. The steps of cubic voxels cross at most two; a step that crosses more (non-cubic
// voxels) keeps its crossed voxels in its pass, so that the common steps stay small.
struct PassStep {
  static constexpr int kInlineCrossed = 2;
  int dx = 0, dy = 0, dz = 0;
  double length = 0.0;
  int crossedCount = 0;
  std::int64_t neighbour = 0;
  int crossedPlane[kInlineCrossed] = {};
  std::int64_t crossedOffset[kInlineCrossed] = {};
  int longCrossed = -1;  // with more: its entry of Pass::longCrossed
};

struct Pass {
  int sign = 1;  // +1 forward with the table's offsets, -1 backward with the mirrored ones
  std::vector<PassStep> steps;  // the steps from other rows
  // The rows a row reads, as (dy, dz) of the pass, itself included.
  std::vector<std::pair<int, int>> reads;
  int reachX = 0;         // how many columns aside a step reads
  int reachY = 0;         // how many rows ahead of the visiting order a step reads
  int crossedPlanes = 1;  // planes behind the visited one that hold crossed voxels, itself included
  WideKernel kernel = WideKernel::kPlain;  // how its rows are visited
  double inRow = 1.0;                      // the length of the in-row step
  // Per step that crosses more than kInlineCrossed voxels: their offsets from the visited
  // voxel's entry of the plane cache (plane * W * H + offset within the plane).
  std::vector<std::vector<std::int64_t>> longCrossed;
};

Pass MakePass(std::span<const MetricStep> table, int sign, int W, int H) {
  Pass pass;
  pass.sign = sign;
  pass.reads.emplace_back(0, 0);
  const std::int64_t Wl = W, plane = std::int64_t(W) * H;
  bool inRow = false;
  for (const MetricStep& m : table) {
    pass.reachX = std::max(pass.reachX, std::abs(m.dx));
    if (m.dy == 0 && m.dz == 0) {
      // The chain below is the one in-row step every table has (the others along x are its
      // multiples).
      if (m.dx != -1 || m.crossedCount != 0 || inRow)
        throw std::logic_error("unexpected in-row step");
      pass.inRow = m.length;
      inRow = true;
      continue;
    }
    PassStep s;
    s.dx = sign * m.dx, s.dy = sign * m.dy, s.dz = sign * m.dz;
    s.length = m.length;
    s.neighbour = s.dx + Wl * s.dy + plane * s.dz;
    s.crossedCount = m.crossedCount;
    const bool inlined = m.crossedCount <= PassStep::kInlineCrossed;
    if (!inlined) {
      s.longCrossed = static_cast<int>(pass.longCrossed.size());
      pass.longCrossed.emplace_back();
    }
    for (int c = 0; c < m.crossedCount; ++c) {
      const auto& v = m.crossed[static_cast<std::size_t>(c)];
      const int behind = -v[2];  // the forward steps' crossed voxels lie in planes z and before
      const std::int64_t offset = sign * (v[0] + Wl * v[1]);
      pass.crossedPlanes = std::max(pass.crossedPlanes, behind + 1);
      if (inlined) {
        s.crossedPlane[c] = behind;
        s.crossedOffset[c] = offset;
      } else {
        pass.longCrossed.back().push_back(behind * plane + offset);
      }
    }
    // A neighbour row of a plane before this one may lie ahead of the row in visiting order.
    if (s.dz != 0) pass.reachY = std::max(pass.reachY, sign * s.dy);
    if (std::find(pass.reads.begin(), pass.reads.end(), std::pair{s.dy, s.dz}) == pass.reads.end())
      pass.reads.emplace_back(s.dy, s.dz);
    pass.steps.push_back(s);
  }
  if (!inRow) throw std::logic_error("a step table without its in-row step");
  return pass;
}

struct Grid {
  const unsigned char* domain;
  double* dist;
  int W, H, Z;
};

// What the rows of the transform did: the pass in which each last lowered a voxel, and in which
// it was last visited in each direction (kNever: not yet). A row whose read rows (itself
// included) lowered nothing since its last visit in the pass's direction would lower nothing:
// each of its candidates is the one it took then, so it is left as it is.
//
// From the third pass on a row recomputes only the columns near those its read rows lowered in
// the pass before and in this one (a step reaches reachX columns aside), and its in-row chain goes
// on past them only while it lowers: the other columns' candidates are the ones they took. The
// columns are kept as masks (ColumnMaskWords words per row).
struct RowHistory {
  static constexpr int kNever = -10;
  int words = 0;
  std::vector<int> lowered, visited[2];
  // By the parity of the pass: the last pass of that parity that lowered each row, and the
  // columns it lowered.
  std::vector<int> maskPass[2];
  std::vector<std::uint64_t> masks[2];
};

// Thread-local rows: the old values of the visited row, the crossing penalties of the planes
// behind it, and the columns to visit and those lowered.
struct Scratch {
  std::vector<double> old;
  std::vector<double> candidate;        // a long step's candidates
  std::vector<double> penalty;          // crossedPlanes planes of H x W
  int plane = -1;                       // the plane the penalties are of
  std::optional<CubeFiveScratch> cube;  // the cubic 5x5x5 visit's rows
  std::vector<std::uint64_t> reads, need, lowered;
  std::vector<const std::uint64_t*> readMasks;  // two per row the pass reads
};

// Lowers row[x] for x in [lo, hi] to the step's candidates: the neighbour's value, its length and
// the penalties of the `kCrossed` crossed voxels.
template <int kCrossed>
void ApplyStep(double* row, const double* nb, const double* q0, const double* q1, double length,
               int lo, int hi) {
  for (int x = lo; x <= hi; ++x) {
    double c = nb[x] + length;
    if constexpr (kCrossed > 0) c = c + q0[x];
    if constexpr (kCrossed > 1) c = c + q1[x];
    row[x] = c < row[x] ? c : row[x];
  }
}

// Adds the penalties of `kCount` crossed voxels to the candidates in `sum`, or, with `out` set,
// lowers out[x] to the sums: one loop over the columns, whatever the count.
template <int kCount>
void AddPenalties(double* sum, const double* const* q, int lo, int hi, double* out) {
  for (int x = lo; x <= hi; ++x) {
    double c = sum[x];
    for (int k = 0; k < kCount; ++k)
      c = c + q[k][x];
    if (out != nullptr) {
      out[x] = c < out[x] ? c : out[x];
    } else {
      sum[x] = c;
    }
  }
}

// The same for a step of the tables of non-cubic voxels, which may cross many voxels (their
// penalties at `penaltyRow` + each of `crossed`): the candidates are summed in `candidate`,
// up to four crossed voxels per loop over the columns, in the order of `crossed`.
void ApplyLongStep(double* row, const double* nb, const double* penaltyRow,
                   const std::vector<std::int64_t>& crossed, double length, int lo, int hi,
                   double* candidate) {
  for (int x = lo; x <= hi; ++x)
    candidate[x] = nb[x] + length;
  const int count = static_cast<int>(crossed.size());
  const double* q[4];
  for (int first = 0; first < count; first += 4) {
    const int n = std::min(4, count - first);
    for (int k = 0; k < n; ++k)
      q[k] = penaltyRow + crossed[static_cast<std::size_t>(first + k)];
    double* const out = first + n == count ? row : nullptr;
    switch (n) {
      case 1:
        AddPenalties<1>(candidate, q, lo, hi, out);
        break;
      case 2:
        AddPenalties<2>(candidate, q, lo, hi, out);
        break;
      case 3:
        AddPenalties<3>(candidate, q, lo, hi, out);
        break;
      default:
        AddPenalties<4>(candidate, q, lo, hi, out);
        break;
    }
  }
}

// Visits the columns of row (y, z) in `scratch.need` in the pass (the plain visit: all from the
// first to the last), and past them (in visiting order) the in-row chain while it lowers.
// Returns whether it lowered a voxel, the columns lowered in `scratch.lowered`.
bool VisitRow(const Grid& g, const Pass& pass, int y, int z, Scratch& scratch) {
  const int W = g.W, H = g.H;
  if (pass.kernel != WideKernel::kPlain) {
    const CubeFiveGrid cube{g.dist, g.domain, W, H, g.Z};
    return VisitRowCubeFive(cube, *scratch.cube, pass.sign, y, z, scratch.need.data(),
                            scratch.lowered.data(), pass.kernel == WideKernel::kCubeFiveAvx2);
  }
  const ColumnSpan span = MaskSpan(scratch.need.data(), W);
  const int a = span.lo, b = span.hi;
  const std::int64_t base = (std::int64_t(z) * H + y) * W;
  double* const row = g.dist + base;
  double* const old = scratch.old.data();
  std::copy(row, row + W, old);
  const std::int64_t planeSize = std::int64_t(W) * H;
  const double* const penaltyRow = scratch.penalty.data() + std::int64_t(y) * W;
  for (const PassStep& s : pass.steps) {
    const int ny = y + s.dy, nz = z + s.dz;
    if (ny < 0 || ny >= H || nz < 0 || nz >= g.Z) continue;
    const int lo = std::max(a, -s.dx), hi = std::min(b, W - 1 - s.dx);
    if (lo > hi) continue;
    const double* const nb = row + s.neighbour;
    if (g.domain == nullptr || s.crossedCount == 0) {
      ApplyStep<0>(row, nb, nullptr, nullptr, s.length, lo, hi);
      continue;
    }
    if (s.longCrossed >= 0) {
      ApplyLongStep(row, nb, penaltyRow, pass.longCrossed[static_cast<std::size_t>(s.longCrossed)],
                    s.length, lo, hi, scratch.candidate.data());
      continue;
    }
    const double* q[PassStep::kInlineCrossed] = {};
    for (int c = 0; c < s.crossedCount; ++c)
      q[c] = penaltyRow + s.crossedPlane[c] * planeSize + s.crossedOffset[c];
    if (s.crossedCount == 1) {
      ApplyStep<1>(row, nb, q[0], nullptr, s.length, lo, hi);
    } else {
      ApplyStep<2>(row, nb, q[0], q[1], s.length, lo, hi);
    }
  }
  if (g.domain != nullptr) {
    // Voxels off the domain are never updated.
    for (int x = a; x <= b; ++x)
      row[x] = penaltyRow[x] == kOpen ? row[x] : old[x];
  }
  // The in-row step: each voxel waits for its predecessor's new value. Past the recomputed
  // columns only the chain can lower a voxel, so it stops at the first it does not lower.
  const double* const in = g.domain == nullptr ? nullptr : penaltyRow;
  int from = a, to = b;
  if (pass.sign > 0) {
    for (int x = std::max(a, 1); x < W; ++x) {
      const double c = row[x - 1] + pass.inRow;
      const bool lower = (in == nullptr || in[x] == kOpen) && c < row[x];
      if (lower) row[x] = c;
      if (x > b && !lower) break;
      to = std::max(to, x);
    }
  } else {
    for (int x = std::min(b, W - 2); x >= 0; --x) {
      const double c = row[x + 1] + pass.inRow;
      const bool lower = (in == nullptr || in[x] == kOpen) && c < row[x];
      if (lower) row[x] = c;
      if (x < a && !lower) break;
      from = std::min(from, x);
    }
  }
  std::uint64_t* const lowered = scratch.lowered.data();
  std::fill(lowered, lowered + ColumnMaskWords(W), 0);
  bool any = false;
  for (int x = from; x <= to; ++x) {
    if (row[x] < old[x]) {
      MarkColumn(lowered, x);
      any = true;
    }
  }
  return any;
}

// The penalties of plane z and the planes behind it in the pass (off the grid: closed; no step
// crosses them).
void PreparePenalties(const Grid& g, const Pass& pass, int z, Scratch& scratch) {
  if (g.domain == nullptr || scratch.plane == z) return;
  const std::int64_t planeSize = std::int64_t(g.W) * g.H;
  for (int k = 0; k < pass.crossedPlanes; ++k) {
    const int pz = z - pass.sign * k;
    double* const out = scratch.penalty.data() + k * planeSize;
    if (pz < 0 || pz >= g.Z) {
      std::fill(out, out + planeSize, kClosed);
      continue;
    }
    const unsigned char* const d = g.domain + pz * planeSize;
    for (std::int64_t i = 0; i < planeSize; ++i)
      out[i] = d[i] != 0 ? kOpen : kClosed;
  }
  scratch.plane = z;
}

struct PassState {
  const Grid& g;
  const Pass& pass;
  int number;  // the pass's index in the transform: 0, 1, 2, ...
  RowHistory& history;
  std::vector<std::atomic<int>>& done;  // rows finished of each plane position
};

// The columns of row (y, z) that can lower a voxel in this pass (RowHistory) into `need`;
// false when there are none.
bool ColumnsToVisit(const PassState& s, int y, int z, Scratch& scratch) {
  std::uint64_t* const reads = scratch.reads.data();
  std::uint64_t* const need = scratch.need.data();
  const int H = s.g.H, W = s.g.W, words = s.history.words;
  const std::int64_t row = std::int64_t(z) * H + y;
  const int since = s.history.visited[s.number % 2][static_cast<std::size_t>(row)];
  // The masks of the read rows that lowered since, gathered first so that each word is
  // reduced in a register.
  const std::uint64_t** const masks = scratch.readMasks.data();
  int count = 0;
  for (const auto& [dy, dz] : s.pass.reads) {
    const int ny = y + dy, nz = z + dz;
    if (ny < 0 || ny >= H || nz < 0 || nz >= s.g.Z) continue;
    const std::size_t r = static_cast<std::size_t>(std::int64_t(nz) * H + ny);
    if (s.history.lowered[r] <= since) continue;
    // The first visits in each direction see every earlier change: whole rows.
    if (s.number < 2) {
      std::fill(need, need + words, ~std::uint64_t{0});
      if (W % 64 != 0) need[words - 1] = (std::uint64_t{1} << (W % 64)) - 1;
      return true;
    }
    for (int c = 0; c < 2; ++c)
      if (s.history.maskPass[c][r] > since)
        masks[count++] = s.history.masks[c].data() + std::int64_t(r) * words;
  }
  if (count == 0) return false;
  for (int i = 0; i < words; ++i) {
    std::uint64_t word = 0;
    for (int k = 0; k < count; ++k)
      word |= masks[k][i];
    reads[i] = word;
  }
  // A step reaches reachX columns aside.
  return WidenColumns(reads, need, W, s.pass.reachX);
}

inline constexpr int kPolls = 4000;

inline void Pause() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// Thread t's planes of the pass (t, t + threads, ... of the visiting order); a plane visits its
// row j once the plane before it has finished the rows its steps read.
bool PassPlanes(const PassState& s, int t, int threads, Scratch& scratch) {
  const int H = s.g.H, Z = s.g.Z;
  bool any = false;
  for (int p = t; p < Z; p += threads) {
    const int z = s.pass.sign > 0 ? p : Z - 1 - p;
    bool prepared = false;
    for (int j = 0; j < H; ++j) {
      if (p > 0) {
        // Rows up to j + reach (in visiting order) of the plane before, and, through its own
        // waits, of the plane before that.
        const int need = std::min(H, j + s.pass.reachY + 1);
        std::atomic<int>& before = s.done[static_cast<std::size_t>(p - 1)];
        // A row takes microseconds, and waking a thread that sleeps can take far longer on a
        // virtual machine: poll for a while first.
        for (int i = 0; i < kPolls && before.load(std::memory_order_acquire) < need; ++i)
          Pause();
        for (int seen = before.load(std::memory_order_acquire); seen < need;
             seen = before.load(std::memory_order_acquire))
          before.wait(seen, std::memory_order_acquire);
      }
      const int y = s.pass.sign > 0 ? j : H - 1 - j;
      const std::size_t row = static_cast<std::size_t>(std::int64_t(z) * H + y);
      if (ColumnsToVisit(s, y, z, scratch)) {
        // The cubic 5x5x5 visit reads the domain itself.
        if (!prepared && s.pass.kernel == WideKernel::kPlain)
          PreparePenalties(s.g, s.pass, z, scratch);
        prepared = true;
        if (VisitRow(s.g, s.pass, y, z, scratch)) {
          const int words = s.history.words;
          s.history.lowered[row] = s.number;
          s.history.maskPass[s.number % 2][row] = s.number;
          std::copy(scratch.lowered.begin(), scratch.lowered.begin() + words,
                    s.history.masks[s.number % 2].begin() + std::int64_t(row) * words);
          any = true;
        }
      }
      s.history.visited[s.number % 2][row] = s.number;
      s.done[static_cast<std::size_t>(p)].store(j + 1, std::memory_order_release);
      if (threads > 1) s.done[static_cast<std::size_t>(p)].notify_all();
    }
  }
  return any;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same compiled for AVX2, everything it calls inlined into it.
__attribute__((target("avx2"), flatten)) bool PassPlanesAvx2(const PassState& s, int t, int threads,
                                                             Scratch& scratch) {
  return PassPlanes(s, t, threads, scratch);
}
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#else
bool PassPlanesAvx2(const PassState& s, int t, int threads, Scratch& scratch) {
  return PassPlanes(s, t, threads, scratch);
}
bool HasAvx2() {
  return false;
}
#endif

// One pass on up to `threads` threads. Every row reads only rows the pass has finished, and
// whether it is visited depends on the rows' history alone, so the map does not depend on the
// count.
bool RunPass(const Grid& g, const Pass& pass, int number, RowHistory& history, int threads) {
  const int Z = g.Z;
  std::vector<std::atomic<int>> done(static_cast<std::size_t>(Z));
  for (auto& d : done)
    d.store(0, std::memory_order_relaxed);
  const PassState state{g, pass, number, history, done};
  std::atomic<bool> lowered{false};
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
  const bool avx2 = HasAvx2();
  auto work = [&](int t, int granted) {
    try {
      Scratch scratch;
      scratch.old.resize(static_cast<std::size_t>(g.W));
      scratch.candidate.resize(static_cast<std::size_t>(g.W));
      for (auto* m : {&scratch.reads, &scratch.need, &scratch.lowered})
        m->resize(static_cast<std::size_t>(ColumnMaskWords(g.W)));
      scratch.readMasks.resize(2 * pass.reads.size());
      if (pass.kernel != WideKernel::kPlain) scratch.cube.emplace(g.W);
      if (g.domain != nullptr && pass.kernel == WideKernel::kPlain)
        scratch.penalty.resize(static_cast<std::size_t>(pass.crossedPlanes) * g.W * g.H);
      const bool any = avx2 ? PassPlanesAvx2(state, t, granted, scratch)
                            : PassPlanes(state, t, granted, scratch);
      if (any) lowered.store(true, std::memory_order_relaxed);
    } catch (...) {
      failures[static_cast<std::size_t>(t)] = std::current_exception();
      // Let the planes after this thread's go on: the failure is thrown once all are done.
      for (int p = t; p < Z; p += granted) {
        done[static_cast<std::size_t>(p)].store(g.H, std::memory_order_release);
        done[static_cast<std::size_t>(p)].notify_all();
      }
    }
  };
  {
    // The planes are dealt out only once the threads the system grants are known.
    std::atomic<int> go{0};
    auto start = [&](int t) {
      go.wait(0, std::memory_order_acquire);
      if (t < go.load(std::memory_order_acquire)) work(t, go.load(std::memory_order_relaxed));
    };
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) {
      try {
        pool.emplace_back(start, t);
      } catch (const std::system_error&) {
        break;
      }
    }
    const int granted = static_cast<int>(pool.size()) + 1;
    go.store(granted, std::memory_order_release);
    go.notify_all();
    work(0, granted);
  }
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
  return lowered.load(std::memory_order_relaxed);
}

std::atomic<WideKernel> chosen_kernel{HasAvx2() ? WideKernel::kCubeFiveAvx2
                                                : WideKernel::kCubeFive};

// The chosen kernel where it applies to the table, the plain one elsewhere.
WideKernel KernelFor(std::span<const MetricStep> forward) {
  const WideKernel kernel = chosen_kernel.load(std::memory_order_relaxed);
  return kernel != WideKernel::kPlain && IsCubeFiveTable(forward) ? kernel : WideKernel::kPlain;
}

}  // namespace

bool UseWideKernel(WideKernel kernel) {
  if (kernel == WideKernel::kCubeFiveAvx2 && !HasAvx2()) return false;
  chosen_kernel.store(kernel, std::memory_order_relaxed);
  return true;
}

TransformCount MetricRaster(const unsigned char* domain, const unsigned char* start,
                            std::int64_t source, int W, int H, int Z, double* dist, int nbIt,
                            const DistanceMetric& metric, int threads) {
  const std::int64_t N = std::int64_t(W) * H * Z;
  if (N == 0) return {1, true};
  for (std::int64_t i = 0; i < N; ++i)
    dist[i] = start != nullptr && start[i] != 0 ? 0.0 : kUnreachedReal;
  if (start == nullptr) dist[source] = 0.0;
  const Grid g{domain, dist, W, H, Z};
  const std::span<const MetricStep> table = ForwardSteps(metric);
  Pass passes[2] = {MakePass(table, +1, W, H), MakePass(table, -1, W, H)};
  const WideKernel kernel = KernelFor(table);
  for (Pass& p : passes)
    p.kernel = kernel;
  const std::int64_t rows = std::int64_t(H) * Z;
  RowHistory history;
  history.lowered.assign(static_cast<std::size_t>(rows), RowHistory::kNever);
  for (auto& v : history.visited)
    v.assign(static_cast<std::size_t>(rows), RowHistory::kNever);
  history.words = ColumnMaskWords(W);
  for (int c = 0; c < 2; ++c) {
    history.maskPass[c].assign(static_cast<std::size_t>(rows), RowHistory::kNever);
    history.masks[c].assign(static_cast<std::size_t>(rows * history.words), 0);
  }
  // The sources' rows count as lowered before the first pass.
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::int64_t first = r * W, last = first + W;
    const bool has = start != nullptr ? std::any_of(start + first, start + last,
                                                    [](unsigned char v) { return v != 0; })
                                      : source >= first && source < last;
    if (has) history.lowered[static_cast<std::size_t>(r)] = -1;
  }
  const int use = std::clamp(threads, 1, Z);
  int count = 0;
  bool lowered = false;
  for (;;) {
    lowered = false;
    for (int k = 0; k < 2; ++k)
      lowered |= RunPass(g, passes[k], 2 * count + k, history, use);
    ++count;
    if (!lowered || count >= nbIt) break;
  }
  for (std::int64_t i = 0; i < N; ++i)
    dist[i] = dist[i] == kUnreachedReal ? 0.0 : dist[i];
  return {count, !lowered};
}

TransformCount MetricRasterCompact(const PhaseRuns& runs, std::int64_t source, double* values,
                                   int nbIt, const DistanceMetric& metric, int threads) {
  const int W = runs.W, H = runs.H, Z = runs.Z;
  const std::int64_t rows = runs.Rows();
  if (rows * W == 0) return {1, true};
  // The dense transform over the phase, read back at the phase voxels: the same values by
  // construction, at the cost of a dense map and domain during the call.
  std::vector<unsigned char> domain(static_cast<std::size_t>(rows * W), 0);
  for (std::int64_t r = 0; r < rows; ++r) {
    const int* run = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r)];
    const int* const end = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r + 1)];
    for (; run != end; run += 2)
      std::fill(domain.begin() + r * W + run[0], domain.begin() + r * W + run[1] + 1, 1);
  }
  std::vector<double> dense(static_cast<std::size_t>(rows * W));
  const TransformCount count =
      MetricRaster(domain.data(), nullptr, source, W, H, Z, dense.data(), nbIt, metric, threads);
  std::int64_t k = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    const int* run = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r)];
    const int* const end = runs.bounds.data() + runs.row_start[static_cast<std::size_t>(r + 1)];
    for (; run != end; run += 2)
      for (int x = run[0]; x <= run[1]; ++x)
        values[k++] = dense[static_cast<std::size_t>(r * W + x)];
  }
  return count;
}

}  // namespace tort::detail
