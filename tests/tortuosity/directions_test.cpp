// The face-to-face measurement of one axis on volumes in memory: the faces are the input's, the
// profile is read plane by plane, and the thread count changes nothing.
#include "tortuosity/directions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "distance/geodesic.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

F3DTModel<unsigned char> Porous(int W, int H, int Z, std::uint32_t seed) {
  return PorousSample(W, H, Z, seed, 2, 4);
}

DirectionFaces WholeBox(const F3DTModel<unsigned char>& v) {
  DirectionFaces faces;
  faces.axes = {0, 1, 2};
  faces.planes[0] = v.W;
  faces.planes[1] = v.H;
  faces.planes[2] = v.Z;
  return faces;
}

TEST(ParseDirections, NamesAxesInIncreasingOrderOnce) {
  struct Case {
    const char* text;
    std::vector<int> axes;
  };
  const Case cases[] = {{"", {}}, {"x", {0}}, {"zx", {0, 2}}, {"yyz", {1, 2}}, {"xyz", {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto axes = ParseDirections(c.text);
    ASSERT_TRUE(axes.has_value());
    EXPECT_EQ(*axes, c.axes);
  }
  for (const char* bad : {"X", "xw", "x y", "1"})
    EXPECT_FALSE(ParseDirections(bad).has_value()) << bad;
}

// Coordinates of every voxel, for the plain reading of a map below.
struct Voxel {
  int c[3];
};

// The plain oracle: the transform from a start volume built voxel by voxel in the input's
// coordinates, and each plane's mean of distance / k summed in its own loop.
void ExpectProfileOfPlainReading(const F3DTModel<unsigned char>& box, const DirectionFaces& faces,
                                 int axis, const DirectionResult& got) {
  const int dims[3] = {box.W, box.H, box.Z};
  F3DTModel<unsigned char> start(box.W, box.H, box.Z);
  std::vector<Voxel> voxels;
  for (int z = 0; z < box.Z; ++z)
    for (int y = 0; y < box.H; ++y)
      for (int x = 0; x < box.W; ++x) {
        const Voxel v{{x, y, z}};
        const std::int64_t i = (std::int64_t(z) * box.H + y) * box.W + x;
        start.Data[i] = box.Data[i] != 0 && v.c[axis] + faces.offset[axis] == 0 ? 255 : 0;
        voxels.push_back(v);
      }
  F3DTModel<double> dist;
  GeodesicDistanceRaster(box, start, dist, kUntilConverged, "Euclidean");
  const int N = faces.planes[axis];
  ASSERT_EQ(got.profile.size(), std::size_t(N - 1));
  for (int k = 1; k < N; ++k) {
    SCOPED_TRACE(k);
    const int b = k - faces.offset[axis];
    double sum = 0.0;
    std::int64_t count = 0;
    if (b >= 0 && b < dims[axis]) {
      for (std::size_t i = 0; i < voxels.size(); ++i) {
        if (voxels[i].c[axis] != b || box.Data[i] == 0 || dist.Data[i] == 0.0) continue;
        sum += dist.Data[i] / k;
        ++count;
      }
    }
    EXPECT_EQ(got.profileReached[std::size_t(k - 1)], count);
    EXPECT_NEAR(got.profile[std::size_t(k - 1)], count > 0 ? sum / double(count) : 0.0, 1e-12);
  }
}

TEST(MeasureDirection, ProfileIsThePlainReadingOfTheTransformOnEveryAxis) {
  const F3DTModel<unsigned char> v = Porous(18, 15, 12, 7);
  const DirectionFaces faces = WholeBox(v);
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE(axis);
    const DirectionResult d = MeasureDirection(v, faces, axis, 0, kUntilConverged, 1);
    ASSERT_EQ(d.status, DirectionStatus::kPercolates);
    ExpectProfileOfPlainReading(v, faces, axis, d);
    EXPECT_DOUBLE_EQ(d.meanTortuosity, d.profile.back());
    EXPECT_GE(d.meanTortuosity, d.minTortuosity);
    EXPECT_GE(d.minTortuosity, 1.0);
    EXPECT_GT(d.outletReached, 0);
    EXPECT_EQ(d.reachedFraction, double(d.outletReached) / double(d.outletVoxels));
  }
}

// The box of a phase is a crop of the input: its planes count from the input's faces.
TEST(MeasureDirection, FacesAreTheInputsNotTheCropBoxs) {
  const F3DTModel<unsigned char> box = Porous(12, 11, 10, 3);
  struct Case {
    int planes, offset;
    DirectionStatus status;
  };
  // Along x: the box as the whole input; shifted by 2 (the input's face x = 0 holds no phase);
  // one plane wider than the box (the input's last plane is past the box).
  const Case cases[] = {{12, 0, DirectionStatus::kPercolates},
                        {14, 2, DirectionStatus::kNoInlet},
                        {13, 0, DirectionStatus::kNoOutlet}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset * 100 + c.planes);
    DirectionFaces faces = WholeBox(box);
    faces.planes[0] = c.planes;
    faces.offset[0] = c.offset;
    const DirectionResult d = MeasureDirection(box, faces, 0, 0, kUntilConverged, 1);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.planes, c.planes);
    if (c.status == DirectionStatus::kNoInlet) {
      EXPECT_EQ(d.inletVoxels, 0);
      EXPECT_TRUE(d.profile.empty());  // no transform ran
      continue;
    }
    // Without an outlet the profile still says how far the phase is reached.
    ExpectProfileOfPlainReading(box, faces, 0, d);
    EXPECT_EQ(d.outletVoxels > 0, c.status == DirectionStatus::kPercolates);
  }
}

TEST(MeasureDirection, SameBitsForEveryThreadCount) {
  const F3DTModel<unsigned char> v = Porous(40, 36, 32, 11);
  const DirectionFaces faces = WholeBox(v);
  for (int axis = 0; axis < 3; ++axis) {
    const DirectionResult one = MeasureDirection(v, faces, axis, 0, 10, 1);
    for (const int threads : {2, 5}) {
      const DirectionResult many = MeasureDirection(v, faces, axis, 0, 10, threads);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one.meanTortuosity),
                std::bit_cast<std::uint64_t>(many.meanTortuosity));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one.minTortuosity),
                std::bit_cast<std::uint64_t>(many.minTortuosity));
      EXPECT_EQ(one.profileReached, many.profileReached);
      ASSERT_EQ(one.profile.size(), many.profile.size());
      for (std::size_t k = 0; k < one.profile.size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(one.profile[k]),
                  std::bit_cast<std::uint64_t>(many.profile[k]));
    }
  }
}

// The kept volumes of one transform carry nothing over to the next: another axis, another phase.
TEST(MeasureDirection, KeptVolumesGiveWhatFreshOnesGive) {
  const F3DTModel<unsigned char> a = Porous(20, 18, 16, 5);
  const F3DTModel<unsigned char> b = Porous(20, 18, 16, 6);
  DirectionScratch scratch;
  for (const F3DTModel<unsigned char>* v : {&a, &b, &a}) {
    for (const int axis : {2, 0, 1}) {
      const DirectionResult kept = MeasureDirection(*v, WholeBox(*v), axis, 0, 10, 1, scratch);
      const DirectionResult fresh = MeasureDirection(*v, WholeBox(*v), axis, 0, 10, 1);
      EXPECT_EQ(kept.status, fresh.status);
      EXPECT_EQ(kept.profileReached, fresh.profileReached);
      EXPECT_EQ(kept.profile, fresh.profile);
      EXPECT_EQ(kept.minTortuosity, fresh.minTortuosity);
    }
  }
  EXPECT_EQ(std::count(scratch.start.Data, scratch.start.Data + scratch.start.Size(), 0),
            std::ptrdiff_t(scratch.start.Size()));
}

// Two pores, one touching x = 0 and one touching the last plane: both faces have phase but no
// path joins them.
TEST(MeasureDirection, SeparatePoresAreBlockedWithNothingReachedAtTheOutlet) {
  F3DTModel<unsigned char> v(10, 3, 3);
  for (std::size_t i = 0; i < v.Size(); ++i) {
    const int x = int(i % 10);
    v.Data[i] = x != 5 ? 255 : 0;
  }
  const DirectionResult d = MeasureDirection(v, WholeBox(v), 0, 4, 10, 1);
  EXPECT_EQ(d.status, DirectionStatus::kBlocked);
  EXPECT_EQ(d.r, 4);
  EXPECT_EQ(d.inletVoxels, 9);
  EXPECT_EQ(d.outletVoxels, 9);
  EXPECT_EQ(d.outletReached, 0);
  EXPECT_EQ(d.reachedFraction, 0.0);
  EXPECT_EQ(d.meanTortuosity, 0.0);
  // Planes 1 .. 4 are reached straight across, nothing beyond the wall.
  for (int k = 1; k < 9; ++k)
    EXPECT_EQ(d.profileReached[std::size_t(k - 1)], k < 5 ? 9 : 0) << k;
}

}  // namespace
}  // namespace tort
