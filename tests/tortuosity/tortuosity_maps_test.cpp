// Per-point step, current and mean tortuosity maps, and the preview slice.
#include "tortuosity/tortuosity_maps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace tort {
namespace {

using testing::Bits;
using testing::CurrentTortuosityMap;
using testing::Elements;
using ::testing::ElementsAre;
using testing::RandomMap;
using testing::Vector;
using testing::Volume;

// The current-map rule voxel by voxel, exactly as stated: the oracle of the split loops.
void PlainCurrentMap(const F3DTModel<double>& geo, const F3DTModel<double>& ref, std::int64_t s,
                     bool radiusZero, F3DTModel<double>& current, F3DTModel<double>& mean,
                     F3DTModel<int>& visits) {
  for (std::int64_t v = 0; v < std::int64_t(geo.Size()); ++v) {
    double value = 0.0;
    if (geo[v] != 0.0 || v == s) {
      if (radiusZero) visits[v] += 1;
      if (ref[v] != 0.0) value = geo[v] / ref[v];
      if (v == s) value = 1.0;
      if (radiusZero) mean[v] += value;
    }
    current[v] = value;
  }
}

TEST(MeanMap, MatchesThePlainRuleOnRandomMaps) {
  std::mt19937_64 rng(20240611);
  const int W = 7, H = 5, Z = 4;
  const std::int64_t N = W * H * Z;
  F3DTModel<double> mean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<double> plainMean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<int> visits = Volume<int>(W, H, Z, 0);
  F3DTModel<int> plainVisits = Volume<int>(W, H, Z, 0);
  F3DTModel<double> plainCurrent(W, H, Z);
  for (std::int64_t s : {std::int64_t(0), N - 1, std::int64_t(17), std::int64_t(80)}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << "s " << s << " round " << round);
      const F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
      const F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
      AccumulateMeanMap(geo, ref, s, mean, visits);
      PlainCurrentMap(geo, ref, s, true, plainCurrent, plainMean, plainVisits);
      EXPECT_EQ(Bits(mean.Data, N), Bits(plainMean.Data, N));
      EXPECT_EQ(Elements(visits.Data, N), Elements(plainVisits.Data, N));
    }
  }
}

TEST(MeanMap, StartingVoxelIsOneAndUnreachedVoxelsZero) {
  // Voxels: start, reached, reached with reference 0.0 (mask mode), unreached with a reference.
  const F3DTModel<double> geo = Volume<double>(4, 1, 1, {0.0, 3.0, 2.0, 0.0});
  const F3DTModel<double> ref = Volume<double>(4, 1, 1, {0.0, 2.0, 0.0, 5.0});
  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  AccumulateMeanMap(geo, ref, 0, mean, visits);
  // The reached voxel without a reference is counted, but adds 0.0.
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.0, 1.5, 0.0, 0.0}));
}

TEST(MeanMap, AveragesOverThePointsThatReachedEachVoxel) {
  // Two starting points at both ends of a 3-voxel row; the middle is reached by both.
  F3DTModel<double> mean = Volume<double>(3, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(3, 1, 1, 0);
  const F3DTModel<double> geoA = Volume<double>(3, 1, 1, {0.0, 2.0, 0.0});
  const F3DTModel<double> refA = Volume<double>(3, 1, 1, {0.0, 1.0, 2.0});
  AccumulateMeanMap(geoA, refA, 0, mean, visits);
  const F3DTModel<double> geoB = Volume<double>(3, 1, 1, {6.0, 1.0, 0.0});
  const F3DTModel<double> refB = Volume<double>(3, 1, 1, {2.0, 1.0, 0.0});
  AccumulateMeanMap(geoB, refB, 2, mean, visits);
  EXPECT_EQ(Elements(visits.Data, 3), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(Elements(mean.Data, 3), (std::vector<double>{4.0, 3.0, 1.0}));
  FinaliseMeanMap(mean, visits);
  EXPECT_EQ(Elements(mean.Data, 3), (std::vector<double>{2.0, 1.5, 1.0}));
}

// The terms another process sends, collected and added range by range in point order, against
// the direct sums (with per-point reference maps and with a corner table), on random maps and
// ranges that cut rows, words of bits and the starting voxel anywhere.
TEST(MeanMapTerms, CollectedPartsAddUpToTheDirectSums) {
  std::mt19937_64 rng(20240612);
  const int W = 9, H = 5, Z = 3;
  const std::int64_t N = W * H * Z;
  const F3DTModel<double> table = RandomMap(W, H, Z, rng, 0.1);
  for (const bool withTable : {false, true}) {
    for (const std::int64_t step :
         {std::int64_t(1), std::int64_t(7), std::int64_t(64), std::int64_t(65), N}) {
      SCOPED_TRACE(::testing::Message() << "table " << withTable << " step " << step);
      F3DTModel<double> direct = Volume<double>(W, H, Z, 0.0);
      F3DTModel<int> directVisits = Volume<int>(W, H, Z, 0);
      F3DTModel<double> added = Volume<double>(W, H, Z, 0.0);
      F3DTModel<int> addedVisits = Volume<int>(W, H, Z, 0);
      const F3DTModel<double>* t = withTable ? &table : nullptr;
      for (std::int64_t s : {std::int64_t(0), std::int64_t(63), std::int64_t(64), N - 1}) {
        const F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
        const F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
        AccumulateMeanMap(geo, ref, t, s, 0, N, direct, directVisits);
        MeanMapTerms terms;
        for (std::int64_t begin = 0; begin < N; begin += step) {
          const std::int64_t end = std::min(N, begin + step);
          CollectMeanMapTerms(geo, ref, t, s, begin, end, terms);
          ASSERT_TRUE(AddMeanMapTerms(terms, begin, end, added, addedVisits));
        }
      }
      EXPECT_EQ(Bits(added.Data, N), Bits(direct.Data, N));
      EXPECT_EQ(Elements(addedVisits.Data, N), Elements(directVisits.Data, N));
    }
  }
}

TEST(MeanMapTerms, TermsThatDoNotFitTheRangeAddNothing) {
  const F3DTModel<double> geo = Volume<double>(4, 1, 1, {0.0, 3.0, 2.0, 0.0});
  const F3DTModel<double> ref = Volume<double>(4, 1, 1, {0.0, 2.0, 1.0, 5.0});
  MeanMapTerms terms;
  CollectMeanMapTerms(geo, ref, nullptr, 0, 0, 4, terms);
  EXPECT_EQ(terms.counted, (std::vector<std::uint64_t>{0b0111}));
  EXPECT_EQ(terms.values, (std::vector<double>{1.0, 1.5, 2.0}));
  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  MeanMapTerms shortValues = terms;
  shortValues.values.pop_back();
  MeanMapTerms extraWord = terms;
  extraWord.counted.push_back(0);
  for (const MeanMapTerms* bad : {&shortValues, &extraWord}) {
    EXPECT_FALSE(AddMeanMapTerms(*bad, 0, 4, mean, visits));
  }
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST(FinaliseMeanMap, DividesOnlyNonZeroValuesWithACount) {
  F3DTModel<double> mean = Volume<double>(4, 1, 1, {6.0, 0.0, 5.0, 1.0});
  const F3DTModel<int> visits = Volume<int>(4, 1, 1, {4, 3, 0, 1});
  FinaliseMeanMap(mean, visits);
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.5, 0.0, 5.0, 1.0}));
}

// Per-point step on rows of voxels, where every distance is a whole number of face steps.
class PointStepTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines;
  LineSink say = [this](std::string_view line) { lines.emplace_back(line); };
  F3DTModel<unsigned char> noMask;
  PointVolumes volumes;
  std::vector<double> geoRow;
  std::vector<double> euclRow;

  // The computation, then its console lines, as the loop's commit prints them.
  PointStatus Step(const PointStepState& state, int i, int pointsOutBefore) {
    const PointStatus status = ComputePoint(state, i, volumes, geoRow, euclRow);
    PointLines(state, i, status, pointsOutBefore, say);
    return status;
  }
};

TEST_F(PointStepTest, PointInThePhaseBinaryMode) {
  // x = 2 is not in the phase, so x = 3 is cut off from x = 0 and x = 1.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 0, 2};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);

  EXPECT_EQ(Step(state, 0, 0), PointStatus::kIn);
  EXPECT_THAT(lines, ElementsAre("Point 1/3 (r=0/2)", "Geodesic Distance Transform (1/3 r=0/2)",
                                 "Euclidean Distance Transform (1/3 r=0/2)",
                                 "3D current map of tortuosities (1/3 r=0/2)"));
  // Different connected parts: geodesic 0.0, unobstructed reference positive.
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{0.0, 1.0, 3.0}));
  F3DTModel<double> current;
  CurrentTortuosityMap(volumes.geodesic_map, volumes.reference_map, 0, current);
  EXPECT_EQ(Elements(current.Data, 4), (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
}

TEST_F(PointStepTest, AfterRadiusZeroTheGeodesicMapIsEroded) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 1, 2};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);
  EXPECT_EQ(Step(state, 2, 0), PointStatus::kIn);
  EXPECT_EQ(lines.front(), "Point 3/3 (r=1/2)");
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{3.0, 2.0, 0.0}));
  EXPECT_EQ(Elements(volumes.geodesic_map.Data, 4), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST_F(PointStepTest, ReusedReferenceLeavesTheRowAndSkipsTheTransform) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 1, 2, true};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);
  EXPECT_EQ(Step(state, 0, 0), PointStatus::kIn);
  // The console tells the same story; the reference map is left for the display to fetch.
  EXPECT_THAT(lines, ElementsAre("Point 1/3 (r=1/2)", "Geodesic Distance Transform (1/3 r=1/2)",
                                 "Euclidean Distance Transform (1/3 r=1/2)",
                                 "3D current map of tortuosities (1/3 r=1/2)"));
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>(3, 9.0)));
  EXPECT_EQ(volumes.reference_map.Size(), 1u);

  ReferenceMap(state, Index[0], volumes);
  EXPECT_EQ(Elements(volumes.reference_map.Data, 4), (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
}

TEST_F(PointStepTest, MaskModeMeasuresTheReferenceInTheMask) {
  // The last voxel is phase but outside the mask: reached, reference 0.0.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, 255);
  const F3DTModel<unsigned char> mask = Volume<unsigned char>(4, 1, 1, {255, 255, 255, 0});
  const FDTModel<int> Index = Vector({0, 3});
  const PointStepState state{I, mask, true, Index, 0, 0};
  geoRow.assign(2, 9.0);
  euclRow.assign(2, 9.0);
  EXPECT_EQ(Step(state, 0, 0), PointStatus::kIn);
  EXPECT_THAT(lines, ElementsAre("Point 1/2 (r=0/0)", "Geodesic Distance Transform (1/2 r=0/0)",
                                 "Geodesic Distance Transform in Mask (1/2 r=0/0)",
                                 "3D current map of tortuosities (1/2 r=0/0)"));
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 3.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{0.0, 0.0}));
  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  AccumulateMeanMap(volumes.geodesic_map, volumes.reference_map, 0, mean, visits);
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.0, 1.0, 1.0, 0.0}));
}

TEST_F(PointStepTest, ErodedPointIsOut) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 0, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 1, 2};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);
  EXPECT_EQ(Step(state, 1, 1), PointStatus::kOut);
  EXPECT_THAT(lines, ElementsAre("Point 2/3 (r=1/2)", "2/3 points out (2/3 r=1/2)",
                                 "3D maps of morphological tortuosities (2/3 r=1/2)"));
  EXPECT_EQ(geoRow, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(euclRow, (std::vector<double>(3, 0.0)));
}

}  // namespace
}  // namespace tort
