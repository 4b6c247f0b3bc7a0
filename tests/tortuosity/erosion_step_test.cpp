// The erosion step: who is counted, who leaves the phase, and after how many steps.
#include "tortuosity/erosion_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_support.h"

namespace tort {
namespace {

using testing::Elements;
using testing::Volume;

TEST(ErosionStep, CountsPositiveDistancesAndRemovesExhaustedVoxels) {
  F3DTModel<unsigned char> I = Volume<unsigned char>(5, 1, 1, {255, 255, 255, 255, 0});
  F3DTModel<double> dist = Volume<double>(5, 1, 1, {0.0, 1.0, 2.0, 3.0, 0.0});
  EXPECT_EQ(ErosionStep(I, dist), 3);
  EXPECT_EQ(Elements(I.Data, 5), (std::vector<unsigned char>{255, 0, 255, 255, 0}));
  EXPECT_EQ(Elements(dist.Data, 5), (std::vector<double>{0.0, 0.0, 1.0, 2.0, 0.0}));
}

TEST(ErosionStep, VoxelOfDistanceThreeSurvivesRadiiZeroToTwo) {
  // One voxel of each initial distance 1, 2, 3 and one that is never eroded.
  F3DTModel<unsigned char> I = Volume<unsigned char>(2, 2, 1, 255);
  F3DTModel<double> dist = Volume<double>(2, 2, 1, {1.0, 2.0, 3.0, 0.0});
  // Expected phase while radius r is measured, and the count of the step that follows it.
  const std::vector<std::vector<unsigned char>> phaseAtRadius = {
      {255, 255, 255, 255}, {0, 255, 255, 255}, {0, 0, 255, 255}, {0, 0, 0, 255}};
  const std::vector<int> countAfterRadius = {3, 2, 1, 0};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Elements(I.Data, 4), phaseAtRadius[r]);
    EXPECT_EQ(ErosionStep(I, dist), countAfterRadius[r]);
  }
  EXPECT_EQ(Elements(I.Data, 4), (std::vector<unsigned char>{0, 0, 0, 255}));
  EXPECT_EQ(Elements(dist.Data, 4), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST(ErosionStep, NotANumberIsLeftAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  F3DTModel<unsigned char> I = Volume<unsigned char>(3, 1, 1, 255);
  F3DTModel<double> dist = Volume<double>(3, 1, 1, {nan, 1.0, -2.0});
  EXPECT_EQ(ErosionStep(I, dist), 1);
  EXPECT_TRUE(std::isnan(dist.Data[0]));
  EXPECT_EQ(dist.Data[2], -2.0);
  EXPECT_EQ(Elements(I.Data, 3), (std::vector<unsigned char>{255, 0, 255}));
}

TEST(ErosionStep, PhaseVoxelWithoutDistanceIsNeverRemoved) {
  F3DTModel<unsigned char> I = Volume<unsigned char>(2, 1, 1, 255);
  F3DTModel<double> dist = Volume<double>(2, 1, 1, 0.0);
  for (int step = 0; step < 3; ++step)
    EXPECT_EQ(ErosionStep(I, dist), 0);
  EXPECT_EQ(Elements(I.Data, 2), (std::vector<unsigned char>{255, 255}));
}

TEST(ErosionStep, FractionalRemainderLeavesThePhase) {
  // "Not greater than 0.0" after the subtraction: 0.5 - 1.0 removes the voxel.
  F3DTModel<unsigned char> I = Volume<unsigned char>(2, 1, 1, 255);
  F3DTModel<double> dist = Volume<double>(2, 1, 1, {0.5, 1.5});
  EXPECT_EQ(ErosionStep(I, dist), 2);
  EXPECT_EQ(Elements(I.Data, 2), (std::vector<unsigned char>{0, 255}));
  EXPECT_EQ(Elements(dist.Data, 2), (std::vector<double>{0.0, 0.5}));
}

}  // namespace
}  // namespace tort
