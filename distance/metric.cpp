// The step tables, computed once from the crossing rule.
#include "distance/metric.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace tort {
namespace {

// Whether the open segment from the centre of voxel 0 to the centre of voxel d meets the open
// cube of the voxel c (side 1, centred on c): the parameters t in (0, 1) with
// |t d_i - c_i| < 1/2 on every axis form an open interval, empty or not. Bounds are compared as
// fractions (2 c_i -+ 1) / (2 d_i), so no rounding enters.
bool SegmentCrossesVoxel(const std::array<int, 3>& d, const std::array<int, 3>& c) {
  // lo < hi with lo = ln / ld, hi = hn / hd, denominators positive.
  long ln = 0, ld = 1, hn = 1, hd = 1;
  for (int i = 0; i < 3; ++i) {
    if (d[i] == 0) {
      if (c[i] != 0) return false;  // |c_i| >= 1 > 1/2 for every t
      continue;
    }
    long a = 2L * c[i] - 1, b = 2L * c[i] + 1, den = 2L * d[i];
    if (den < 0) {
      a = -a, b = -b, den = -den;
      std::swap(a, b);
    }
    if (a * ld > ln * den) ln = a, ld = den;  // raise the lower bound
    if (b * hd < hn * den) hn = b, hd = den;  // lower the upper bound
  }
  return ln * hd < hn * ld;
}

// `edges` null: the unit cube's lengths, as the unit tables have always had them.
MetricStep MakeStep(int dx, int dy, int dz, const std::array<double, 3>* edges = nullptr) {
  MetricStep step;
  step.dx = dx, step.dy = dy, step.dz = dz;
  if (edges == nullptr) {
    step.length = std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
  } else {
    const double x = dx * (*edges)[0], y = dy * (*edges)[1], z = dz * (*edges)[2];
    step.length = std::sqrt(x * x + y * y + z * z);
  }
  const std::array<int, 3> d{dx, dy, dz};
  // Crossed voxels lie in the box spanned by the two ends, which are not counted.
  for (int cz = std::min(0, dz); cz <= std::max(0, dz); ++cz) {
    for (int cy = std::min(0, dy); cy <= std::max(0, dy); ++cy) {
      for (int cx = std::min(0, dx); cx <= std::max(0, dx); ++cx) {
        const std::array<int, 3> c{cx, cy, cz};
        if (c == std::array<int, 3>{0, 0, 0} || c == d) continue;
        if (!SegmentCrossesVoxel(d, c)) continue;
        if (step.crossedCount == MetricStep::kMaxCrossed) {
          throw std::logic_error("a step crosses more voxels than a MetricStep holds");
        }
        step.crossed[static_cast<std::size_t>(step.crossedCount++)] = c;
      }
    }
  }
  return step;
}

// The offsets of the box of half-sides `reach` that precede the centre in forward raster order
// and are no multiple of a shorter offset, by plane, row and column.
std::vector<MetricStep> MakeForwardSteps(const std::array<int, 3>& reach,
                                         const std::array<double, 3>* edges = nullptr) {
  std::vector<MetricStep> steps;
  for (int dz = -reach[2]; dz <= 0; ++dz) {
    for (int dy = -reach[1]; dy <= reach[1]; ++dy) {
      for (int dx = -reach[0]; dx <= reach[0]; ++dx) {
        const bool precedes = dz < 0 || (dz == 0 && (dy < 0 || (dy == 0 && dx < 0)));
        if (!precedes) continue;
        if (std::gcd(std::gcd(std::abs(dx), std::abs(dy)), std::abs(dz)) != 1) continue;
        steps.push_back(MakeStep(dx, dy, dz, edges));
      }
    }
  }
  return steps;
}

// The 26-neighbour half-mask keeps the order of the fast transforms' table.
std::vector<MetricStep> HalfMaskSteps() {
  constexpr int kOrder[13][3] = {{0, 0, -1},  {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1}, {1, -1, -1},
                                 {1, 0, -1},  {1, 1, -1},  {0, 1, -1},   {-1, 1, -1}, {-1, 0, 0},
                                 {-1, -1, 0}, {0, -1, 0},  {1, -1, 0}};
  std::vector<MetricStep> steps;
  for (const auto& o : kOrder)
    steps.push_back(MakeStep(o[0], o[1], o[2]));
  return steps;
}

}  // namespace

std::string_view MetricName(Metric metric) {
  return metric == Metric::k5x5x5 ? "5x5x5" : "3x3x3";
}

std::optional<Metric> MetricFromName(std::string_view name) {
  if (name == "3x3x3") return Metric::k3x3x3;
  if (name == "5x5x5") return Metric::k5x5x5;
  return std::nullopt;
}

std::span<const MetricStep> ForwardSteps(Metric metric) {
  static const std::vector<MetricStep> cube3 = HalfMaskSteps();
  static const std::vector<MetricStep> cube5 = MakeForwardSteps({2, 2, 2});
  return metric == Metric::k5x5x5 ? std::span<const MetricStep>(cube5)
                                  : std::span<const MetricStep>(cube3);
}

std::array<double, 3> EdgesInSmallest(const VoxelSize& voxel) {
  const double s = voxel.Smallest();
  return {voxel.x / s, voxel.y / s, voxel.z / s};
}

std::array<int, 3> MetricReach(const DistanceMetric& metric) {
  const int R = metric.neighbourhood == Metric::k5x5x5 ? 2 : 1;
  if (metric.voxel.Cubic()) return {R, R, R};
  const double L = metric.voxel.Largest();
  std::array<int, 3> reach{};
  const double edge[3] = {metric.voxel.x, metric.voxel.y, metric.voxel.z};
  for (int a = 0; a < 3; ++a)
    reach[a] =
        std::max(1, static_cast<int>(std::lround(std::min(R * L / edge[a], 1.0 * kMaxReach))));
  return reach;
}

int CrossedPlanes(const DistanceMetric& metric) {
  int planes = 1;
  for (const MetricStep& s : ForwardSteps(metric))
    for (int c = 0; c < s.crossedCount; ++c)
      planes = std::max(planes, 1 - s.crossed[static_cast<std::size_t>(c)][2]);
  return planes;
}

std::span<const MetricStep> ForwardSteps(const DistanceMetric& metric) {
  if (metric.voxel.Cubic()) return ForwardSteps(metric.neighbourhood);
  // One table per neighbourhood and ratio of edges, never freed: a run uses one or two, and the
  // spans handed out stay valid.
  using Key = std::tuple<Metric, double, double, double>;
  static std::mutex lock;
  static std::map<Key, std::unique_ptr<const std::vector<MetricStep>>> tables;
  const std::array<double, 3> edges = EdgesInSmallest(metric.voxel);
  const Key key{metric.neighbourhood, edges[0], edges[1], edges[2]};
  const std::lock_guard<std::mutex> hold(lock);
  auto& table = tables[key];
  if (!table)
    table = std::make_unique<const std::vector<MetricStep>>(
        MakeForwardSteps(MetricReach(metric), &edges));
  return *table;
}

}  // namespace tort
