// Centre of mass and complement of binary volumes.
#include <gtest/gtest.h>

#include <vector>

#include "sampling/sampling.h"
#include "tests/sampling/reference_sampling.h"
#include "tests/sampling/volumes.h"

namespace tort {
namespace {

using testing::RandomVolume;
using testing::VolumeWith;

TEST(CenterOfMass, MeanPositionOfThePhase) {
  // The linear index is x + W * (y + H * z), so x = 3, y = 1, z = 2 in 5 x 4 x 3 is 3 + 5 * 9 =
  // 48. Each coordinate is the plain mean over the phase voxels, whatever their value: the column
  // gives (1 + 2 + 5) / 3 = 8/3. An empty phase gives zeros and still returns true.
  const struct {
    const char* name;
    int W, H, Z;
    std::vector<int> phase;  // linear indices
    unsigned char value;
    double x, y, z;
  } cases[] = {
      {"two voxels on the x axis", 4, 3, 2, {0, 2}, 255, 1.0, 0.0, 0.0},
      // (x=3, y=1, z=2) in 5 x 4 x 3: a swap of axes or strides shows at once.
      {"one voxel off every axis", 5, 4, 3, {3 + 5 * (1 + 4 * 2)}, 255, 3.0, 1.0, 2.0},
      {"any non-zero value is phase", 5, 4, 3, {0, 3 + 5 * (1 + 4 * 2)}, 1, 1.5, 0.5, 1.0},
      {"empty phase", 4, 4, 4, {}, 255, 0.0, 0.0, 0.0},
      {"flat column", 1, 1, 6, {1, 2, 5}, 255, 0.0, 0.0, 8.0 / 3.0},
  };
  for (const auto& c : cases) {
    const auto I = VolumeWith(c.W, c.H, c.Z, c.phase, c.value);
    double x = -7.0, y = -7.0, z = -7.0;  // must be overwritten, also for an empty phase
    EXPECT_TRUE(CenterOfMass(I, x, y, z)) << c.name;
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
    EXPECT_EQ(z, c.z) << c.name;
  }
}

TEST(CenterOfMass, MatchesVoxelByVoxelDoubleSums) {
  const struct {
    int W, H, Z;
    double fill;
  } cases[] = {{17, 13, 11, 0.4}, {64, 64, 64, 0.9}, {1, 50, 70, 0.5}, {300, 2, 3, 0.02},
               {600, 3, 2, 0.5},  {9, 9, 9, 1.0},    {33, 1, 1, 0.3}};
  std::uint32_t seed = 100;
  for (const auto& c : cases) {
    // The seed is raised for each case, so the volumes differ from one another but are the same in
    // each run.
    const auto I = RandomVolume(c.W, c.H, c.Z, c.fill, ++seed);
    double x, y, z, rx, ry, rz;
    CenterOfMass(I, x, y, z);
    reference::CenterOfMass(I, rx, ry, rz);
    // Exact equality is fair here: the sums are whole numbers far below 2^53, which a double holds
    // without rounding, so the order of summing cannot change them.
    EXPECT_EQ(x, rx) << c.W << "x" << c.H << "x" << c.Z;
    EXPECT_EQ(y, ry) << c.W << "x" << c.H << "x" << c.Z;
    EXPECT_EQ(z, rz) << c.W << "x" << c.H << "x" << c.Z;
  }
}

// Sums of blocks of planes, on several threads, against the plain voxel-by-voxel sums.
TEST(CenterOfMass, OnThreadsMatchesVoxelByVoxelDoubleSums) {
  const struct {
    int W, H, Z;
    double fill;
  } cases[] = {{17, 13, 11, 0.4}, {64, 64, 64, 0.9}, {1, 50, 70, 0.5}, {300, 2, 3, 0.02},
               {600, 3, 2, 0.5},  {9, 9, 1, 1.0},    {33, 1, 1, 0.3},  {5, 5, 5, 0.0}};
  std::uint32_t seed = 200;
  for (const auto& c : cases) {
    const auto I = RandomVolume(c.W, c.H, c.Z, c.fill, ++seed);
    double rx, ry, rz;
    reference::CenterOfMass(I, rx, ry, rz);
    // 100 threads are more than the planes of the deepest volume, 70, so the split must also cope
    // with more threads than planes. One case has a single plane for all thread counts.
    for (int threads : {1, 2, 3, 8, 100}) {
      double x = -7.0, y = -7.0, z = -7.0;
      EXPECT_TRUE(CenterOfMass(I, x, y, z, threads));
      EXPECT_EQ(x, rx) << c.W << "x" << c.H << "x" << c.Z << ", " << threads << " threads";
      EXPECT_EQ(y, ry) << c.W << "x" << c.H << "x" << c.Z << ", " << threads << " threads";
      EXPECT_EQ(z, rz) << c.W << "x" << c.H << "x" << c.Z << ", " << threads << " threads";
    }
  }
}

TEST(Complementary, SwapsPhaseAndBackground) {
  // Both 1 and 255 must become 0. Plain inversion, 255 - v, would turn 1 into 254, which still
  // counts as phase.
  F3DTModel<unsigned char> I(3, 1, 1);
  I[0] = 0;
  I[1] = 1;
  I[2] = 255;
  F3DTModel<unsigned char> Compl(5, 6, 7);  // former dimensions must not survive
  Complementary(I, Compl);
  ASSERT_EQ(Compl.W, 3);
  ASSERT_EQ(Compl.H, 1);
  ASSERT_EQ(Compl.Z, 1);
  EXPECT_EQ(Compl[0], 255);
  EXPECT_EQ(Compl[1], 0);
  EXPECT_EQ(Compl[2], 0);
}

TEST(Complementary, EveryByteValueOfAVolume) {
  // 16 x 4 x 4 is exactly 256 voxels, so each byte value occurs once and the linear index equals
  // the value stored there.
  F3DTModel<unsigned char> I(16, 4, 4);
  for (int i = 0; i < 256; ++i)
    I[i] = static_cast<unsigned char>(i);
  // Starts without dimensions, so the call has to size the target itself; the test above covers a
  // target that was larger than the input.
  F3DTModel<unsigned char> Compl;
  Complementary(I, Compl);
  ASSERT_EQ(Compl.W, 16);
  ASSERT_EQ(Compl.H, 4);
  ASSERT_EQ(Compl.Z, 4);
  EXPECT_EQ(Compl[0], 255);
  for (int i = 1; i < 256; ++i)
    EXPECT_EQ(Compl[i], 0) << "value " << i;
  // The input must come through unchanged, which would catch a complement worked out in place.
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(I[i], i) << "input modified at " << i;
}

}  // namespace
}  // namespace tort
