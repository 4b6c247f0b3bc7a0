// The step tables, computed once from the crossing rule.
#include "distance/metric.h"

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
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

MetricStep MakeStep(int dx, int dy, int dz) {
  MetricStep step;
  step.dx = dx, step.dy = dy, step.dz = dz;
  step.length = std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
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

// The offsets of the cube of half-side `reach` that precede the centre in forward raster order
// and are no multiple of a shorter offset, by plane, row and column.
std::vector<MetricStep> MakeForwardSteps(int reach) {
  std::vector<MetricStep> steps;
  for (int dz = -reach; dz <= 0; ++dz) {
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        const bool precedes = dz < 0 || (dz == 0 && (dy < 0 || (dy == 0 && dx < 0)));
        if (!precedes) continue;
        if (std::gcd(std::gcd(std::abs(dx), std::abs(dy)), std::abs(dz)) != 1) continue;
        steps.push_back(MakeStep(dx, dy, dz));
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
  static const std::vector<MetricStep> cube5 = MakeForwardSteps(2);
  return metric == Metric::k5x5x5 ? std::span<const MetricStep>(cube5)
                                  : std::span<const MetricStep>(cube3);
}

}  // namespace tort
