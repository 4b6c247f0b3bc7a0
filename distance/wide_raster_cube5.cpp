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
constexpr double kLengths[6] = {1.0,
                                1.4142135623730951,
                                1.7320508075688772,
                                2.23606797749979,
                                2.449489742783178,
                                3.0};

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

// The twelve rows the steps read, by (dy, dz), and the six rows that hold crossed voxels (the
// visited one among them), by (cy, cz) with cy in -1..1 and cz in -1..0.
constexpr int SourceRow(int dy, int dz) {
  return dz < 0 ? (dz + 2) * 5 + dy + 2 : 10 + dy + 2;
}
constexpr int kSourceRows = 12;
constexpr int CrossedRow(int cy, int cz) {
  return (cz + 1) * 3 + cy + 1;
}
constexpr int kCrossedRows = 6;
constexpr int kVisitedRow = CrossedRow(0, 0);

// Four columns of doubles. Every function on them is inlined into its caller's build (baseline
// or AVX2), so the argument-passing ABI that GCC warns about never applies.
using V4 = double __attribute__((vector_size(32)));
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

// The form of the instruction minpd, so that it is what the compiler emits.
template <typename V>
V Min(V a, V b) {
  return a < b ? a : b;
}

// The least candidate of the steps from other rows for the columns x, x + 1, ... (as many as V
// holds) into `out`, not counting the visited voxel's own penalty. `nb` holds the rows the steps
// read and `pen` the penalty rows, as the pass sees them. With kChecked a step whose neighbour
// column lies off the grid is left out (the border columns); otherwise every one is in it.
template <int kSign, bool kDomain, bool kChecked, typename V>
void Candidates(const double* const* nb, const double* const* pen, int x, int W, V& out) {
  V acc[6];
  for (V& a : acc)
    a = Splat<V>(kUnreachedReal);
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
      acc[s.length] = Min(acc[s.length], c);
    };
    (step(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kStepCount>{});
  V best = acc[0] + Splat<V>(kLengths[0]);
  for (int k = 1; k < 6; ++k)
    best = Min(best, acc[k] + Splat<V>(kLengths[k]));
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

template <int kSign, bool kDomain>
ColumnSpan VisitRow(const Visit& v, int a, int b) {
  double* const row = v.row;
  const int W = v.W;
  ColumnSpan lowered{W, -1};
  auto mark = [&](int x) {
    lowered.lo = std::min(lowered.lo, x);
    lowered.hi = std::max(lowered.hi, x);
  };
  const int first = kSign > 0 ? a : b, last = kSign > 0 ? b : a;
  const int behind = first - kSign;
  double prev = behind >= 0 && behind < W ? row[behind] : kUnreachedReal;
  // One border voxel, with its steps' columns checked.
  auto voxel = [&](int x) {
    const double old = row[x];
    double value = old;
    if (!kDomain || v.in[x] != 0) {
      double c;
      Candidates<kSign, kDomain, true>(v.nb, v.pen, x, W, c);
      value = Min(old, c);
    }
    value = Chain<kDomain>(v, x, value, prev);
    row[x] = value;
    prev = value;
    if (value < old) mark(x);
  };
  // Four interior columns from x0, in visiting order; a block outside the domain is left.
  auto block = [&](int x0) {
    if constexpr (kDomain) {
      std::uint32_t in;
      std::memcpy(&in, v.in + x0, sizeof(in));
      if (in == 0) {
        prev = row[kSign > 0 ? x0 + 3 : x0];
        return;
      }
    }
    V4 c;
    Candidates<kSign, kDomain, false>(v.nb, v.pen, x0, W, c);
    if constexpr (kDomain) c = c + Load<V4>(v.pen[kVisitedRow] + x0);
    // The lanes stay in registers and are stored one by one: a vector load of values just
    // stored lane by lane would wait for the stores to retire.
    const V4 old = Load<V4>(row + x0);
    const V4 others = Min(old, c);
    int lower = 0;
    for (int j = 0; j < 4; ++j) {
      const int k = kSign > 0 ? j : 3 - j;
      const double value = Chain<kDomain>(v, x0 + k, others[k], prev);
      row[x0 + k] = value;
      prev = value;
      lower |= (value < old[k]) << k;
    }
    if (lower != 0) {
      mark(x0 + std::countr_zero(unsigned(lower)));
      mark(x0 + 31 - std::countl_zero(unsigned(lower)));
    }
  };
  int x = first;
  if constexpr (kSign > 0) {
    for (; x <= b && x < 2; ++x)
      voxel(x);
    for (const int end = std::min(b, W - 3); x + 3 <= end; x += 4)
      block(x);
    for (; x <= b; ++x)
      voxel(x);
    // Past the recomputed columns only the chain can lower a voxel: on while it does.
    for (; x < W; ++x) {
      const double value = Chain<kDomain>(v, x, row[x], prev);
      if (!(value < row[x])) break;
      row[x] = prev = value;
      mark(x);
    }
  } else {
    for (; x >= a && x > W - 3; --x)
      voxel(x);
    for (const int end = std::max(a, 2); x - 3 >= end; x -= 4)
      block(x - 3);
    for (; x >= a; --x)
      voxel(x);
    for (; x >= 0; --x) {
      const double value = Chain<kDomain>(v, x, row[x], prev);
      if (!(value < row[x])) break;
      row[x] = prev = value;
      mark(x);
    }
  }
  (void)last;
  return lowered;
}

template <int kSign>
ColumnSpan VisitSigned(const CubeFiveGrid& g, const CubeFiveBorder& border, int y, int z, int a,
                       int b) {
  const int W = g.W, H = g.H, Z = g.Z;
  const std::int64_t planeSize = std::int64_t(W) * H;
  Visit v{};
  v.W = W;
  v.row = g.dist + (std::int64_t(z) * H + y) * W;
  v.in = g.domain == nullptr ? nullptr : g.domain + (std::int64_t(z) * H + y) * W;
  for (const CubeStep& s : kSteps) {
    const int ny = y + kSign * s.dy, nz = z + kSign * s.dz;
    const bool inside = ny >= 0 && ny < H && nz >= 0 && nz < Z;
    v.nb[SourceRow(s.dy, s.dz)] =
        inside ? g.dist + (std::int64_t(nz) * H + ny) * W : border.unreached.data() + 2;
  }
  if (g.penalty == nullptr) return VisitRow<kSign, false>(v, a, b);
  for (int cz = -1; cz <= 0; ++cz) {
    for (int cy = -1; cy <= 1; ++cy) {
      const int py = y + kSign * cy;
      // The plane behind the visited one is prepared closed where it lies off the grid.
      v.pen[CrossedRow(cy, cz)] = py >= 0 && py < H ? g.penalty + -cz * planeSize + std::int64_t(py) * W
                                                    : border.closed.data() + 2;
    }
  }
  return VisitRow<kSign, true>(v, a, b);
}

ColumnSpan VisitAny(const CubeFiveGrid& g, const CubeFiveBorder& border, int sign, int y, int z,
                    int a, int b) {
  return sign > 0 ? VisitSigned<+1>(g, border, y, z, a, b)
                  : VisitSigned<-1>(g, border, y, z, a, b);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"), flatten)) ColumnSpan VisitAvx2(const CubeFiveGrid& g,
                                                                const CubeFiveBorder& border,
                                                                int sign, int y, int z, int a,
                                                                int b) {
  return VisitAny(g, border, sign, y, z, a, b);
}
#else
ColumnSpan VisitAvx2(const CubeFiveGrid& g, const CubeFiveBorder& border, int sign, int y, int z,
                     int a, int b) {
  return VisitAny(g, border, sign, y, z, a, b);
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
    table.insert({m.dx, m.dy, m.dz, m.length,
                  {m.crossed.begin(), m.crossed.begin() + m.crossedCount}});
  }
  for (const CubeStep& s : kSteps)
  {
    std::set<std::array<int, 3>> crossed;
    for (int c = 0; c < s.crossedCount; ++c)
      crossed.insert({s.crossed[c][0], s.crossed[c][1], s.crossed[c][2]});
    kernel.insert({s.dx, s.dy, s.dz, kLengths[s.length], crossed});
  }
  return table == kernel && forward.size() == kernel.size() + 1;
}

CubeFiveBorder::CubeFiveBorder(int W)
    : unreached(static_cast<std::size_t>(W) + 4, kUnreachedReal),
      closed(static_cast<std::size_t>(W) + 4, kClosed) {}

ColumnSpan VisitRowCubeFive(const CubeFiveGrid& g, const CubeFiveBorder& border, int sign, int y,
                            int z, int a, int b, bool avx2) {
  return avx2 ? VisitAvx2(g, border, sign, y, z, a, b) : VisitAny(g, border, sign, y, z, a, b);
}

}  // namespace tort::detail
