// The oracles of the metric transforms, sharing nothing with distance/ but the marker.
#include "tests/distance/metric_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <queue>
#include <utility>

#include "distance/chamfer.h"

namespace tort::reference {

// Computes distance maps from source voxels in two direct ways, by repeated sweeps and by a
// priority queue. CubeSteps lists a metric's steps, and CrossedBySegment gives each of them the
// voxels it passes through. MetricRaster sorts the steps by scan order and sweeps the grid both
// ways until nothing is lowered or the budget ends; MetricDijkstra expands voxels in order of
// distance. Both ask Open whether a step may be taken, and both hold unreached voxels at
// kUnreachedReal until the end.
std::vector<std::array<int, 3>> CrossedBySegment(std::array<int, 3> d) {
  // Parameters where the segment t * d meets a face plane c + 1/2 of some axis: each the rounded
  // quotient of exact integers, so equal fractions give equal doubles, and distinct ones (with
  // |d_i| <= 8) lie more than 1/256 apart, far beyond the rounding of the midpoints below.
  std::vector<double> ts{0.0, 1.0};
  for (int i = 0; i < 3; ++i) {
    for (int k = -9; k <= 9; ++k) {
      if (d[i] == 0) continue;
      const double t = (k + 0.5) / d[i];
      if (t > 0.0 && t < 1.0) ts.push_back(t);
    }
  }
  std::sort(ts.begin(), ts.end());
  std::vector<std::array<int, 3>> crossed;
  for (std::size_t k = 0; k + 1 < ts.size(); ++k) {
    // Equal parameters mean the segment passes through an edge or corner, and voxels it only
    // touches there do not count. For (1, 1, 0) both axes meet a face at 0.5, so the midpoints
    // 0.25 and 0.75 round to the two end voxels and nothing is crossed.
    if (ts[k] == ts[k + 1]) continue;
    const double t = (ts[k] + ts[k + 1]) / 2;
    // Inside a piece no coordinate is at a face, so the piece lies in one voxel's interior.
    const std::array<int, 3> v{static_cast<int>(std::lround(t * d[0])),
                               static_cast<int>(std::lround(t * d[1])),
                               static_cast<int>(std::lround(t * d[2]))};
    if (v == std::array<int, 3>{0, 0, 0} || v == d) continue;
    if (std::find(crossed.begin(), crossed.end(), v) == crossed.end()) crossed.push_back(v);
  }
  std::sort(crossed.begin(), crossed.end());
  return crossed;
}

std::vector<CubeStep> CubeSteps(const DistanceMetric& metric) {
  const double R = metric.neighbourhood == Metric::k5x5x5 ? 2 : 1;
  const double edge[3] = {metric.voxel.x, metric.voxel.y, metric.voxel.z};
  const double largest = std::max({edge[0], edge[1], edge[2]});
  const double smallest = std::min({edge[0], edge[1], edge[2]});
  int reach[3];
  double unit[3];
  for (int a = 0; a < 3; ++a) {
    // With R = 2 and edges 0.7, 1, 1.3 the quotients 3.71, 2.6 and 2 give reaches 4, 3 and 2. The
    // cap of 8 also keeps the bound CrossedBySegment relies on.
    reach[a] = std::min(8, std::max(1, static_cast<int>(std::lround(R * largest / edge[a]))));
    unit[a] = edge[a] / smallest;
  }
  std::vector<CubeStep> steps;
  for (int dz = -reach[2]; dz <= reach[2]; ++dz) {
    for (int dy = -reach[1]; dy <= reach[1]; ++dy) {
      for (int dx = -reach[0]; dx <= reach[0]; ++dx) {
        // The gcd of the zero offset is 0, so it drops out here too, along with multiples such as
        // (2, 0, 0).
        if (std::gcd(std::gcd(std::abs(dx), std::abs(dy)), std::abs(dz)) != 1) continue;
        const std::array<int, 3> d{dx, dy, dz};
        const double x = dx * unit[0], y = dy * unit[1], z = dz * unit[2];
        steps.push_back({d, std::sqrt(x * x + y * y + z * z), CrossedBySegment(d)});
      }
    }
  }
  return steps;
}

namespace {

struct Grid {
  int W, H, Z;
  bool In(int x, int y, int z) const {
    return x >= 0 && x < W && y >= 0 && y < H && z >= 0 && z < Z;
  }
  std::int64_t Index(int x, int y, int z) const {
    return x + std::int64_t(W) * (y + std::int64_t(H) * z);
  }
};

// Whether the step from (x, y, z) to its neighbour is open: the neighbour in the grid and every
// crossed voxel in the domain.
bool Open(const Grid& g, const unsigned char* I, int x, int y, int z, const CubeStep& s) {
  if (!g.In(x + s.d[0], y + s.d[1], z + s.d[2])) return false;
  for (const auto& c : s.crossed)
    if (I != nullptr && I[g.Index(x + c[0], y + c[1], z + c[2])] == 0) return false;
  return true;
}

// True for exactly one of d and -d when d is not zero: the one whose voxel comes earlier in index
// order.
bool Precedes(const std::array<int, 3>& d) {
  return d[2] < 0 || (d[2] == 0 && (d[1] < 0 || (d[1] == 0 && d[0] < 0)));
}

}  // namespace

int MetricRaster(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                 F3DTModel<double>& Dist, int nbIt, const DistanceMetric& metric) {
  const Grid g{Start.W, Start.H, Start.Z};
  Resize(Dist, g.W, g.H, g.Z);
  const std::int64_t N = std::int64_t(g.W) * g.H * g.Z;
  for (std::int64_t i = 0; i < N; ++i)
    Dist[i] = Start[i] != 0 ? 0.0 : kUnreachedReal;
  const unsigned char* const domain = I != nullptr ? I->Data : nullptr;
  std::vector<CubeStep> forward, backward;
  for (const CubeStep& s : CubeSteps(metric))
    (Precedes(s.d) ? forward : backward).push_back(s);
  auto pass = [&](const std::vector<CubeStep>& steps, int sign) {
    bool lowered = false;
    for (std::int64_t k = 0; k < N; ++k) {
      const std::int64_t i = sign > 0 ? k : N - 1 - k;
      const int x = static_cast<int>(i % g.W), y = static_cast<int>(i / g.W % g.H),
                z = static_cast<int>(i / g.W / g.H);
      // A voxel off the domain keeps its first value, so a source there stays 0.0 and its
      // neighbours can still start from it.
      if (domain != nullptr && domain[i] == 0) continue;
      for (const CubeStep& s : steps) {
        if (!Open(g, domain, x, y, z, s)) continue;
        const double c = Dist[g.Index(x + s.d[0], y + s.d[1], z + s.d[2])] + s.length;
        // Lowered in place, so voxels later in the same pass already build on the new value.
        if (c < Dist[i]) Dist[i] = c, lowered = true;
      }
    }
    return lowered;
  };
  int count = 0;
  for (;;) {
    bool lowered = pass(forward, +1);
    // The |= runs the backward pass even when the forward one has lowered something.
    lowered |= pass(backward, -1);
    ++count;
    // The pair that lowers nothing is counted too, and one pair runs even if nbIt is below 1.
    if (!lowered || count >= nbIt) break;
  }
  // Only after the last pass: an earlier 0.0 would act as a source.
  for (std::int64_t i = 0; i < N; ++i)
    if (Dist[i] == kUnreachedReal) Dist[i] = 0.0;
  return count;
}

void MetricDijkstra(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                    F3DTModel<double>& Dist, const DistanceMetric& metric) {
  const Grid g{Start.W, Start.H, Start.Z};
  Resize(Dist, g.W, g.H, g.Z);
  const std::int64_t N = std::int64_t(g.W) * g.H * g.Z;
  const unsigned char* const domain = I != nullptr ? I->Data : nullptr;
  using Entry = std::pair<double, std::int64_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  std::vector<double> best(static_cast<std::size_t>(N), kUnreachedReal);
  for (std::int64_t i = 0; i < N; ++i) {
    if (Start[i] != 0) best[static_cast<std::size_t>(i)] = 0.0, queue.push({0.0, i});
  }
  const std::vector<CubeStep> steps = CubeSteps(metric);
  while (!queue.empty()) {
    const auto [d, i] = queue.top();
    queue.pop();
    // A voxel lowered again leaves its older, larger entry in the queue; that one is skipped here.
    if (d > best[static_cast<std::size_t>(i)]) continue;
    const int x = static_cast<int>(i % g.W), y = static_cast<int>(i / g.W % g.H),
              z = static_cast<int>(i / g.W / g.H);
    for (const CubeStep& s : steps) {
      if (!Open(g, domain, x, y, z, s)) continue;
      const std::int64_t j = g.Index(x + s.d[0], y + s.d[1], z + s.d[2]);
      if (domain != nullptr && domain[j] == 0) continue;  // never updated
      // Lengths are added from the source outwards, as in MetricRaster, so a path's sum rounds the
      // same way in both.
      const double c = d + s.length;
      if (c < best[static_cast<std::size_t>(j)]) {
        best[static_cast<std::size_t>(j)] = c;
        queue.push({c, j});
      }
    }
  }
  for (std::int64_t i = 0; i < N; ++i) {
    const double v = best[static_cast<std::size_t>(i)];
    Dist[i] = v == kUnreachedReal ? 0.0 : v;
  }
}

}  // namespace tort::reference
