// Pre-processing: erosion distances, largest radius, bounding box, crop and sampling image.
#include "measurement/preprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "distance/chamfer.h"
#include "distance/volume_passes.h"
#include "measurement/measure.h"
#include "tests/app/run_fixture.h"

namespace tort {
namespace {

using testing::VolumeFromText;

InputVolumes Binary(const std::vector<std::string>& rows) {
  InputVolumes v;
  v.I = VolumeFromText(rows);
  EXPECT_EQ(TestInputVolume(v, false, false), std::nullopt);
  return v;
}

TEST(LargestApproxRadius, CeilingOfTheLargestDistance) {
  const struct {
    std::vector<int> units;
    int R;
  } cases[] = {
      {{0, 0, 0}, 0}, {{0, 29, 41}, 2},          // 1.41 -> 2
      {{70, 29}, 3},                             // 2.41 -> 3
      {{87, 0}, 3},                              // exactly 3.0
      {{88}, 4},      {{kUnreachedInt, 29}, 1},  // a leftover marker counts as 0
  };
  for (const auto& c : cases) {
    F3DTModel<int> u(int(c.units.size()), 1, 1);
    for (std::size_t i = 0; i < c.units.size(); ++i)
      u[i] = c.units[i];
    EXPECT_EQ(LargestApproxRadius(u, 1), c.R);
  }
}

TEST(Preprocess, PhaseFillingTheVolume) {
  InputVolumes v = Binary({"1212", "2121"});  // two non-zero intensities: all phase
  CroppedVolumes c;
  UseVolumeAsSecond(v);
  Preprocess(v, c);
  EXPECT_EQ(c.R, 0);
  EXPECT_EQ(c.I.W, 4);
  EXPECT_EQ(c.I.H, 2);
  EXPECT_EQ(c.I.Z, 1);
  for (std::size_t i = 0; i < c.erosionDistance.Size(); ++i)
    EXPECT_EQ(c.erosionDistance[i], 0.0);
}

TEST(Preprocess, SingleVoxelPhase) {
  InputVolumes v = Binary({".....", "..#..", "....."});
  CroppedVolumes c;
  UseVolumeAsSecond(v);
  Preprocess(v, c);
  EXPECT_EQ(c.R, 1);
  EXPECT_EQ(c.I.Size(), 1u);
  EXPECT_EQ(c.I[0], 255);
  EXPECT_EQ(c.erosionDistance[0], 1.0);
  // The only phase voxel is the centre of mass itself, so the sampling image loses it.
  EXPECT_EQ(c.samplingImage[0], 0);
  EXPECT_EQ(c.cx, 0.0);
  EXPECT_EQ(c.cy, 0.0);
}

TEST(Preprocess, CropsAndClearsNearTheCentreOfMass) {
  // Box x 1..7, y 1..1; the centre of mass is x = 4: voxels 2..6 lie within 2.0 of it.
  InputVolumes v = Binary({".........", ".#######.", "........."});
  CroppedVolumes c;
  UseVolumeAsSecond(v);
  Preprocess(v, c);
  ASSERT_EQ(c.I.W, 7);
  ASSERT_EQ(c.I.H, 1);
  EXPECT_EQ(c.cx, 3.0);
  EXPECT_EQ(c.cy, 0.0);
  const int sampling[7] = {255, 0, 0, 0, 0, 0, 255};
  for (int x = 0; x < 7; ++x) {
    EXPECT_EQ(c.I[x], 255);
    EXPECT_EQ(c.samplingImage[x], sampling[x]) << x;
    EXPECT_EQ(c.erosionDistance[x], 1.0);  // a one-voxel line: every voxel touches the outside
  }
}

TEST(Preprocess, HollowShellKeepsEverySamplingVoxel) {
  InputVolumes v =
      Binary({"#######", "#.....#", "#.....#", "#.....#", "#.....#", "#.....#", "#######"});
  CroppedVolumes c;
  UseVolumeAsSecond(v);
  Preprocess(v, c);
  for (std::size_t i = 0; i < c.I.Size(); ++i)
    EXPECT_EQ(c.samplingImage[i], c.I[i]);
}

TEST(Preprocess, ErosionDistancesAreTruncatedUnits) {
  // A 5 x 5 x 5 phase block in a 7 x 7 x 7 volume: depth 1 at the faces, 3 at the centre.
  InputVolumes v;
  v.I = F3DTModel<unsigned char>(7, 7, 7);
  std::memset(v.I.Data, 0, v.I.Size());
  for (int z = 1; z <= 5; ++z)
    for (int y = 1; y <= 5; ++y)
      for (int x = 1; x <= 5; ++x)
        v.I(z, y, x) = 1;
  ASSERT_EQ(TestInputVolume(v, false, false), std::nullopt);
  CroppedVolumes c;
  UseVolumeAsSecond(v);
  Preprocess(v, c);
  EXPECT_EQ(c.R, 3);
  EXPECT_EQ(c.I.W, 5);
  EXPECT_EQ(c.erosionDistance(0, 0, 0), 1.0);
  EXPECT_EQ(c.erosionDistance(1, 1, 1), 2.0);
  EXPECT_EQ(c.erosionDistance(2, 2, 2), 3.0);
  EXPECT_EQ(c.erosionDistance(2, 2, 1), 2.0);
}

// A row of L phase voxels after one solid voxel at x = 0, pre-processed; false when the volume is
// refused.
bool PreprocessedRow(int L, const VoxelSize& size, CroppedVolumes& c) {
  InputVolumes v;
  v.I = F3DTModel<unsigned char>(L + 1, 1, 1);
  std::memset(v.I.Data, 1, v.I.Size());
  v.I[0] = 0;
  if (TestInputVolume(v, false, false) != std::nullopt) return false;
  UseVolumeAsSecond(v);
  Preprocess(v, c, 1, size);
  return true;
}

// Which width holds the erosion distances, from the largest radius: a row of phase voxels
// beside one solid voxel at x = 0 has distances 1 .. L (the grid's edge is no solid), so R = L.
TEST(Preprocess, ErosionDistancesTakeTwoBytesFromRadius255) {
  for (const int L : {254, 255, 600}) {
    SCOPED_TRACE(L);
    CroppedVolumes c;
    ASSERT_TRUE(PreprocessedRow(L, {}, c));
    EXPECT_EQ(c.R, L);
    ASSERT_EQ(c.I.W, L);
    const bool wide = L >= 255;
    EXPECT_EQ(ErosionDistancesOf(c).Bytes(), std::int64_t(L) * (wide ? 2 : 1));
    EXPECT_EQ(c.erosionDistance.Size(), wide ? 1u : std::size_t(L));
    EXPECT_EQ(c.wideErosionDistance.Size(), wide ? std::size_t(L) : 1u);
    for (int x = 0; x < L; ++x) {
      const int d = wide ? int(c.wideErosionDistance[x]) : int(c.erosionDistance[x]);
      ASSERT_EQ(d, x + 1) << x;
    }
  }
}

// The largest radius counts in the smallest edge: a line of edges 2 long (the others 1) reaches
// radius 255 at 128 voxels.
TEST(Preprocess, EuclideanErosionDistancesTakeTheirWidthFromTheRadiusInTheSmallestEdge) {
  for (const int L : {127, 128}) {
    SCOPED_TRACE(L);
    CroppedVolumes c;
    ASSERT_TRUE(PreprocessedRow(L, VoxelSize{2, 1, 1}, c));
    EXPECT_EQ(c.R, 2 * L);
    const bool wide = 2 * L >= 255;
    EXPECT_EQ(ErosionDistancesOf(c).Bytes(), std::int64_t(L) * (wide ? 2 : 1));
    for (int x = 0; x < L; ++x) {
      const int d = wide ? int(c.wideErosionDistance[x]) : int(c.erosionDistance[x]);
      ASSERT_EQ(d, 2 * (x + 1)) << x;
    }
  }
}

TEST(Preprocess, SkeletonBoxDropsPhaseOutsideIt) {
  InputVolumes v;
  v.I = VolumeFromText({"#....", ".....", "....#"});
  ASSERT_EQ(TestInputVolume(v, true, false), std::nullopt);
  v.second = VolumeFromText({".....", ".###.", "....."});
  ASSERT_EQ(TestSecondVolume(v, true, false), std::nullopt);
  CroppedVolumes c;
  Preprocess(v, c);
  EXPECT_EQ(c.I.W, 3);
  EXPECT_EQ(c.I.H, 1);
  for (int x = 0; x < 3; ++x)
    EXPECT_EQ(c.I[x], 0);  // I's two voxels lie outside the box
  // The centre of mass was taken before the crop, from I: (2, 1) -> (1, 0) in the box.
  EXPECT_EQ(c.cx, 1.0);
  EXPECT_EQ(c.cy, 0.0);
}

// The largest radius from the largest distance: ceil(v / 29.0) wherever it could differ, just
// below, at and above every multiple of 29, up to the largest distance an int holds.
TEST(LargestApproxRadius, FromTheLargestDistanceAlone) {
  F3DTModel<int> units(3, 1, 1);
  for (std::int64_t k = 1; k * 29 < kUnreachedInt; k += 9973) {
    for (const std::int64_t v : {29 * k - 1, 29 * k, 29 * k + 28}) {
      if (v >= kUnreachedInt) continue;
      units[0] = 0;
      units[1] = int(v);
      units[2] = kUnreachedInt;  // a leftover marker counts as 0
      EXPECT_EQ(LargestApproxRadius(units, 2), int(std::ceil(double(v) / 29.0))) << v;
    }
  }
}

// The erosion distances against the plain rule: trunc(v / 29.0) of the "294150" transform of
// the solid, over the box of the phase.
TEST(Preprocess, ErosionDistancesAreTheTruncatedUnitsOfTheTransform) {
  InputVolumes v;
  v.I = testing::PorousFixture(21, 18, 15, 4);
  ASSERT_EQ(TestInputVolume(v, false, false), std::nullopt);
  F3DTModel<unsigned char> solid(v.I.W, v.I.H, v.I.Z);
  for (std::size_t i = 0; i < solid.Size(); ++i)
    solid[i] = v.I[i] == 0 ? 255 : 0;
  F3DTModel<int> units;
  DistanceRaster(solid, units, 10, "294150");
  const VoxelBox box = NonZeroBox(v.I, 1);
  UseVolumeAsSecond(v);
  CroppedVolumes c;
  Preprocess(v, c, 3);
  ASSERT_EQ(c.erosionDistance.W, box.x1 - box.x0 + 1);
  for (int z = 0; z <= box.z1 - box.z0; ++z)
    for (int y = 0; y <= box.y1 - box.y0; ++y)
      for (int x = 0; x <= box.x1 - box.x0; ++x) {
        const int u = units(z + box.z0, y + box.y0, x + box.x0);
        const double real = (u == 0 || u == kUnreachedInt) ? 0.0 : double(u) / 29.0;
        ASSERT_EQ(int(c.erosionDistance(z, y, x)), int(std::trunc(real)))
            << x << ' ' << y << ' ' << z;
      }
}

// The weights of the M-scalar: physical distances in the smallest edge, the voxel distance for
// cubic voxels of any size (to the bit).
TEST(DistancesFromCentre, PhysicalLengthsCountedInTheSmallestEdge) {
  FDTModel<int> Index(2);
  // A 4 x 3 box: index = (z * 3 + y) * 4 + x.
  Index[0] = 4 * 3 + 2 * 4 + 3;  // (3, 2, 1)
  Index[1] = 5;                  // (1, 1, 0)
  const double cx = 0.5, cy = 1.0, cz = 0.25;
  const struct {
    VoxelSize voxel;
    double ex, ey, ez;  // each edge over the smallest
  } cases[] = {
      {{1, 1, 1}, 1, 1, 1},   {{2.5, 2.5, 2.5}, 1, 1, 1}, {{1, 1, 3}, 1, 1, 3},
      {{0.5, 1, 2}, 1, 2, 4}, {{2, 2, 0.5}, 4, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.voxel.x << " x " << c.voxel.y << " x " << c.voxel.z);
    FDTModel<double> D;
    DistancesFromCentre(Index, 4, 3, cx, cy, cz, c.voxel, D);
    ASSERT_EQ(D.Size(), 2u);
    const double at[2][3] = {{3, 2, 1}, {1, 1, 0}};
    for (int i = 0; i < 2; ++i) {
      const double dx = (at[i][0] - cx) * c.ex, dy = (at[i][1] - cy) * c.ey,
                   dz = (at[i][2] - cz) * c.ez;
      EXPECT_DOUBLE_EQ(D[i], std::sqrt(dx * dx + dy * dy + dz * dz)) << i;
    }
    if (c.voxel.Cubic()) {
      EXPECT_EQ(D[0], std::sqrt(2.5 * 2.5 + 1.0 + 0.75 * 0.75));
    }
  }
}

TEST(InputCoordinates, LinearIndicesBecomeInputCoordinates) {
  FDTModel<int> Index(3);
  FDTModel<double> DistFromC(3);
  // A 4 x 3 box: index = (z * 3 + y) * 4 + x.
  Index[0] = 0;
  Index[1] = 4 * 3 + 2 * 4 + 3;  // (3, 2, 1)
  Index[2] = 5;                  // (1, 1, 0)
  for (int i = 0; i < 3; ++i)
    DistFromC[i] = 0.5 * i;
  const std::vector<StartingPoint> p = InputCoordinates(Index, DistFromC, 4, 3, 10, 20, 30);
  ASSERT_EQ(p.size(), 3u);
  const std::int64_t expected[3][3] = {{10, 20, 30}, {13, 22, 31}, {11, 21, 30}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].x, expected[i][0]);
    EXPECT_EQ(p[i].y, expected[i][1]);
    EXPECT_EQ(p[i].z, expected[i][2]);
    EXPECT_EQ(p[i].distanceFromCentre, 0.5 * i);
  }
}

}  // namespace
}  // namespace tort
