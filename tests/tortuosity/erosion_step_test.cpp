// The erosion step: who is counted, who leaves the phase, and after how many steps, in both
// widths of the erosion distances.
#include "tortuosity/erosion_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "test_support.h"

namespace tort {
namespace {

using testing::Elements;
using testing::Volume;

template <typename T>
class ErosionStepOf : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint16_t>;
TYPED_TEST_SUITE(ErosionStepOf, Widths);

TYPED_TEST(ErosionStepOf, CountsPositiveDistancesAndRemovesExhaustedVoxels) {
  using T = TypeParam;
  F3DTModel<unsigned char> I = Volume<unsigned char>(5, 1, 1, {255, 255, 255, 255, 0});
  F3DTModel<T> dist = Volume<T>(5, 1, 1, {0, 1, 2, 3, 0});
  EXPECT_EQ(ErosionStep(I, dist), 3);
  EXPECT_EQ(Elements(I.Data, 5), (std::vector<unsigned char>{255, 0, 255, 255, 0}));
  EXPECT_EQ(Elements(dist.Data, 5), (std::vector<T>{0, 0, 1, 2, 0}));
}

TYPED_TEST(ErosionStepOf, VoxelOfDistanceThreeSurvivesRadiiZeroToTwo) {
  using T = TypeParam;
  // One voxel of each initial distance 1, 2, 3 and one that is never eroded.
  F3DTModel<unsigned char> I = Volume<unsigned char>(2, 2, 1, 255);
  F3DTModel<T> dist = Volume<T>(2, 2, 1, {1, 2, 3, 0});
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
  EXPECT_EQ(Elements(dist.Data, 4), (std::vector<T>{0, 0, 0, 0}));
}

TYPED_TEST(ErosionStepOf, PhaseVoxelWithoutDistanceIsNeverRemoved) {
  using T = TypeParam;
  F3DTModel<unsigned char> I = Volume<unsigned char>(2, 1, 1, 255);
  F3DTModel<T> dist = Volume<T>(2, 1, 1, T(0));
  for (int step = 0; step < 3; ++step)
    EXPECT_EQ(ErosionStep(I, dist), 0);
  EXPECT_EQ(Elements(I.Data, 2), (std::vector<unsigned char>{255, 255}));
}

// The step on a copy, in parts on several threads, is the copy and the plain step: the same
// phase, the same distances left and the same count, on a volume of several parts.
TYPED_TEST(ErosionStepOf, ErodedCopyOnThreadsIsTheCopyAndTheStep) {
  using T = TypeParam;
  const int W = 256, H = 128, Z = 128;  // four parts of a thread each
  std::mt19937_64 rng(7);
  F3DTModel<unsigned char> before(W, H, Z);
  F3DTModel<T> dist(W, H, Z);
  const int largest = sizeof(T) == 1 ? 254 : 300;
  for (std::size_t v = 0; v < before.Size(); ++v) {
    before[v] = rng() % 3 == 0 ? 0 : 255;
    // Mostly small distances, so that many voxels leave at the first steps.
    dist[v] = before[v] == 0 ? T(0) : T(rng() % 2 == 0 ? rng() % 4 : rng() % (largest + 1));
  }
  F3DTModel<unsigned char> plain(W, H, Z);
  std::copy_n(before.Data, before.Size(), plain.Data);
  F3DTModel<T> plainDist(W, H, Z);
  std::copy_n(dist.Data, dist.Size(), plainDist.Data);
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    F3DTModel<unsigned char> next;
    F3DTModel<T> threadedDist(W, H, Z);
    std::copy_n(dist.Data, dist.Size(), threadedDist.Data);
    F3DTModel<unsigned char> stepped(W, H, Z);
    std::copy_n(plain.Data, plain.Size(), stepped.Data);
    F3DTModel<T> steppedDist(W, H, Z);
    std::copy_n(plainDist.Data, plainDist.Size(), steppedDist.Data);
    const int expected = ErosionStep(stepped, steppedDist);
    ASSERT_EQ(ErodedCopy(before, next, threadedDist, threads), expected);
    ASSERT_EQ(next.GetW(), W);
    ASSERT_EQ(next.GetZ(), Z);
    EXPECT_TRUE(std::equal(next.Data, next.Data + next.Size(), stepped.Data));
    EXPECT_TRUE(
        std::equal(threadedDist.Data, threadedDist.Data + threadedDist.Size(), steppedDist.Data));
    // The source is read only.
    EXPECT_TRUE(std::equal(before.Data, before.Data + before.Size(), plain.Data));
  }
}

// Distances from 255 on exist only in the wide form: each voxel leaves exactly at the step that
// exhausts it, the largest value included, and the narrow form's largest value 254 likewise.
TEST(ErosionStep, LargeDistancesLeaveAtTheirOwnStep) {
  F3DTModel<unsigned char> I = Volume<unsigned char>(5, 1, 1, 255);
  F3DTModel<std::uint16_t> wide = Volume<std::uint16_t>(5, 1, 1, {254, 255, 256, 300, 865});
  F3DTModel<unsigned char> narrowI = Volume<unsigned char>(1, 1, 1, 255);
  F3DTModel<std::uint8_t> narrow = Volume<std::uint8_t>(1, 1, 1, {254});
  const std::vector<int> leaves = {254, 255, 256, 300, 865};
  for (int step = 1; step <= 865; ++step) {
    const int expected = static_cast<int>(
        std::count_if(leaves.begin(), leaves.end(), [step](int d) { return d >= step; }));
    ASSERT_EQ(ErosionStep(I, wide), expected) << "step " << step;
    ASSERT_EQ(ErosionStep(narrowI, narrow), step <= 254 ? 1 : 0) << "step " << step;
    for (std::size_t v = 0; v < leaves.size(); ++v) {
      ASSERT_EQ(I[v] != 0, leaves[v] > step) << "voxel " << v << " after step " << step;
      ASSERT_EQ(int(wide[v]), std::max(0, leaves[v] - step));
    }
    ASSERT_EQ(narrowI[0] != 0, step < 254);
  }
}

// The view of either width runs the step of that width, on that volume.
TEST(ErosionDistances, StepsTheVolumeItRefersTo) {
  F3DTModel<unsigned char> I = Volume<unsigned char>(3, 1, 1, 255);
  F3DTModel<std::uint8_t> narrow = Volume<std::uint8_t>(3, 1, 1, {1, 2, 0});
  F3DTModel<std::uint16_t> wide = Volume<std::uint16_t>(3, 1, 1, {0, 1, 400});
  EXPECT_EQ(ErosionDistances(narrow).Bytes(), 3);
  EXPECT_EQ(ErosionDistances(wide).Bytes(), 6);
  EXPECT_EQ(ErosionDistances(narrow).Step(I), 2);
  EXPECT_EQ(Elements(I.Data, 3), (std::vector<unsigned char>{0, 255, 255}));
  EXPECT_EQ(ErosionDistances(wide).Step(I), 2);
  EXPECT_EQ(Elements(I.Data, 3), (std::vector<unsigned char>{0, 0, 255}));
  EXPECT_EQ(Elements(narrow.Data, 3), (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(Elements(wide.Data, 3), (std::vector<std::uint16_t>{0, 0, 399}));
}

}  // namespace
}  // namespace tort
