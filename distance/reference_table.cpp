// The corner reference table and its exactness check against the per-point transforms.
#include "distance/reference_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "distance/chamfer.h"

namespace tort {
namespace {

// The unobstructed "Euclidean" transform of one source voxel (an empty box gives an empty map).
int PointTransform(int W, int H, int Z, std::int64_t source, int budget, F3DTModel<double>& map) {
  if (std::int64_t(W) * H * Z <= 0) {
    Resize(map, W, H, Z);
    return 1;
  }
  return DistanceRaster(W, H, Z, source, map, budget, "Euclidean");
}

// Whether `map` (from the source at `corner`) equals the table read at the offsets, bit for bit.
bool MatchesAtOffsets(const F3DTModel<double>& table, const F3DTModel<double>& map, int corner) {
  const int W = table.W, H = table.H, Z = table.Z;
  const bool flip_x = (corner & 1) != 0, flip_y = (corner & 2) != 0, flip_z = (corner & 4) != 0;
  if (table.Size() == 0) return map.Size() == 0;
  const std::size_t row_bytes = static_cast<std::size_t>(W) * sizeof(double);
  for (int z = 0; z < Z; ++z) {
    const std::int64_t oz = flip_z ? Z - 1 - z : z;
    for (int y = 0; y < H; ++y) {
      const std::int64_t oy = flip_y ? H - 1 - y : y;
      const double* const m = map.Data + std::int64_t(W) * (y + std::int64_t(H) * z);
      const double* const t = table.Data + std::int64_t(W) * (oy + std::int64_t(H) * oz);
      if (!flip_x) {
        if (std::memcmp(m, t, row_bytes) != 0) return false;
        continue;
      }
      // Bit patterns, not values: the table must reproduce the map exactly.
      std::uint64_t differ = 0;
      const double* const t_end = t + (W - 1);
      for (int x = 0; x < W; ++x)
        differ |= std::bit_cast<std::uint64_t>(m[x]) ^ std::bit_cast<std::uint64_t>(t_end[-x]);
      if (differ != 0) return false;
    }
  }
  return true;
}

}  // namespace

void CornerReferenceTable(int W, int H, int Z, F3DTModel<double>& table) {
  CornerReferenceTable(W, H, Z, kReferenceIterations, table);
}

void CornerReferenceTable(int W, int H, int Z, int nbIt, F3DTModel<double>& table) {
  PointTransform(W, H, Z, 0, nbIt, table);
}

std::vector<int> DistinctCorners(int W, int H, int Z) {
  const int varying = (W > 1 ? 1 : 0) | (H > 1 ? 2 : 0) | (Z > 1 ? 4 : 0);
  std::vector<int> corners;
  for (int c = 0; c < 8; ++c)
    if ((c & ~varying) == 0) corners.push_back(c);
  return corners;
}

CornerCheck CheckCorner(const F3DTModel<double>& table, int corner, int budget) {
  const int W = table.W, H = table.H, Z = table.Z;
  const std::int64_t x = (corner & 1) != 0 ? W - 1 : 0;
  const std::int64_t y = (corner & 2) != 0 ? H - 1 : 0;
  const std::int64_t z = (corner & 4) != 0 ? Z - 1 : 0;
  F3DTModel<double> map;
  CornerCheck check;
  check.iterations = PointTransform(W, H, Z, x + W * (y + std::int64_t(H) * z), budget, map);
  check.matches = MatchesAtOffsets(table, map, corner);
  Release(map);
  return check;
}

bool CornerAgrees(const F3DTModel<double>& table, int corner, int nbIt) {
  // One iteration more than the budget: a count within the budget shows the budget-nbIt
  // transform stopped because an iteration lowered nothing, so its map is this one.
  // kUntilConverged needs no iteration more: no transform reaches it.
  const CornerCheck check = CheckCorner(table, corner, nbIt == kUntilConverged ? nbIt : nbIt + 1);
  return check.iterations <= nbIt && check.matches;
}

bool ReferenceTableExact(const F3DTModel<double>& table, int nbIt, int threads) {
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

bool ReferenceTableKnownExact(int W, int H, int Z, int nbIt) {
  if (nbIt == kUntilConverged) return true;
  if (nbIt < kSurveyedIterations) return false;
  for (const SurveyedBox& box : kSurveyed) {
    if (W <= box.W && H <= box.H && Z <= box.Z) return true;
  }
  return false;
}

}  // namespace tort
