// Row-wise raster passes. A voxel takes the minimum of its own value and its 13 candidates; since
// rounding is monotonic, that minimum does not depend on the order of comparison, so the 12
// candidates from rows already visited are gathered for a whole row in a loop the compiler
// vectorises, and only the step from the in-row neighbour stays serial.
#include "distance/raster_transform.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "distance/chamfer.h"

namespace tort::detail {
namespace {

constexpr ChamferWeights<int> kIntegerSets[kGeodesicSets] = {{29, 41, 50}, {1, 2, 3}, {1, 1, 1},
                                                             {1, 2, 2},    {3, 4, 5}, {3, 5, 7},
                                                             {5, 7, 11},   {5, 7, 9}, {7, 9, 11}};
constexpr std::string_view kIntegerSetNames[kGeodesicSets] = {"294150", "123",  "111", "122", "345",
                                                              "357",    "5711", "579", "7911"};

enum class Step : unsigned char { kFace, kEdge, kVertex };

struct Offset {
  int dx, dy, dz;
  Step step;
};

// The 13 neighbours preceding a voxel in forward raster order; the backward pass mirrors them.
constexpr Offset kForwardHalfMask[13] = {
    {0, 0, -1, Step::kFace},   {-1, 0, -1, Step::kEdge},   {-1, -1, -1, Step::kVertex},
    {0, -1, -1, Step::kEdge},  {1, -1, -1, Step::kVertex}, {1, 0, -1, Step::kEdge},
    {1, 1, -1, Step::kVertex}, {0, 1, -1, Step::kEdge},    {-1, 1, -1, Step::kVertex},
    {-1, 0, 0, Step::kFace},   {-1, -1, 0, Step::kEdge},   {0, -1, 0, Step::kFace},
    {1, -1, 0, Step::kEdge}};

template <typename T>
constexpr T kMarker = std::is_same_v<T, int> ? T(kUnreachedInt) : T(kUnreachedReal);

template <typename T>
T Weight(ChamferWeights<T> w, Step step) {
  return step == Step::kFace ? w.face : step == Step::kEdge ? w.edge : w.vertex;
}

template <typename T>
T Min(T a, T b) {
  return b < a ? b : a;
}

// A row of the previous plane or the previous row of the same plane, as seen from the visited
// row in one pass direction, with the weight of its columns x - 1, x and x + 1.
template <typename T>
struct NeighbourRow {
  int dy, dz;
  T weight[3];
};

// The half-mask regrouped by row: four neighbour rows and the in-row step of weight `in_row`.
template <typename T>
struct PassNeighbourhood {
  NeighbourRow<T> rows[4];
  T in_row;
};

template <typename T>
PassNeighbourhood<T> MakeNeighbourhood(ChamferWeights<T> w, int sign) {
  PassNeighbourhood<T> hood{};
  int count = 0;
  for (const Offset& o : kForwardHalfMask) {
    const int dx = sign * o.dx, dy = sign * o.dy, dz = sign * o.dz;
    if (dy == 0 && dz == 0) {
      hood.in_row = Weight(w, o.step);
      continue;
    }
    int g = 0;
    while (g < count && (hood.rows[g].dy != dy || hood.rows[g].dz != dz))
      ++g;
    if (g == count) hood.rows[count++] = {dy, dz, {}};
    hood.rows[g].weight[dx + 1] = Weight(w, o.step);
  }
  return hood;
}

// best[x] = min(row[x], candidates from the four neighbour rows) for x in [a, b]. A neighbour
// row outside the grid is a row of markers, which never gives a smaller candidate.
template <typename T>
void GatherRow(const T* const* nb, const NeighbourRow<T>* rows, const T* row, T* __restrict best,
               int W, int a, int b) {
  const T* const p0 = nb[0];
  const T* const p1 = nb[1];
  const T* const p2 = nb[2];
  const T* const p3 = nb[3];
  const T l0 = rows[0].weight[0], c0 = rows[0].weight[1], r0 = rows[0].weight[2];
  const T l1 = rows[1].weight[0], c1 = rows[1].weight[1], r1 = rows[1].weight[2];
  const T l2 = rows[2].weight[0], c2 = rows[2].weight[1], r2 = rows[2].weight[2];
  const T l3 = rows[3].weight[0], c3 = rows[3].weight[1], r3 = rows[3].weight[2];
  auto edge_voxel = [&](int x) {
    T m = row[x];
    m = Min(m, p0[x] + c0);
    m = Min(m, p1[x] + c1);
    m = Min(m, p2[x] + c2);
    m = Min(m, p3[x] + c3);
    if (x > 0) {
      m = Min(m, p0[x - 1] + l0);
      m = Min(m, p1[x - 1] + l1);
      m = Min(m, p2[x - 1] + l2);
      m = Min(m, p3[x - 1] + l3);
    }
    if (x < W - 1) {
      m = Min(m, p0[x + 1] + r0);
      m = Min(m, p1[x + 1] + r1);
      m = Min(m, p2[x + 1] + r2);
      m = Min(m, p3[x + 1] + r3);
    }
    best[x] = m;
  };
  int lo = a, hi = b;
  if (lo == 0) edge_voxel(lo++);
  if (hi == W - 1 && hi >= lo) edge_voxel(hi--);
  for (int x = lo; x <= hi; ++x) {
    T m = row[x];
    m = Min(m, Min(p0[x] + c0, Min(p0[x - 1] + l0, p0[x + 1] + r0)));
    m = Min(m, Min(p1[x] + c1, Min(p1[x - 1] + l1, p1[x + 1] + r1)));
    m = Min(m, Min(p2[x] + c2, Min(p2[x - 1] + l2, p2[x + 1] + r2)));
    m = Min(m, Min(p3[x] + c3, Min(p3[x - 1] + l3, p3[x + 1] + r3)));
    best[x] = m;
  }
}

// Columns [lo, hi] of a row; empty when lo > hi. The empty value survives widening by one.
struct Span {
  int lo = kEmptyLo, hi = kEmptyHi;
  static constexpr int kEmptyLo = 1 << 30, kEmptyHi = -(1 << 30);
  bool Empty() const { return lo > hi; }
  void Add(Span o) {
    lo = o.lo < lo ? o.lo : lo;
    hi = o.hi > hi ? o.hi : hi;
  }
};

// The serial in-row step over [a, b] in pass direction `kStep`: each voxel may take its
// predecessor's new value. Past the range the other candidates are unchanged since the voxel's
// last visit in this direction, so the step goes on only while the in-row candidate lowers.
// Returns the columns lowered.
template <int kStep, bool kMasked, typename T>
Span ChainRow(T* row, const T* best, const unsigned char* domain, int W, int a, int b, T w) {
  int x = kStep > 0 ? a : b;
  const int end = kStep > 0 ? b + 1 : a - 1;
  const int before = x - kStep;
  T prev = before >= 0 && before < W ? row[before] : kMarker<T>;
  int first = -1, last = -1;
  for (; x != end; x += kStep) {
    const T old = row[x];
    T v = Min(best[x], prev + w);
    if constexpr (kMasked) v = domain[x] != 0 ? v : old;
    const bool lowered = v < old;
    first = first < 0 && lowered ? x : first;
    last = lowered ? x : last;
    row[x] = v;
    prev = v;
  }
  for (; x >= 0 && x < W; x += kStep) {
    if (kMasked && domain[x] == 0) break;
    const T v = prev + w;
    if (!(v < row[x])) break;
    row[x] = v;
    prev = v;
    first = first < 0 ? x : first;
    last = x;
  }
  if (first < 0) return Span{};
  return kStep > 0 ? Span{first, last} : Span{last, first};
}

// Passes alternate forward and backward. A voxel is at most the sum of any neighbour of its
// half-mask and the step weight as they stood at its last visit in the same direction; only a
// neighbour lowered since can lower it. So each row records the columns lowered in the last two
// passes, and a row is recomputed only around the columns its neighbour rows (or itself, for the
// in-row step) lowered since its previous visit in this direction. The sources count as lowered
// before the first pass, which confines the first passes to what a source can reach.
template <typename T, bool kMasked>
int Iterate(const unsigned char* domain, const unsigned char* start, T* dist, int W, int H, int Z,
            int nbIt, ChamferWeights<T> weights) {
  const PassNeighbourhood<T> hood[2] = {MakeNeighbourhood(weights, +1),
                                        MakeNeighbourhood(weights, -1)};
  const std::int64_t Wl = W;
  const std::int64_t rows = std::int64_t(H) * Z;
  std::vector<T> best(static_cast<std::size_t>(W));
  const std::vector<T> outside(static_cast<std::size_t>(W) + 2, kMarker<T>);
  const T* const outside_row = outside.data() + 1;
  // lowered[p % 2][row]: columns lowered in pass p (or, before pass 0, the sources).
  std::vector<Span> lowered[2] = {std::vector<Span>(rows), std::vector<Span>(rows)};
  for (std::int64_t r = 0; r < rows; ++r) {
    const unsigned char* s = start + r * Wl;
    unsigned char any = 0;
    for (int x = 0; x < W; ++x)
      any |= s[x];
    if (any == 0) continue;
    int lo = 0, hi = W - 1;
    while (s[lo] == 0)
      ++lo;
    while (s[hi] == 0)
      --hi;
    lowered[1][r] = Span{lo, hi};
  }

  auto visit_row = [&](int pass, int y, int z) -> bool {
    const int dir = pass % 2;
    const PassNeighbourhood<T>& h = hood[dir];
    std::vector<Span>& now = lowered[dir];
    const std::vector<Span>& before = lowered[1 - dir];
    const std::int64_t r = std::int64_t(z) * H + y;
    Span need = before[r];
    const T* nb[4];
    for (int g = 0; g < 4; ++g) {
      const int ny = y + h.rows[g].dy, nz = z + h.rows[g].dz;
      if (ny >= 0 && ny < H && nz >= 0 && nz < Z) {
        const std::int64_t d = std::int64_t(nz) * H + ny;
        need.Add(before[d]);
        need.Add(now[d]);
        nb[g] = dist + d * Wl;
      } else {
        nb[g] = outside_row;
      }
    }
    // The sources stay recorded through pass 1, whose rows had no backward visit before.
    const Span carried = pass == 0 ? before[r] : Span{};
    const int a = need.lo - 1 < 0 ? 0 : need.lo - 1;
    const int b = need.hi + 1 > W - 1 ? W - 1 : need.hi + 1;
    if (a > b) {
      now[r] = carried;
      return false;
    }
    T* row = dist + r * Wl;
    const unsigned char* dom = kMasked ? domain + r * Wl : nullptr;
    GatherRow(nb, h.rows, row, best.data(), W, a, b);
    const Span changed = dir == 0 ? ChainRow<+1, kMasked>(row, best.data(), dom, W, a, b, h.in_row)
                                  : ChainRow<-1, kMasked>(row, best.data(), dom, W, a, b, h.in_row);
    now[r] = changed;
    now[r].Add(carried);
    return !changed.Empty();
  };

  int count = 0;
  for (int pass = 0;; pass += 2) {
    bool any_lowered = false;
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < H; ++y)
        any_lowered |= visit_row(pass, y, z);
    for (int z = Z - 1; z >= 0; --z)
      for (int y = H - 1; y >= 0; --y)
        any_lowered |= visit_row(pass + 1, y, z);
    ++count;
    if (!any_lowered || count >= nbIt) break;
  }
  return count;
}

}  // namespace

const ChamferWeights<int>* FindIntegerWeights(std::string_view choice, int accepted) {
  for (int s = 0; s < accepted; ++s) {
    if (kIntegerSetNames[s] == choice) return &kIntegerSets[s];
  }
  return nullptr;
}

template <typename T>
int RasterTransform(const unsigned char* domain, const F3DTModel<unsigned char>& Start,
                    F3DTModel<T>& Dist, int nbIt, ChamferWeights<T> weights) {
  const int W = Start.W, H = Start.H, Z = Start.Z;
  Resize(Dist, W, H, Z);
  const std::size_t N = Dist.Size();
  if (N == 0) return 1;
  T* const dist = Dist.Data;
  const unsigned char* const start = Start.Data;
  for (std::size_t i = 0; i < N; ++i)
    dist[i] = start[i] != 0 ? T(0) : kMarker<T>;
  const int count = domain == nullptr
                        ? Iterate<T, false>(nullptr, start, dist, W, H, Z, nbIt, weights)
                        : Iterate<T, true>(domain, start, dist, W, H, Z, nbIt, weights);
  for (std::size_t i = 0; i < N; ++i)
    dist[i] = dist[i] == kMarker<T> ? T(0) : dist[i];
  return count;
}

template int RasterTransform<int>(const unsigned char*, const F3DTModel<unsigned char>&,
                                  F3DTModel<int>&, int, ChamferWeights<int>);
template int RasterTransform<double>(const unsigned char*, const F3DTModel<unsigned char>&,
                                     F3DTModel<double>&, int, ChamferWeights<double>);

void ToVoxelUnits(const F3DTModel<int>& integer, F3DTModel<double>& Dist) {
  const std::size_t N = Dist.Size();
  const int* const v = integer.Data;
  double* const out = Dist.Data;
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = v[i] == 0 || v[i] == kUnreachedInt ? 0.0 : static_cast<double>(v[i]) / 29.0;
  }
}

}  // namespace tort::detail
