// The cubic 5x5x5 row visit. A voxel's new value is the least of its value and its candidates,
// and rounding is monotonic, so candidates of one length are reduced before the length is
// added (min(a, b) + l == min(a + l, b + l)), and a crossing penalty (0.0 or infinity) may be
// added to the neighbour's value before the length: the same bits as the plain visit, in any
// order. The 48 steps of four columns run in registers, then the in-row chain over them.
#include "distance/wide_raster_cube5.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#include "distance/chamfer.h"

namespace tort::detail {
namespace {

constexpr double kClosed = std::numeric_limits<double>::infinity();

// A forward step from another row: its offset, the index of its length in kLengths, and its
// crossed voxels as offsets from the visited voxel (none for the 26 neighbours, two otherwise).
struct CubeStep {
  int dx, dy, dz;
  int length;
  int crossedCount;
  int crossed[2][3];
};

// The lengths the steps have: sqrt 1, 2, 3, 5, 6, 9, as std::sqrt rounds them.
constexpr double kLengths[6] = {
    1.0, 1.4142135623730951, 1.7320508075688772, 2.23606797749979, 2.449489742783178, 3.0};

constexpr CubeStep kSteps[] = {
    {-1, -2, -2, 5, 2, {{-1, -1, -1}, {0, -1, -1}}},
    {1, -2, -2, 5, 2, {{0, -1, -1}, {1, -1, -1}}},
    {-2, -1, -2, 5, 2, {{-1, -1, -1}, {-1, 0, -1}}},
    {-1, -1, -2, 4, 2, {{-1, -1, -1}, {0, 0, -1}}},
    {0, -1, -2, 3, 2, {{0, -1, -1}, {0, 0, -1}}},
    {1, -1, -2, 4, 2, {{1, -1, -1}, {0, 0, -1}}},
    {2, -1, -2, 5, 2, {{1, -1, -1}, {1, 0, -1}}},
    {-1, 0, -2, 3, 2, {{-1, 0, -1}, {0, 0, -1}}},
    {1, 0, -2, 3, 2, {{0, 0, -1}, {1, 0, -1}}},
    {-2, 1, -2, 5, 2, {{-1, 0, -1}, {-1, 1, -1}}},
    {-1, 1, -2, 4, 2, {{0, 0, -1}, {-1, 1, -1}}},
    {0, 1, -2, 3, 2, {{0, 0, -1}, {0, 1, -1}}},
    {1, 1, -2, 4, 2, {{0, 0, -1}, {1, 1, -1}}},
    {2, 1, -2, 5, 2, {{1, 0, -1}, {1, 1, -1}}},
    {-1, 2, -2, 5, 2, {{-1, 1, -1}, {0, 1, -1}}},
    {1, 2, -2, 5, 2, {{0, 1, -1}, {1, 1, -1}}},
    {-2, -2, -1, 5, 2, {{-1, -1, -1}, {-1, -1, 0}}},
    {-1, -2, -1, 4, 2, {{-1, -1, -1}, {0, -1, 0}}},
    {0, -2, -1, 3, 2, {{0, -1, -1}, {0, -1, 0}}},
    {1, -2, -1, 4, 2, {{1, -1, -1}, {0, -1, 0}}},
    {2, -2, -1, 5, 2, {{1, -1, -1}, {1, -1, 0}}},
    {-2, -1, -1, 4, 2, {{-1, -1, -1}, {-1, 0, 0}}},
    {-1, -1, -1, 2, 0, {}},
    {0, -1, -1, 1, 0, {}},
    {1, -1, -1, 2, 0, {}},
    {2, -1, -1, 4, 2, {{1, -1, -1}, {1, 0, 0}}},
    {-2, 0, -1, 3, 2, {{-1, 0, -1}, {-1, 0, 0}}},
    {-1, 0, -1, 1, 0, {}},
    {0, 0, -1, 0, 0, {}},
    {1, 0, -1, 1, 0, {}},
    {2, 0, -1, 3, 2, {{1, 0, -1}, {1, 0, 0}}},
    {-2, 1, -1, 4, 2, {{-1, 1, -1}, {-1, 0, 0}}},
    {-1, 1, -1, 2, 0, {}},
    {0, 1, -1, 1, 0, {}},
    {1, 1, -1, 2, 0, {}},
    {2, 1, -1, 4, 2, {{1, 1, -1}, {1, 0, 0}}},
    {-2, 2, -1, 5, 2, {{-1, 1, -1}, {-1, 1, 0}}},
    {-1, 2, -1, 4, 2, {{-1, 1, -1}, {0, 1, 0}}},
    {0, 2, -1, 3, 2, {{0, 1, -1}, {0, 1, 0}}},
    {1, 2, -1, 4, 2, {{1, 1, -1}, {0, 1, 0}}},
    {2, 2, -1, 5, 2, {{1, 1, -1}, {1, 1, 0}}},
    {-1, -2, 0, 3, 2, {{-1, -1, 0}, {0, -1, 0}}},
    {1, -2, 0, 3, 2, {{0, -1, 0}, {1, -1, 0}}},
    {-2, -1, 0, 3, 2, {{-1, -1, 0}, {-1, 0, 0}}},
    {-1, -1, 0, 1, 0, {}},
    {0, -1, 0, 0, 0, {}},
    {1, -1, 0, 1, 0, {}},
    {2, -1, 0, 3, 2, {{1, -1, 0}, {1, 0, 0}}},
};

constexpr int kStepCount = static_cast<int>(std::size(kSteps));

// Whether step i is the first of its length in the table (its candidate starts the minimum).
constexpr bool FirstOfLength(std::size_t i) {
  for (std::size_t j = 0; j < i; ++j)
    if (kSteps[j].length == kSteps[i].length) return false;
  return true;
}

// The twelve rows the steps read, by (dy, dz), and the six rows that hold crossed voxels (the
// visited one among them), by (cy, cz) with cy in -1..1 and cz in -1..0.
constexpr int kSourceRows = 12;
constexpr int kSourceDy[kSourceRows] = {-2, -1, 0, 1, 2, -2, -1, 0, 1, 2, -2, -1};
constexpr int kSourceDz[kSourceRows] = {-2, -2, -2, -2, -2, -1, -1, -1, -1, -1, 0, 0};
constexpr int SourceRow(int dy, int dz) {
  return dz < 0 ? (dz + 2) * 5 + dy + 2 : 10 + dy + 2;
}
constexpr int kCrossedRows = 6;
constexpr int CrossedRow(int cy, int cz) {
  return (cz + 1) * 3 + cy + 1;
}
constexpr int kVisitedRow = CrossedRow(0, 0);

// Four columns of doubles. Every function on them is inlined into its caller's build (baseline
// or AVX2), so the argument-passing ABI that GCC warns about never applies.
using V4 = double __attribute__((vector_size(32)));
using Bits4 = std::uint64_t __attribute__((vector_size(32)));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <typename V>
V Splat(double v) {
  if constexpr (std::is_same_v<V, double>) {
    return v;
  } else {
    return V{v, v, v, v};
  }
}

template <typename V>
V Load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof(V));
  return v;
}

// Length k in every lane, from memory: an addition takes it as its operand.
inline constexpr V4 kLengthLanes[6] = {{kLengths[0], kLengths[0], kLengths[0], kLengths[0]},
                                       {kLengths[1], kLengths[1], kLengths[1], kLengths[1]},
                                       {kLengths[2], kLengths[2], kLengths[2], kLengths[2]},
                                       {kLengths[3], kLengths[3], kLengths[3], kLengths[3]},
                                       {kLengths[4], kLengths[4], kLengths[4], kLengths[4]},
                                       {kLengths[5], kLengths[5], kLengths[5], kLengths[5]}};

template <typename V>
V LengthOf(int k) {
  if constexpr (std::is_same_v<V, double>) {
    return kLengths[k];
  } else {
    return kLengthLanes[k];
  }
}

// The form of the instruction minpd, so that it is what the compiler emits.
template <typename V>
V Min(V a, V b) {
  return a < b ? a : b;
}

// The least candidate of the steps from other rows for the columns x, x + 1, ... (as many as V
// holds) into `out`, not counting the visited voxel's own penalty. `nb` holds the rows the steps
// read and `pen` the penalty rows of the crossed voxels (null for the open grid), as the pass
// sees them. With kChecked a step whose neighbour column lies off the grid is left out (the
// border columns); otherwise every one is in it.
template <int kSign, bool kDomain, bool kChecked, typename V>
void Candidates(const double* const* nb, const double* const* pen, int x, int W, V& out) {
  // Each length's minimum starts from its first step's candidate; a border voxel, whose steps
  // may be left out, from the marker.
  V acc[6];
  if constexpr (kChecked) {
    for (V& a : acc)
      a = Splat<V>(kUnreachedReal);
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto step = [&](auto index) {
      constexpr CubeStep s = kSteps[decltype(index)::value];
      const int nx = x + kSign * s.dx;
      if constexpr (kChecked) {
        if (nx < 0 || nx >= W) return;
      }
      V c = Load<V>(nb[SourceRow(s.dy, s.dz)] + nx);
      if constexpr (kDomain && s.crossedCount == 2) {
        c = c + Load<V>(pen[CrossedRow(s.crossed[0][1], s.crossed[0][2])] + x +
                        kSign * s.crossed[0][0]);
        c = c + Load<V>(pen[CrossedRow(s.crossed[1][1], s.crossed[1][2])] + x +
                        kSign * s.crossed[1][0]);
      }
      if constexpr (!kChecked && FirstOfLength(decltype(index)::value)) {
        acc[s.length] = c;
      } else {
        acc[s.length] = Min(acc[s.length], c);
      }
    };
    (step(std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<kStepCount>{});
  V best = acc[0] + LengthOf<V>(0);
  for (int k = 1; k < 6; ++k)
    best = Min(best, acc[k] + LengthOf<V>(k));
  out = best;
}

struct Visit {
  double* row;
  const unsigned char* in;  // the visited row's domain bytes, null for the open grid
  const double* nb[kSourceRows];
  const double* pen[kCrossedRows];
  int W;
};

// Lowers voxel x to the in-row step from `prev` (its predecessor's new value); `value` is what
// the other steps left. Returns its new value. The step's length and the voxel's penalty are one
// term (1.0 or infinity), so the chain waits on one addition and a minimum per voxel.
template <bool kDomain>
double Chain(const Visit& v, int x, double value, double prev) {
  const double step = kDomain ? 1.0 + v.pen[kVisitedRow][x] : 1.0;
  return Min(value, prev + step);
}

// The blocks of four columns (from column 0) that hold a column of `word`, one bit each at the
// block's first column.
inline std::uint64_t BlocksOf(std::uint64_t word) {
  word |= word >> 1;
  word |= word >> 2;
  return word & 0x1111111111111111u;
}

// The candidates of four columns from x0 near the grid's ends, from copies of the rows' columns
// x0 - 2 .. x0 + 5 with the marker (no candidate) past the ends; their penalties are never read
// where a neighbour lies off the grid.
template <int kSign, bool kDomain>
void CandidatesNearEnd(const Visit& v, int x0, V4& c) {
  const int W = v.W;
  double values[kSourceRows][8];
  const double* nb[kSourceRows];
  for (int r = 0; r < kSourceRows; ++r) {
    for (int i = 0; i < 8; ++i) {
      const int x = x0 - 2 + i;
      values[r][i] = x >= 0 && x < W ? v.nb[r][x] : kUnreachedReal;
    }
    nb[r] = values[r];
  }
  const double* pen[kCrossedRows];
  for (int r = 0; r < kCrossedRows; ++r)
    pen[r] = kDomain ? v.pen[r] + x0 - 2 : nullptr;
  Candidates<kSign, kDomain, false>(nb, pen, 2, W, c);
}

// What a row visit has done so far: the in-row chain's last value, the next column in visiting
// order not yet visited, and whether it lowered a voxel. Passed by value, so that the chain's
// value stays in a register.
struct Progress {
  double prev;
  int next;
  bool any;
};

// Past the recomputed columns only the chain can lower a voxel: it goes on from `p.next` while
// it does, up to column `to`; the visit then resumes at column `resume`.
template <int kSign, bool kDomain>
Progress ChainOn(const Visit& v, Progress p, int to, int resume, std::uint64_t* lowered) {
  double* const row = v.row;
  for (int x = p.next; (to - x) * kSign >= 0; x += kSign) {
    const double value = Chain<kDomain>(v, x, row[x], p.prev);
    if (!(value < row[x])) break;
    row[x] = p.prev = value;
    MarkColumn(lowered, x);
    p.any = true;
  }
  const int behind = resume - kSign;
  p.prev = behind >= 0 && behind < v.W ? row[behind] : kUnreachedReal;
  p.next = resume;
  return p;
}

// The block of columns x0 .. x0 + 3 (those in the grid), in visiting order; one outside the
// domain is left.
template <int kSign, bool kDomain>
Progress VisitBlock(const Visit& v, Progress p, int x0, std::uint64_t* lowered) {
  double* const row = v.row;
  const int W = v.W;
  const int first = kSign > 0 ? x0 : std::min(x0 + 3, W - 1);
  if (first != p.next) p = ChainOn<kSign, kDomain>(v, p, first - kSign, first, lowered);
  p.next = kSign > 0 ? x0 + 4 : x0 - 1;
  if (x0 + 3 > W - 1) {
    // A block the grid's end cuts: its voxels one by one, their steps' columns checked.
    for (int x = first; x >= x0 && x < W; x += kSign) {
      const double old = row[x];
      double value = old;
      if (!kDomain || v.in[x] != 0) {
        double c;
        Candidates<kSign, kDomain, true>(v.nb, v.pen, x, W, c);
        value = Min(old, c);
      }
      value = Chain<kDomain>(v, x, value, p.prev);
      row[x] = p.prev = value;
      if (value < old) {
        MarkColumn(lowered, x);
        p.any = true;
      }
    }
    return p;
  }
  if constexpr (kDomain) {
    std::uint32_t in;
    std::memcpy(&in, v.in + x0, sizeof(in));
    if (in == 0) {
      p.prev = row[first + 3 * kSign];
      return p;
    }
  }
  V4 c;
  if (x0 >= 2 && x0 + 3 <= W - 3) {
    Candidates<kSign, kDomain, false>(v.nb, v.pen, x0, W, c);
  } else {
    CandidatesNearEnd<kSign, kDomain>(v, x0, c);
  }
  if constexpr (kDomain) c = c + Load<V4>(v.pen[kVisitedRow] + x0);
  // The lanes stay in registers and are stored one by one: a vector load of values just
  // stored lane by lane would wait for the stores to retire.
  const V4 old = Load<V4>(row + x0);
  const V4 others = Min(old, c);
  double prev = p.prev;
  double value[4];
  for (int j = 0; j < 4; ++j) {
    const int k = kSign > 0 ? j : 3 - j;
    value[k] = Chain<kDomain>(v, x0 + k, others[k], prev);
    row[x0 + k] = value[k];
    prev = value[k];
  }
  p.prev = prev;
  // The lanes lowered, as bits 0 to 3, from one comparison.
  const V4 now{value[0], value[1], value[2], value[3]};
  const Bits4 bits = (Bits4)(now < old) & Bits4{1, 2, 4, 8};
  const std::uint64_t lower = (bits[0] | bits[1]) | (bits[2] | bits[3]);
  if (lower != 0) {
    lowered[x0 >> 6] |= std::uint64_t(lower) << (x0 & 63);
    p.any = true;
  }
  return p;
}

template <int kSign, bool kDomain>
bool VisitRow(const Visit& v, const std::uint64_t* need, std::uint64_t* lowered) {
  const int W = v.W, words = ColumnMaskWords(W);
  std::fill(lowered, lowered + words, 0);
  Progress p{kUnreachedReal, kSign > 0 ? 0 : W - 1, false};
  if constexpr (kSign > 0) {
    for (int i = 0; i < words; ++i)
      for (std::uint64_t m = BlocksOf(need[i]); m != 0; m &= m - 1)
        p = VisitBlock<kSign, kDomain>(v, p, 64 * i + std::countr_zero(m), lowered);
    p = ChainOn<kSign, kDomain>(v, p, W - 1, W, lowered);
  } else {
    for (int i = words - 1; i >= 0; --i) {
      for (std::uint64_t m = BlocksOf(need[i]); m != 0;) {
        const int bit = 63 - std::countl_zero(m);
        m &= ~(std::uint64_t{1} << bit);
        p = VisitBlock<kSign, kDomain>(v, p, 64 * i + bit, lowered);
      }
    }
    p = ChainOn<kSign, kDomain>(v, p, 0, -1, lowered);
  }
  return p.any;
}

// The penalty row of domain row (y, z), from the thread's cache: the rows a visit reads lie in
// two planes and three rows, and the next visits read most of them again.
const double* PenaltyRow(const CubeFiveGrid& g, CubeFiveScratch& scratch, int y, int z) {
  const int W = g.W;
  if (y < 0 || y >= g.H || z < 0 || z >= g.Z) return scratch.closed.data() + 2;
  const int slot = (y & 3) + 4 * (z & 1);
  double* const out = scratch.penalties.data() + std::size_t(slot) * (W + 4) + 2;
  if (scratch.tags[slot] != std::pair{y, z}) {
    const unsigned char* const d = g.domain + (std::int64_t(z) * g.H + y) * W;
    for (int x = 0; x < W; ++x)
      out[x] = d[x] != 0 ? 0.0 : kClosed;
    scratch.tags[slot] = {y, z};
  }
  return out;
}

template <int kSign>
bool VisitSigned(const CubeFiveGrid& g, CubeFiveScratch& scratch, int y, int z,
                 const std::uint64_t* need, std::uint64_t* lowered) {
  const int W = g.W, H = g.H, Z = g.Z;
  Visit v{};
  v.W = W;
  v.row = g.dist + (std::int64_t(z) * H + y) * W;
  for (int r = 0; r < kSourceRows; ++r) {
    const int ny = y + kSign * kSourceDy[r], nz = z + kSign * kSourceDz[r];
    v.nb[r] = ny >= 0 && ny < H && nz >= 0 && nz < Z ? g.dist + (std::int64_t(nz) * H + ny) * W
                                                     : scratch.unreached.data() + 2;
  }
  if (g.domain == nullptr) return VisitRow<kSign, false>(v, need, lowered);
  v.in = g.domain + (std::int64_t(z) * H + y) * W;
  for (int cz = -1; cz <= 0; ++cz)
    for (int cy = -1; cy <= 1; ++cy)
      v.pen[CrossedRow(cy, cz)] = PenaltyRow(g, scratch, y + kSign * cy, z + kSign * cz);
  return VisitRow<kSign, true>(v, need, lowered);
}

bool VisitAny(const CubeFiveGrid& g, CubeFiveScratch& scratch, int sign, int y, int z,
              const std::uint64_t* need, std::uint64_t* lowered) {
  return sign > 0 ? VisitSigned<+1>(g, scratch, y, z, need, lowered)
                  : VisitSigned<-1>(g, scratch, y, z, need, lowered);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"), flatten)) bool VisitAvx2(const CubeFiveGrid& g,
                                                        CubeFiveScratch& scratch, int sign, int y,
                                                        int z, const std::uint64_t* need,
                                                        std::uint64_t* lowered) {
  return VisitAny(g, scratch, sign, y, z, need, lowered);
}
#else
bool VisitAvx2(const CubeFiveGrid& g, CubeFiveScratch& scratch, int sign, int y, int z,
               const std::uint64_t* need, std::uint64_t* lowered) {
  return VisitAny(g, scratch, sign, y, z, need, lowered);
}
#endif

}  // namespace

bool IsCubeFiveTable(std::span<const MetricStep> forward) {
  using Key = std::tuple<int, int, int, double, std::set<std::array<int, 3>>>;
  std::set<Key> table, kernel;
  for (const MetricStep& m : forward) {
    if (m.dy == 0 && m.dz == 0) {
      if (m.dx != -1 || m.length != 1.0 || m.crossedCount != 0) return false;
      continue;
    }
    table.insert(
        {m.dx, m.dy, m.dz, m.length, {m.crossed.begin(), m.crossed.begin() + m.crossedCount}});
  }
  for (const CubeStep& s : kSteps) {
    std::set<std::array<int, 3>> crossed;
    for (int c = 0; c < s.crossedCount; ++c)
      crossed.insert({s.crossed[c][0], s.crossed[c][1], s.crossed[c][2]});
    kernel.insert({s.dx, s.dy, s.dz, kLengths[s.length], crossed});
  }
  return table == kernel && forward.size() == kernel.size() + 1;
}

CubeFiveScratch::CubeFiveScratch(int W)
    : unreached(static_cast<std::size_t>(W) + 4, kUnreachedReal),
      closed(static_cast<std::size_t>(W) + 4, kClosed),
      penalties(std::size_t(kSlots) * (static_cast<std::size_t>(W) + 4), kClosed) {
  tags.fill({-1, -1});
}

ColumnSpan MaskSpan(const std::uint64_t* mask, int W) {
  const int words = ColumnMaskWords(W);
  ColumnSpan span;
  for (int i = 0; i < words; ++i) {
    if (mask[i] == 0) continue;
    span.lo = span.hi < span.lo ? 64 * i + std::countr_zero(mask[i]) : span.lo;
    span.hi = 64 * i + 63 - std::countl_zero(mask[i]);
  }
  return span;
}

bool WidenColumns(const std::uint64_t* in, std::uint64_t* out, int W, int reach) {
  const int words = ColumnMaskWords(W);
  std::uint64_t any = 0;
  for (int i = 0; i < words; ++i) {
    const std::uint64_t m = in[i], before = i > 0 ? in[i - 1] : 0,
                        after = i + 1 < words ? in[i + 1] : 0;
    std::uint64_t w = m;
    for (int d = 1; d <= reach; ++d)
      w |= m << d | before >> (64 - d) | m >> d | after << (64 - d);
    if (i == words - 1 && W % 64 != 0) w &= (std::uint64_t{1} << (W % 64)) - 1;
    out[i] = w;
    any |= w;
  }
  return any != 0;
}

bool VisitRowCubeFive(const CubeFiveGrid& g, CubeFiveScratch& scratch, int sign, int y, int z,
                      const std::uint64_t* need, std::uint64_t* lowered, bool avx2) {
  return avx2 ? VisitAvx2(g, scratch, sign, y, z, need, lowered)
              : VisitAny(g, scratch, sign, y, z, need, lowered);
}

}  // namespace tort::detail
