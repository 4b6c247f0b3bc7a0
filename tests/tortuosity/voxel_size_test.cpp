// Exact shapes with non-cubic voxels: channels along a step of the metric's table have its
// physical length per step in every map (dense, compact, unobstructed) and their axis
// tortuosity is the length over the physical distance between the faces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/metric.h"
#include "tests/distance/metric_reference.h"
#include "tortuosity/directions.h"

namespace tort {
namespace {

using Voxel = std::array<int, 3>;

// A channel of `count` steps `d` from the box's corner: the voxels the steps stand on, the
// voxels their segments cross, and nothing else; the box is the channel's bounding box.
struct Channel {
  F3DTModel<unsigned char> domain;
  std::int64_t start = 0, end = 0;
};

Channel MakeChannel(const Voxel& d, int count) {
  Voxel origin{}, size{};
  for (int a = 0; a < 3; ++a) {
    origin[a] = d[a] < 0 ? -d[a] * count : 0;
    size[a] = std::abs(d[a]) * count + 1;
  }
  Channel c;
  Resize(c.domain, size[0], size[1], size[2]);
  std::fill_n(c.domain.Data, c.domain.Size(), static_cast<unsigned char>(0));
  auto index = [&](const Voxel& v) {
    return v[0] + std::int64_t(size[0]) * (v[1] + std::int64_t(size[1]) * v[2]);
  };
  const std::vector<Voxel> crossed = reference::CrossedBySegment(d);
  for (int k = 0; k <= count; ++k) {
    const Voxel at{origin[0] + k * d[0], origin[1] + k * d[1], origin[2] + k * d[2]};
    c.domain.Data[index(at)] = 255;
    if (k == count) break;
    for (const Voxel& v : crossed)
      c.domain.Data[index({at[0] + v[0], at[1] + v[1], at[2] + v[2]})] = 255;
  }
  c.start = index(origin);
  c.end = index({origin[0] + count * d[0], origin[1] + count * d[1], origin[2] + count * d[2]});
  return c;
}

struct Case {
  Metric metric;
  VoxelSize voxel;
  Voxel step;
  int count;
  double length;      // of one step, in the smallest edge
  int axis;           // the axis the channel runs along, face to face
  double tortuosity;  // along that axis
};

// Straight channels along each axis (their edge per step, tortuosity 1), and diagonals that are
// 45 degrees in physical space though not in voxels, and one steeper.
const Case kCases[] = {
    {Metric::k3x3x3, {1, 1, 0.5}, {1, 0, 0}, 6, 2.0, 0, 1.0},
    {Metric::k3x3x3, {1, 1, 0.5}, {0, 1, 0}, 6, 2.0, 1, 1.0},
    {Metric::k3x3x3, {1, 1, 0.5}, {0, 0, 1}, 6, 1.0, 2, 1.0},
    {Metric::k5x5x5, {0.7, 1, 1.3}, {1, 0, 0}, 7, 1.0, 0, 1.0},
    {Metric::k5x5x5, {0.7, 1, 1.3}, {0, 1, 0}, 7, 1.0 / 0.7, 1, 1.0},
    {Metric::k5x5x5, {0.7, 1, 1.3}, {0, 0, 1}, 7, 1.3 / 0.7, 2, 1.0},
    {Metric::k3x3x3, {1, 1, 0.5}, {1, 0, 2}, 5, 2 * std::sqrt(2.0), 2, std::sqrt(2.0)},
    {Metric::k5x5x5, {1, 1, 0.5}, {1, 0, 2}, 5, 2 * std::sqrt(2.0), 2, std::sqrt(2.0)},
    {Metric::k5x5x5, {1, 1, 0.5}, {-1, 1, 4}, 4, 2 * std::sqrt(6.0), 2, std::sqrt(6.0) / 2},
    {Metric::k3x3x3, {1, 2, 1}, {2, 1, 0}, 5, 2 * std::sqrt(2.0), 0, std::sqrt(2.0)},
    {Metric::k5x5x5, {1, 1, 3}, {3, 0, 1}, 4, 3 * std::sqrt(2.0), 0, std::sqrt(2.0)},
    {Metric::k5x5x5, {2.5, 2.5, 2.5}, {2, 1, 0}, 4, std::sqrt(5.0), 0, std::sqrt(5.0) / 2}};

TEST(AnisotropicShapes, ChannelsHaveTheirPhysicalLengthInEveryMap) {
  for (const Case& c : kCases) {
    const DistanceMetric metric(c.metric, c.voxel);
    SCOPED_TRACE(std::string(MetricName(c.metric)) + " voxel " + std::to_string(c.voxel.x) + " " +
                 std::to_string(c.voxel.y) + " " + std::to_string(c.voxel.z) + " step " +
                 std::to_string(c.step[0]) + std::to_string(c.step[1]) + std::to_string(c.step[2]));
    const Channel ch = MakeChannel(c.step, c.count);
    const double exact = c.count * c.length;
    F3DTModel<double> geodesic, open;
    ASSERT_TRUE(GeodesicDistanceRaster(ch.domain, ch.start, geodesic, kUntilConverged, "Euclidean",
                                       2, metric)
                    .converged);
    EXPECT_NEAR(geodesic[ch.end], exact, 1e-12);
    DistanceRaster(ch.domain.W, ch.domain.H, ch.domain.Z, ch.start, open, kUntilConverged,
                   "Euclidean", 1, metric);
    EXPECT_NEAR(open[ch.end], exact, 1e-12);
    PhaseRuns runs;
    MakePhaseRuns(ch.domain, runs);
    FDTModel<double> compact;
    GeodesicDistanceRaster(runs, ch.start, compact, kUntilConverged, "Euclidean", 3, metric);
    EXPECT_EQ(compact[CompactElement(runs, ch.end)], geodesic[ch.end]);
    // Face to face along the channel: its one inlet voxel and its one outlet voxel.
    DirectionFaces faces;
    faces.axes = {c.axis};
    faces.planes[0] = ch.domain.W;
    faces.planes[1] = ch.domain.H;
    faces.planes[2] = ch.domain.Z;
    const DirectionResult d =
        MeasureDirection(ch.domain, faces, c.axis, 0, kUntilConverged, 2, metric);
    ASSERT_EQ(d.status, DirectionStatus::kPercolates);
    EXPECT_EQ(d.outletVoxels, 1);
    EXPECT_NEAR(d.meanTortuosity, c.tortuosity, 1e-12);
    EXPECT_NEAR(d.minTortuosity, c.tortuosity, 1e-12);
  }
}

// Lengths are counted in the smallest edge: cubic voxels of any size give the unit maps bit for
// bit, the 26-neighbour weight sets included.
TEST(AnisotropicShapes, CubicVoxelsOfAnySizeGiveTheUnitMaps) {
  const Channel ch = MakeChannel({2, 1, 1}, 5);
  for (Metric m : {Metric::k3x3x3, Metric::k5x5x5}) {
    for (double size : {2.5, 0.3, 1e-6}) {
      F3DTModel<double> unit, sized;
      const std::string choice = m == Metric::k3x3x3 ? "EuclideanApprox" : "Euclidean";
      const int count = GeodesicDistanceRaster(ch.domain, ch.start, unit, 3, choice, 1, m);
      EXPECT_EQ(GeodesicDistanceRaster(ch.domain, ch.start, sized, 3, choice, 1,
                                       DistanceMetric(m, {size, size, size})),
                count);
      EXPECT_EQ(std::vector<double>(unit.Data, unit.Data + unit.Size()),
                std::vector<double>(sized.Data, sized.Data + sized.Size()))
          << MetricName(m) << ' ' << size;
    }
  }
}

}  // namespace
}  // namespace tort
