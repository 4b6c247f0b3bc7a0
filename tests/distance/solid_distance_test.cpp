// The separable distance transform with edge lengths against the plain rule it stands for: the
// least squared length over every solid voxel, bit for bit, on random volumes and for every
// thread count; and the whole numbers read from the squares.
#include "distance/solid_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "distance/volume_passes.h"

namespace tort {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The plain rule: every voxel against every solid voxel.
std::vector<double> PlainSquaredDistances(const F3DTModel<unsigned char>& solid,
                                          const VoxelSize& size) {
  const EdgeSquares e = EdgeSquaresOf(size);
  const int W = solid.W, H = solid.H, Z = solid.Z;
  std::vector<double> out(solid.Size(), kInfinity);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double& nearest = out[std::size_t((std::int64_t(z) * H + y) * W + x)];
        for (int k = 0; k < Z; ++k)
          for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i)
              if (solid.Data[(std::int64_t(k) * H + j) * W + i] != 0)
                nearest = std::min(nearest, SquaredLength(e, x - i, y - j, z - k));
      }
  return out;
}

// Solid at a random fill (a few voxels to nearly all), or none at all.
F3DTModel<unsigned char> RandomSolid(std::mt19937& rng, int W, int H, int Z) {
  F3DTModel<unsigned char> v(W, H, Z);
  const unsigned kind = rng() % 5;
  const unsigned fill = kind == 0 ? 0 : kind == 1 ? 1 + rng() % 3 : rng() % 100;
  for (std::size_t k = 0; k < v.Size(); ++k)
    v.Data[k] = rng() % 100 < fill ? 255 : 0;
  return v;
}

TEST(SquaredSolidDistances, EqualThePlainRuleOnRandomVolumes) {
  // Cubic, one edge halved or doubled, and edges that are no binary fractions.
  const VoxelSize sizes[] = {{1, 1, 1},     {1, 0.5, 1},     {1, 1, 2},    {2.5, 2.5, 1},
                             {0.7, 1.3, 1}, {0.3, 0.3, 0.9}, {3, 1.1, 0.4}};
  std::mt19937 rng(20270104);
  for (int trial = 0; trial < 150; ++trial) {
    const int W = 1 + int(rng() % 13), H = 1 + int(rng() % 11), Z = 1 + int(rng() % 9);
    const F3DTModel<unsigned char> solid = RandomSolid(rng, W, H, Z);
    const VoxelSize& size = sizes[std::size_t(trial) % std::size(sizes)];
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << W << " x " << H << " x " << Z
                                    << ", voxel " << size.x << " x " << size.y << " x " << size.z);
    const std::vector<double> plain = PlainSquaredDistances(solid, size);
    for (const int threads : {1, 2, 3, 7}) {
      F3DTModel<double> fast;
      // Parts of one voxel: as many parts as the threads, whatever the size.
      SquaredSolidDistances(solid, size, fast, threads, 1);
      ASSERT_EQ(fast.Size(), plain.size());
      for (std::size_t k = 0; k < plain.size(); ++k)
        ASSERT_EQ(fast.Data[k], plain[k]) << "voxel " << k << ", " << threads << " threads";
    }
  }
}

TEST(SquaredSolidDistances, WholeNumbersAreExactAroundEverySquare) {
  for (std::int64_t k = 0; k < 3000; ++k) {
    const double square = double(k * k);
    EXPECT_EQ(WholeDistanceBelow(square), k);
    EXPECT_EQ(WholeDistanceAbove(square), k);
    EXPECT_EQ(WholeDistanceBelow(std::nextafter(square, 0.0)), k == 0 ? 0 : k - 1);
    EXPECT_EQ(WholeDistanceAbove(std::nextafter(square, kInfinity)), k + 1);
  }
  // No solid: never eroded, and no radius.
  EXPECT_EQ(WholeDistanceBelow(kInfinity), 0);
  EXPECT_EQ(WholeDistanceAbove(kInfinity), 0);
  // The widest erosion distances hold 65535, and the largest radius leaves them one above it.
  EXPECT_EQ(WholeDistanceBelow(1e12), 65535);
  EXPECT_EQ(WholeDistanceAbove(1e12), 65534);
}

TEST(SquaredSolidDistances, TheRadiusAndTheCropTakeTheirRootsFromTheSquares) {
  // One solid voxel at the corner of a 9 x 4 x 3 box of voxels 1 x 0.5 x 2 (squares 4, 1, 16 in
  // units of the smallest edge).
  F3DTModel<unsigned char> solid(9, 4, 3);
  std::fill_n(solid.Data, solid.Size(), 0);
  solid.Data[0] = 255;
  F3DTModel<double> squared;
  SquaredSolidDistances(solid, VoxelSize{1, 0.5, 2}, squared, 2, 1);
  // The far corner (8, 3, 2): 64 * 4 + 9 + 4 * 16 = 329, between 18^2 and 19^2.
  EXPECT_EQ(squared.Data[squared.Size() - 1], 329.0);
  for (const int threads : {1, 3}) {
    EXPECT_EQ(LargestEuclideanRadius(squared, threads), 19);
    F3DTModel<std::uint8_t> crop;
    CropWholeDistances(squared, VoxelBox{1, 1, 1, 8, 3, 2}, crop, threads);
    ASSERT_EQ(crop.Size(), std::size_t(8 * 3 * 2));
    // (1, 1, 1): 4 + 1 + 16 = 21, truncated to 4.
    EXPECT_EQ(crop.Data[0], 4);
    EXPECT_EQ(crop.Data[crop.Size() - 1], 18);
  }
}

}  // namespace
}  // namespace tort
