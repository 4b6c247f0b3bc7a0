// The corner reference table, its folded form, and its exactness check against the per-point
// transforms.
#include "distance/reference_table.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "distance/chamfer.h"

namespace tort {
namespace {

// The unobstructed "Euclidean" transform of one source voxel (an empty box gives an empty map).
int PointTransform(int W, int H, int Z, std::int64_t source, int budget, F3DTModel<double>& map,
                   int threads, Metric metric) {
  if (std::int64_t(W) * H * Z <= 0) {
    Resize(map, W, H, Z);
    return 1;
  }
  return DistanceRaster(W, H, Z, source, map, budget, "Euclidean", threads, metric).iterations;
}

// Calls f(begin, end) for consecutive blocks of [0, count) on up to `threads` threads (the
// calling thread among them); blocks run on the calling thread when no thread can be started.
template <typename F>
void ForBlocks(std::int64_t count, int threads, F f) {
  const std::int64_t blocks =
      std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(count, 1));
  auto block = [&](std::int64_t k) { f(count * k / blocks, count * (k + 1) / blocks); };
  std::vector<std::thread> pool;
  std::int64_t started = 1;
  for (; started < blocks; ++started) {
    try {
      pool.emplace_back(block, started);
    } catch (const std::system_error&) {
      break;
    }
  }
  block(0);
  for (std::int64_t k = started; k < blocks; ++k)
    block(k);
  for (std::thread& t : pool)
    t.join();
}

// Whether `map` (from the source at `corner`) equals the table read at the offsets, bit for bit,
// on planes [z0, z1).
bool MatchesOnPlanes(const FoldedReferenceTable& table, const F3DTModel<double>& map, int corner,
                     int z0, int z1) {
  const int W = table.W, H = table.H, Z = table.Z;
  const bool flip_x = (corner & 1) != 0, flip_y = (corner & 2) != 0, flip_z = (corner & 4) != 0;
  for (int z = z0; z < z1; ++z) {
    const std::int64_t oz = flip_z ? Z - 1 - z : z;
    for (int y = 0; y < H; ++y) {
      const std::int64_t oy = flip_y ? H - 1 - y : y;
      const double* m = map.Data + std::int64_t(W) * (y + std::int64_t(H) * z);
      // Bit patterns, not values: the table must reproduce the map exactly.
      std::uint64_t differ = 0;
      auto compare = [&](double t) {
        differ |= std::bit_cast<std::uint64_t>(*m++) ^ std::bit_cast<std::uint64_t>(t);
      };
      if (flip_x) {
        ForEachReferenceInRow(table, oy, oz, W - 1, -1, compare);
      } else {
        ForEachReferenceInRow(table, oy, oz, 0, W, compare);
      }
      if (differ != 0) return false;
    }
  }
  return true;
}

// MatchesOnPlanes on every plane, blocks of planes on up to `threads` threads.
bool MatchesAtOffsets(const FoldedReferenceTable& table, const F3DTModel<double>& map, int corner,
                      int threads = 1) {
  const int Z = table.Z;
  if (std::int64_t(table.W) * table.H * Z <= 0) return map.Size() == 0;
  std::atomic<bool> all{true};
  ForBlocks(Z, threads, [&](std::int64_t z0, std::int64_t z1) {
    if (!MatchesOnPlanes(table, map, corner, int(z0), int(z1))) all.store(false);
  });
  return all.load();
}

// The sides of a box sorted, smallest first, with the linear stride of each.
struct SortedSides {
  std::int64_t side[3];
  std::int64_t stride[3];
};
SortedSides SortSides(int W, int H, int Z) {
  SortedSides s{{W, H, Z}, {1, W, std::int64_t(W) * H}};
  for (int i = 1; i < 3; ++i)
    for (int j = i; j > 0 && s.side[j] < s.side[j - 1]; --j) {
      std::swap(s.side[j], s.side[j - 1]);
      std::swap(s.stride[j], s.stride[j - 1]);
    }
  return s;
}

// The shape of the folded table of a box: its dimensions and offset lists, no values.
void FoldedShape(int W, int H, int Z, FoldedReferenceTable& t) {
  t.W = W;
  t.H = H;
  t.Z = Z;
  const SortedSides s = SortSides(W, H, Z);
  const std::int64_t d1 = s.side[0], d2 = s.side[1];
  t.bOffset.assign(static_cast<std::size_t>(d2 + 1), 0);
  t.cOffset.assign(static_cast<std::size_t>(d2 + 1), 0);
  for (std::int64_t b = 0; b < d2; ++b)
    t.bOffset[b + 1] = t.bOffset[b] + std::min(b, d1 - 1) + 1;
  for (std::int64_t c = 0; c < d2; ++c)
    t.cOffset[c + 1] = t.cOffset[c] + t.bOffset[c + 1];
}

// The corner map's planes kept while the next ones are made: those the steps of a plane read
// (reach planes back) and the plane itself, in a ring.
class PlaneRing {
 public:
  PlaneRing(int W, int H, int Z, int reach)
      : plane_(std::int64_t(W) * H),
        slots_(std::min(Z, reach + 1)),
        values_(static_cast<std::size_t>(plane_ * slots_)) {}
  double* Plane(int z) { return values_.data() + plane_ * (z % slots_); }

 private:
  std::int64_t plane_;
  int slots_;
  std::vector<double> values_;
};

// The steps of one pass from other voxels than the in-row predecessor, by the rows they read:
// rows whose steps have the same columns and lengths share a group, and rounding is monotonic,
// so min(a, b) + length is min(a + length, b + length) and each group is reduced to one row first.
struct RowGroup {
  std::vector<std::pair<int, int>> rows;      // (dy, dz) of the rows read, from the visited row
  std::vector<std::pair<int, double>> steps;  // (dx, length), by dx
};

// Which rows a pass's groups read.
enum class RowsRead { kPlanesBefore, kSamePlane, kAll };

// The groups of the forward pass (sign 1, without the in-row step, the chain) or of the backward
// one (sign -1, every step mirrored), of the rows `read`.
std::vector<RowGroup> GroupRows(Metric metric, int sign, RowsRead read) {
  std::vector<RowGroup> byRow;
  for (const MetricStep& m : ForwardSteps(metric)) {
    if (sign > 0 && m.dy == 0 && m.dz == 0) continue;
    if (read != RowsRead::kAll && (m.dz != 0) != (read == RowsRead::kPlanesBefore)) continue;
    const std::pair<int, int> row{sign * m.dy, sign * m.dz};
    auto g = std::find_if(byRow.begin(), byRow.end(),
                          [&row](const RowGroup& r) { return r.rows.front() == row; });
    if (g == byRow.end()) g = byRow.insert(byRow.end(), RowGroup{{row}, {}});
    g->steps.emplace_back(sign * m.dx, m.length);
  }
  std::vector<RowGroup> groups;
  for (RowGroup& r : byRow) {
    std::sort(r.steps.begin(), r.steps.end());
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&r](const RowGroup& o) { return o.steps == r.steps; });
    if (g == groups.end()) {
      groups.push_back(std::move(r));
    } else {
      g->rows.push_back(r.rows.front());
    }
  }
  return groups;
}

// Lowers row[x], x in [lo, hi), to the candidates src[x + dx] + length of `K` steps at once.
template <int K>
void LowerBySteps(double* __restrict row, const double* __restrict src,
                  const std::pair<int, double>* steps, int lo, int hi) {
  int dx[K];
  double length[K];
  for (int k = 0; k < K; ++k) {
    dx[k] = steps[k].first;
    length[k] = steps[k].second;
  }
  for (int x = lo; x < hi; ++x) {
    double m = row[x];
    for (int k = 0; k < K; ++k) {
      const double c = src[x + dx[k]] + length[k];
      m = c < m ? c : m;
    }
    row[x] = m;
  }
}

// Lowers row[x] to the candidates of `steps` from the row `src`, columns outside the row giving
// none: the columns every step reads at once, the others step by step.
void LowerByRow(double* row, const double* src, std::span<const std::pair<int, double>> steps,
                int W) {
  int lo = 0, hi = W;
  for (const auto& [dx, length] : steps) {
    lo = std::max(lo, -dx);
    hi = std::min(hi, W - dx);
  }
  auto single = [&](int from, int to) {
    for (const auto& [dx, length] : steps)
      for (int x = std::max(from, -dx), e = std::min(to, W - dx); x < e; ++x) {
        const double c = src[x + dx] + length;
        row[x] = c < row[x] ? c : row[x];
      }
  };
  if (lo >= hi) {
    single(0, W);
    return;
  }
  single(0, lo);
  single(hi, W);
  // The steps of a row fused, up to 5 (the most a row of the 5x5x5 steps has).
  using Fused = void (*)(double*, const double*, const std::pair<int, double>*, int, int);
  constexpr Fused kFused[] = {LowerBySteps<1>, LowerBySteps<2>, LowerBySteps<3>, LowerBySteps<4>,
                              LowerBySteps<5>};
  if (steps.size() <= std::size(kFused)) {
    kFused[steps.size() - 1](row, src, steps.data(), lo, hi);
  } else {
    single(lo, hi);
  }
}

// Lowers `target` (row y of plane z) to the candidates of `groups`; rows outside the box give
// none. `merged` is a row of scratch.
void LowerFromRows(double* target, std::span<const RowGroup> groups, PlaneRing& ring, int W, int H,
                   int Z, int y, int z, std::vector<double>& merged) {
  merged.resize(static_cast<std::size_t>(W));
  for (const RowGroup& g : groups) {
    const double* src = nullptr;
    for (const auto& [dy, dz] : g.rows) {
      const int yy = y + dy, zz = z + dz;
      if (zz < 0 || zz >= Z || yy < 0 || yy >= H) continue;
      const double* r = ring.Plane(zz) + std::int64_t(W) * yy;
      if (src == nullptr) {
        src = r;
        continue;
      }
      double* m = merged.data();
      const double* a = src;
      for (int x = 0; x < W; ++x)
        m[x] = r[x] < a[x] ? r[x] : a[x];
      src = m;
    }
    if (src != nullptr) LowerByRow(target, src, g.steps, W);
  }
}

// Plane z of the corner map after the first forward pass, from the planes before it: each voxel
// takes the least of its steps' candidates from the voxels before it in raster order (the same
// set the raster passes reduce, so the same double). Rows [y0, y1) take the steps from the
// planes before (any rows at once); then every row in turn those within the plane, the in-row
// step last as a chain.
void ForwardFromPlanesBefore(PlaneRing& ring, int W, int H, int Z, int z, int y0, int y1,
                             std::span<const RowGroup> before, std::vector<double>& merged) {
  double* plane = ring.Plane(z);
  for (int y = y0; y < y1; ++y) {
    double* row = plane + std::int64_t(W) * y;
    std::fill(row, row + W, kUnreachedReal);
    LowerFromRows(row, before, ring, W, H, Z, y, z, merged);
  }
}
void ForwardWithinPlane(PlaneRing& ring, int W, int H, int Z, int z,
                        std::span<const RowGroup> within, std::vector<double>& merged) {
  double* plane = ring.Plane(z);
  for (int y = 0; y < H; ++y) {
    double* row = plane + std::int64_t(W) * y;
    LowerFromRows(row, within, ring, W, H, Z, y, z, merged);
    if (z == 0 && y == 0) row[0] = 0.0;
    for (int x = 1; x < W; ++x) {
      const double c = row[x - 1] + 1.0;
      row[x] = c < row[x] ? c : row[x];
    }
  }
}

// Whether no backward step lowers a voxel of rows [y0, y1) of plane z: then, for the whole map,
// the backward pass lowers nothing, the next forward pass neither, and the map after the first
// forward pass is the transform's map for every budget. Reads the planes up to z + reach, made
// before; `least` and `merged` are rows of scratch.
bool RowsAreFinal(PlaneRing& ring, int W, int H, int Z, int z, int y0, int y1,
                  std::span<const RowGroup> backward, std::vector<double>& least,
                  std::vector<double>& merged) {
  const double* plane = ring.Plane(z);
  least.resize(static_cast<std::size_t>(W));
  double* m = least.data();
  int lowers = 0;
  for (int y = y0; y < y1; ++y) {
    const double* row = plane + std::int64_t(W) * y;
    std::fill(m, m + W, kUnreachedReal);
    LowerFromRows(m, backward, ring, W, H, Z, y, z, merged);
    for (int x = 0; x < W; ++x)
      lowers |= m[x] < row[x] ? 1 : 0;
  }
  return lowers == 0;
}

// Marks the entries no voxel has given yet: a NaN, which no distance is.
constexpr std::uint64_t kNotYet = 0x7ff8'0000'0000'7a5eULL;

// Folds plane z of the corner map: the first voxel of each sorted triple gives the entry, and
// every voxel must equal it bit for bit, as FoldReferenceTable asks of the whole map.
bool FoldPlane(FoldedReferenceTable& table, const double* plane, int z) {
  const int W = table.W, H = table.H;
  const double* base = table.values.data();
  double* values = table.values.data();
  std::uint64_t differ = 0;
  for (int y = 0; y < H; ++y) {
    const double* m = plane + std::int64_t(W) * y;
    // The walk hands over the entries themselves, in the order of the row's voxels.
    ForEachReferenceInRow(table, y, z, 0, W, [&](const double& entry) {
      double& e = values[&entry - base];
      const std::uint64_t v = std::bit_cast<std::uint64_t>(*m++);
      const std::uint64_t old = std::bit_cast<std::uint64_t>(e);
      if (old == kNotYet) {
        e = std::bit_cast<double>(v);
      } else {
        differ |= old ^ v;
      }
    });
  }
  return differ == 0;
}

}  // namespace

bool StreamedCornerReferenceTable(int W, int H, int Z, FoldedReferenceTable& folded, Metric metric,
                                  int threads) {
  Release(folded);
  folded.metric = metric;
  FoldedShape(W, H, Z, folded);
  folded.values.assign(static_cast<std::size_t>(FoldedTableEntries(W, H, Z)),
                       std::bit_cast<double>(kNotYet));
  int reach = 0;
  for (const MetricStep& m : ForwardSteps(metric))
    reach = std::max(reach, -m.dz);
  const std::vector<RowGroup> before = GroupRows(metric, 1, RowsRead::kPlanesBefore);
  const std::vector<RowGroup> within = GroupRows(metric, 1, RowsRead::kSamePlane);
  const std::vector<RowGroup> backward = GroupRows(metric, -1, RowsRead::kAll);
  // Live at once: the plane being made, the planes its steps read, and the plane checked
  // against them, which the plane being made comes after.
  PlaneRing ring(W, H, Z, reach + 1);
  // Small planes are not worth a thread's wait at each plane.
  const int workers =
      std::int64_t(W) * H < (std::int64_t(1) << 16) ? 1 : std::clamp(threads, 1, std::max(H, 1));
  std::atomic<bool> exact{true};
  // Read by every worker after the last wait of a plane, written only when all wait.
  bool stop = false;
  auto settle = [&]() noexcept { stop = !exact.load(); };
  std::barrier<decltype(settle)> sync(workers, settle);
  auto wait = [&] {
    if (workers > 1) {
      sync.arrive_and_wait();
    } else {
      settle();
    }
  };
  // Each plane: its rows from the planes before it and the check of the plane whose successors
  // are all made; then the first worker makes the plane's rows from those within it while
  // another folds the plane made last. Every step reads planes finished before.
  const int folder = workers > 1 ? 1 : 0;
  // Each worker's rows of scratch, made here so that no worker allocates.
  std::vector<std::vector<double>> scratch(2 * std::size_t(workers),
                                           std::vector<double>(std::size_t(W)));
  auto work = [&](int k) {
    std::vector<double>& least = scratch[2 * std::size_t(k)];
    std::vector<double>& merged = scratch[2 * std::size_t(k) + 1];
    for (int z = 0; z <= Z + reach; ++z) {
      const int y0 = int(std::int64_t(H) * k / workers),
                y1 = int(std::int64_t(H) * (k + 1) / workers);
      if (z < Z) ForwardFromPlanesBefore(ring, W, H, Z, z, y0, y1, before, merged);
      const int done = z - 1 - reach;
      if (done >= 0 && !RowsAreFinal(ring, W, H, Z, done, y0, y1, backward, least, merged))
        exact = false;
      wait();
      if (k == 0 && z < Z) ForwardWithinPlane(ring, W, H, Z, z, within, merged);
      if (k == folder && z >= 1 && z - 1 < Z && !FoldPlane(folded, ring.Plane(z - 1), z - 1))
        exact = false;
      wait();
      if (stop) break;
    }
  };
  std::vector<std::thread> pool;
  int started = 1;
  for (; started < workers; ++started) {
    try {
      pool.emplace_back(work, started);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Threads the system refuses leave the wait, and their rows to no one: the planes then fall
  // back on the dense map.
  for (int k = started; k < workers; ++k)
    sync.arrive_and_drop();
  if (started < workers) exact = false;
  work(0);
  for (std::thread& t : pool)
    t.join();
  if (!exact.load()) Release(folded);
  return exact.load();
}

std::int64_t FoldedTableEntries(int W, int H, int Z) {
  if (std::int64_t(W) * H * Z <= 0) return 0;
  FoldedReferenceTable t;
  FoldedShape(W, H, Z, t);
  return FoldedLayer(t, SortSides(W, H, Z).side[2]);
}

std::int64_t FoldedTableBytes(int W, int H, int Z) {
  if (std::int64_t(W) * H * Z <= 0) return 0;
  const std::int64_t d2 = SortSides(W, H, Z).side[1];
  return 8 * FoldedTableEntries(W, H, Z) + 2 * 8 * (d2 + 1);
}

bool FoldReferenceTable(const F3DTModel<double>& corner, FoldedReferenceTable& folded, int threads,
                        Metric metric) {
  const int W = corner.W, H = corner.H, Z = corner.Z;
  Release(folded);
  folded.metric = metric;
  if (std::int64_t(W) * H * Z <= 0) {
    folded.W = W;
    folded.H = H;
    folded.Z = Z;
    return true;
  }
  FoldedShape(W, H, Z, folded);
  const SortedSides s = SortSides(W, H, Z);
  folded.values.resize(static_cast<std::size_t>(FoldedTableEntries(W, H, Z)));
  // Each sorted triple is read where it lies in the box: a along the shortest side, c along the
  // longest. The entries come in the table's order, each block of layers from its own start.
  ForBlocks(s.side[2], threads, [&](std::int64_t c0, std::int64_t c1) {
    double* out = folded.values.data() + FoldedLayer(folded, c0);
    for (std::int64_t c = c0; c < c1; ++c) {
      const double* layer = corner.Data + c * s.stride[2];
      for (std::int64_t b = 0; b <= std::min(c, s.side[1] - 1); ++b) {
        const double* row = layer + b * s.stride[1];
        for (std::int64_t a = 0; a <= std::min(b, s.side[0] - 1); ++a)
          *out++ = row[a * s.stride[0]];
      }
    }
  });
  if (MatchesAtOffsets(folded, corner, 0, threads)) return true;
  Release(folded);
  return false;
}

bool FoldedCornerReferenceTable(int W, int H, int Z, FoldedReferenceTable& folded) {
  return FoldedCornerReferenceTable(W, H, Z, kDistanceIterations, folded);
}

bool FoldedCornerReferenceTable(int W, int H, int Z, int nbIt, FoldedReferenceTable& folded,
                                int threads, Metric metric) {
  // The map that is final after its first forward pass is built a plane at a time; any other
  // (never seen) takes the dense map, the oracle of the planes.
  if (nbIt >= 1 && std::int64_t(W) * H * Z > 0 &&
      StreamedCornerReferenceTable(W, H, Z, folded, metric, threads)) {
    return true;
  }
  F3DTModel<double> corner;
  CornerReferenceTable(W, H, Z, nbIt, corner, threads, metric);
  return FoldReferenceTable(corner, folded, threads, metric);
}

void CornerReferenceTable(int W, int H, int Z, F3DTModel<double>& table) {
  CornerReferenceTable(W, H, Z, kDistanceIterations, table);
}

void CornerReferenceTable(int W, int H, int Z, int nbIt, F3DTModel<double>& table, int threads,
                          Metric metric) {
  PointTransform(W, H, Z, 0, nbIt, table, threads, metric);
}

std::vector<int> DistinctCorners(int W, int H, int Z) {
  const int varying = (W > 1 ? 1 : 0) | (H > 1 ? 2 : 0) | (Z > 1 ? 4 : 0);
  std::vector<int> corners;
  for (int c = 0; c < 8; ++c)
    if ((c & ~varying) == 0) corners.push_back(c);
  return corners;
}

CornerCheck CheckCorner(const FoldedReferenceTable& table, int corner, int budget) {
  const int W = table.W, H = table.H, Z = table.Z;
  const std::int64_t x = (corner & 1) != 0 ? W - 1 : 0;
  const std::int64_t y = (corner & 2) != 0 ? H - 1 : 0;
  const std::int64_t z = (corner & 4) != 0 ? Z - 1 : 0;
  F3DTModel<double> map;
  CornerCheck check;
  check.iterations =
      PointTransform(W, H, Z, x + W * (y + std::int64_t(H) * z), budget, map, 1, table.metric);
  check.matches = MatchesAtOffsets(table, map, corner);
  Release(map);
  return check;
}

bool CornerAgrees(const FoldedReferenceTable& table, int corner, int nbIt) {
  // One iteration more than the budget: a count within the budget shows the budget-nbIt
  // transform stopped because an iteration lowered nothing, so its map is this one.
  // kUntilConverged needs no iteration more: no transform reaches it.
  const CornerCheck check = CheckCorner(table, corner, nbIt == kUntilConverged ? nbIt : nbIt + 1);
  return check.iterations <= nbIt && check.matches;
}

bool ReferenceTableExact(const FoldedReferenceTable& table, int nbIt, int threads) {
  const std::vector<int> corners = DistinctCorners(table.W, table.H, table.Z);
  const int n = static_cast<int>(corners.size());
  const int workers = std::clamp(threads, 1, n);
  std::atomic<int> next{0};
  std::atomic<bool> all_agree{true};
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(workers));
  // One disagreement settles the answer, so later corners are skipped; the answer is the same.
  auto work = [&](int w) {
    try {
      for (int k = next++; k < n && all_agree.load(); k = next++)
        if (!CornerAgrees(table, corners[static_cast<std::size_t>(k)], nbIt)) all_agree = false;
    } catch (...) {
      failures[static_cast<std::size_t>(w)] = std::current_exception();
      all_agree = false;
    }
  };
  std::vector<std::thread> pool;
  // Threads the system refuses leave their corners to the others.
  for (int w = 1; w < workers; ++w) {
    try {
      pool.emplace_back(work, w);
    } catch (const std::system_error&) {
      break;
    }
  }
  work(0);
  for (std::thread& t : pool)
    t.join();
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
  return all_agree.load();
}

namespace {

// Boxes whose 8 corners converged within 8 iterations (budget 11) and agreed with the table bit
// for bit (reference_table_survey; the table in docs/reference_table.md).
struct SurveyedBox {
  std::int64_t W, H, Z;
};
constexpr SurveyedBox kSurveyed[] = {
    {1000, 1000, 1000}, {31622, 31622, 1},  {20000, 1, 20000},  {1, 5000, 5000},
    {100000, 100, 100}, {100, 100000, 100}, {1000000, 1000, 1}, {1000, 1, 1000000},
    {1000000, 10, 10},  {10, 10, 1000000},  {2, 2, 25000000},   {100000000, 1, 1},
    {1, 100000000, 1},  {1, 1, 100000000},
};

}  // namespace

bool ReferenceTableKnownExact(int W, int H, int Z, int nbIt, const DistanceMetric& metric) {
  if (!metric.voxel.Cubic()) return false;
  if (nbIt == kUntilConverged) return true;
  if (metric.neighbourhood != Metric::k3x3x3 || nbIt < kSurveyedIterations) return false;
  for (const SurveyedBox& box : kSurveyed) {
    if (W <= box.W && H <= box.H && Z <= box.Z) return true;
  }
  return false;
}

}  // namespace tort
