// The axes measured face to face inside the loop: the same results for every number of workers,
// threads and radii in flight, each radius's axes before its end, and a closed axis measured no
// more. Several workers at once, so ThreadSanitizer runs it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "tools/sample_volume.h"
#include "tortuosity/erosion_loop.h"

namespace tort {
namespace {

struct Recorded : LoopObserver {
  std::vector<DirectionResult> directions;
  std::vector<std::string> order;
  void DirectionDone(const DirectionResult& d) override {
    directions.push_back(d);
    order.push_back(std::to_string(d.r) + AxisName(d.axis));
  }
  void RadiusDone(const RadiusResult& r) override { order.push_back(std::to_string(r.r)); }
};

struct Options {
  int workers, threads, radiiInFlight, points;
};

Recorded RunLoop(const Options& o) {
  PorousSampleOptions sample;
  sample.W = 30;
  sample.H = 26;
  sample.Z = 22;
  sample.seed = 12;
  sample.min_radius = 2;
  sample.max_radius = 5;
  F3DTModel<unsigned char> I;
  MakePorousSample(sample, I);
  // Erosion distances: the distance to the solid, truncated, as pre-processing gives them.
  F3DTModel<unsigned char> solid(I.W, I.H, I.Z);
  for (std::size_t v = 0; v < I.Size(); ++v)
    solid[v] = I[v] != 0 ? 0 : 255;
  F3DTModel<double> toSolid;
  DistanceRaster(solid, toSolid, kUntilConverged, "EuclideanApprox");
  F3DTModel<std::uint8_t> erosion(I.W, I.H, I.Z);
  int R = 0;
  for (std::size_t v = 0; v < I.Size(); ++v) {
    erosion[v] = static_cast<std::uint8_t>(std::trunc(toSolid[v]));
    R = std::max(R, int(erosion[v]));
  }
  FDTModel<int> Index;
  FDTModel<double> DistFromC;
  Resize(Index, o.points);
  Resize(DistFromC, o.points);
  for (int i = 0, v = 0; i < o.points; ++v) {
    if (I[std::size_t(v * 37) % I.Size()] == 0) continue;
    Index[i] = int(std::size_t(v * 37) % I.Size());
    DistFromC[i] = 1.0 + i;
    ++i;
  }
  DirectionFaces faces;
  faces.axes = {0, 1, 2};
  faces.planes[0] = I.W;
  faces.planes[1] = I.H;
  faces.planes[2] = I.Z;
  F3DTModel<unsigned char> noMask;
  const ErosionLoopInput in{I, erosion, noMask, false, R, Index, DistFromC, false, &faces};
  ErosionLoopOptions options;
  options.workers = o.workers;
  options.threads = o.threads;
  options.radiiInFlight = o.radiiInFlight;
  options.voxelsPerTransformThread = 1 << 10;  // several threads per transform on this volume
  Recorded recorded;
  ErosionLoop(in, recorded, options);
  return recorded;
}

TEST(DirectionsInTheLoop, SameResultsForEveryWorkerThreadAndRadiiInFlight) {
  const Recorded serial = RunLoop({1, 1, 0, 10});
  ASSERT_GE(serial.directions.size(), 9u);
  EXPECT_TRUE(serial.directions.front().Percolates());
  // The sweep outlasts an axis: it is reported closed before the end.
  EXPECT_TRUE(
      std::any_of(serial.directions.begin(), serial.directions.end(),
                  [](const DirectionResult& d) { return d.status == DirectionStatus::kClosed; }));
  for (const Options o : {Options{4, 4, 0, 10}, Options{3, 8, 4, 10}, Options{10, 15, 2, 10}}) {
    SCOPED_TRACE(std::to_string(o.workers) + " workers, " + std::to_string(o.threads));
    const Recorded other = RunLoop(o);
    EXPECT_EQ(other.order, serial.order);
    ASSERT_EQ(other.directions.size(), serial.directions.size());
    for (std::size_t k = 0; k < serial.directions.size(); ++k) {
      const DirectionResult& a = serial.directions[k];
      const DirectionResult& b = other.directions[k];
      EXPECT_EQ(a.status, b.status) << k;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.meanTortuosity),
                std::bit_cast<std::uint64_t>(b.meanTortuosity));
      EXPECT_EQ(a.outletReached, b.outletReached);
      EXPECT_EQ(a.profileReached, b.profileReached);
      ASSERT_EQ(a.profile.size(), b.profile.size());
      for (std::size_t p = 0; p < a.profile.size(); ++p)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.profile[p]),
                  std::bit_cast<std::uint64_t>(b.profile[p]));
    }
  }
}

// Fewer points than axes: the first point's task measures the axes it is given, all of them.
TEST(DirectionsInTheLoop, FewerPointsThanAxesStillMeasureEveryAxis) {
  const Recorded many = RunLoop({1, 1, 0, 10});
  const Recorded one = RunLoop({2, 2, 0, 1});
  ASSERT_GE(one.directions.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(one.directions[k].status, many.directions[k].status);
    EXPECT_EQ(one.directions[k].meanTortuosity, many.directions[k].meanTortuosity);
  }
}

}  // namespace
}  // namespace tort
