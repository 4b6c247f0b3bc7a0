// Per-point step, current and mean tortuosity maps, and the preview slice.
#include "tortuosity/tortuosity_maps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace tort {
namespace {

using testing::Elements;
using ::testing::ElementsAre;
using testing::Vector;
using testing::Volume;

std::vector<std::uint64_t> Bits(const double* data, std::size_t count) {
  std::vector<std::uint64_t> bits(count);
  for (std::size_t i = 0; i < count; ++i)
    bits[i] = std::bit_cast<std::uint64_t>(data[i]);
  return bits;
}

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

// Distance-like maps with many exact zeros.
F3DTModel<double> RandomMap(int W, int H, int Z, std::mt19937_64& rng, double zeroShare) {
  F3DTModel<double> map(W, H, Z);
  std::uniform_real_distribution<double> value(0.0, 40.0);
  std::bernoulli_distribution zero(zeroShare);
  for (std::size_t v = 0; v < map.Size(); ++v)
    map[v] = zero(rng) ? 0.0 : value(rng);
  return map;
}

TEST(CurrentTortuosityMap, MatchesThePlainRuleOnRandomMaps) {
  std::mt19937_64 rng(20240611);
  const int W = 7, H = 5, Z = 4;
  const std::int64_t N = W * H * Z;
  F3DTModel<double> mean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<double> plainMean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<int> visits = Volume<int>(W, H, Z, 0);
  F3DTModel<int> plainVisits = Volume<int>(W, H, Z, 0);
  F3DTModel<double> current;
  F3DTModel<double> plainCurrent(W, H, Z);
  for (std::int64_t s : {std::int64_t(0), N - 1, std::int64_t(17), std::int64_t(80)}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << "s " << s << " round " << round);
      const F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
      const F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
      CurrentTortuosityMap(geo, ref, s, current);
      AccumulateMeanMap(geo, current, s, mean, visits);
      PlainCurrentMap(geo, ref, s, true, plainCurrent, plainMean, plainVisits);
      ASSERT_EQ(current.Size(), plainCurrent.Size());
      EXPECT_EQ(Bits(current.Data, N), Bits(plainCurrent.Data, N));
      EXPECT_EQ(Bits(mean.Data, N), Bits(plainMean.Data, N));
      EXPECT_EQ(Elements(visits.Data, N), Elements(plainVisits.Data, N));
    }
  }
}

TEST(CurrentTortuosityMap, StartingVoxelIsOneAndUnreachedVoxelsZero) {
  // Voxels: start, reached, reached with reference 0.0 (mask mode), unreached with a reference.
  const F3DTModel<double> geo = Volume<double>(4, 1, 1, {0.0, 3.0, 2.0, 0.0});
  const F3DTModel<double> ref = Volume<double>(4, 1, 1, {0.0, 2.0, 0.0, 5.0});
  F3DTModel<double> current;
  CurrentTortuosityMap(geo, ref, 0, current);
  EXPECT_EQ(Elements(current.Data, 4), (std::vector<double>{1.0, 1.5, 0.0, 0.0}));

  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  AccumulateMeanMap(geo, current, 0, mean, visits);
  // The reached voxel without a reference is counted, but adds 0.0.
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.0, 1.5, 0.0, 0.0}));
}

TEST(MeanMap, AveragesOverThePointsThatReachedEachVoxel) {
  // Two starting points at both ends of a 3-voxel row; the middle is reached by both.
  F3DTModel<double> mean = Volume<double>(3, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(3, 1, 1, 0);
  F3DTModel<double> current;
  const F3DTModel<double> geoA = Volume<double>(3, 1, 1, {0.0, 2.0, 0.0});
  const F3DTModel<double> refA = Volume<double>(3, 1, 1, {0.0, 1.0, 2.0});
  CurrentTortuosityMap(geoA, refA, 0, current);
  AccumulateMeanMap(geoA, current, 0, mean, visits);
  const F3DTModel<double> geoB = Volume<double>(3, 1, 1, {6.0, 1.0, 0.0});
  const F3DTModel<double> refB = Volume<double>(3, 1, 1, {2.0, 1.0, 0.0});
  CurrentTortuosityMap(geoB, refB, 2, current);
  AccumulateMeanMap(geoB, current, 2, mean, visits);
  EXPECT_EQ(Elements(visits.Data, 3), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(Elements(mean.Data, 3), (std::vector<double>{4.0, 3.0, 1.0}));
  FinaliseMeanMap(mean, visits);
  EXPECT_EQ(Elements(mean.Data, 3), (std::vector<double>{2.0, 1.5, 1.0}));
}

TEST(FinaliseMeanMap, DividesOnlyNonZeroValuesWithACount) {
  F3DTModel<double> mean = Volume<double>(4, 1, 1, {6.0, 0.0, 5.0, 1.0});
  const F3DTModel<int> visits = Volume<int>(4, 1, 1, {4, 3, 0, 1});
  FinaliseMeanMap(mean, visits);
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.5, 0.0, 5.0, 1.0}));
}

// A 4 x 3 x 2 volume whose current value at voxel v is v + 1, all in the phase.
class PreviewSliceTest : public ::testing::Test {
 protected:
  PreviewSliceTest() : I(Volume<unsigned char>(4, 3, 2, 255)), current(4, 3, 2) {
    for (std::size_t v = 0; v < current.Size(); ++v)
      current[v] = double(v + 1);
  }
  F3DTModel<unsigned char> I;
  F3DTModel<double> current;
};

struct SliceCase {
  const char* name;
  int Axe3D;
  int Plan3D;
  int W;
  int H;
  std::vector<double> values;
};

class PreviewSliceShape : public PreviewSliceTest,
                          public ::testing::WithParamInterface<SliceCase> {};

TEST_P(PreviewSliceShape, ShapeAndElementMapping) {
  const SliceCase& c = GetParam();
  F2DTModel<double> slice;
  PreviewSlice(current, I, c.Plan3D, c.Axe3D, slice);
  ASSERT_EQ(slice.GetW(), c.W);
  ASSERT_EQ(slice.GetH(), c.H);
  EXPECT_EQ(Elements(slice.Data, slice.Size()), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, PreviewSliceShape,
    ::testing::Values(
        // Axe3D 0, z = 1: W x H, element (x, y) from voxel x + 4 (y + 3)
        SliceCase{"z_plane", 0, 1, 4, 3, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        // Axe3D 1, y = 2: Z x W, element (z, x) from voxel x + 4 (2 + 3 z)
        SliceCase{"y_plane", 1, 2, 2, 4, {9, 21, 10, 22, 11, 23, 12, 24}},
        // Axe3D 2, x = 3: H x Z, element (y, z) from voxel 3 + 4 (y + 3 z)
        SliceCase{"x_plane", 2, 3, 3, 2, {4, 8, 12, 16, 20, 24}},
        SliceCase{"axis_3_has_no_plane", 3, 0, 1, 1, {0.0}},
        SliceCase{"negative_axis_has_no_plane", -1, 0, 1, 1, {0.0}},
        // Plan3D outside the volume is clamped to the nearest plane.
        SliceCase{"z_below_clamped", 0, -3, 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        SliceCase{"z_above_clamped", 0, 7, 4, 3, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        SliceCase{"y_above_clamped", 1, 99, 2, 4, {9, 21, 10, 22, 11, 23, 12, 24}},
        SliceCase{"x_below_clamped", 2, -1, 3, 2, {1, 5, 9, 13, 17, 21}}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return info.param.name; });

TEST(PreviewSlice, OutsideThePhaseAndPhaseWithoutValue) {
  // Phase with no value, not phase with a value, not 255 but non-zero, phase with a value.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 0, 100, 255});
  const F3DTModel<double> current = Volume<double>(4, 1, 1, {0.0, 2.5, 3.0, 1.5});
  F2DTModel<double> slice;
  PreviewSlice(current, I, 0, 0, slice);
  EXPECT_EQ(Elements(slice.Data, 4), (std::vector<double>{0.99, 0.98, 0.98, 1.5}));
}

TEST(PreviewSliceFromMaps, MatchesTheSliceOfTheWholeCurrentMap) {
  std::mt19937_64 rng(7);
  const int W = 6, H = 4, Z = 5;
  F2DTModel<double> slice;
  F2DTModel<double> expected;
  F3DTModel<double> current;
  F3DTModel<unsigned char> I(W, H, Z);
  std::bernoulli_distribution inPhase(0.7);
  for (int round = 0; round < 20; ++round) {
    for (std::size_t v = 0; v < I.Size(); ++v)
      I[v] = inPhase(rng) ? 255 : 0;
    const F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
    const F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
    const std::int64_t s = std::int64_t(rng() % I.Size());
    I[s] = 255;
    CurrentTortuosityMap(geo, ref, s, current);
    for (int axis : {0, 1, 2, 3, -1}) {
      for (int plane : {-1, 0, 2, 4, 9}) {
        SCOPED_TRACE(::testing::Message() << "axis " << axis << " plane " << plane);
        PreviewSlice(current, I, plane, axis, expected);
        PreviewSliceFromMaps(geo, ref, s, I, plane, axis, slice);
        ASSERT_EQ(slice.GetW(), expected.GetW());
        ASSERT_EQ(slice.GetH(), expected.GetH());
        EXPECT_EQ(Bits(slice.Data, slice.Size()), Bits(expected.Data, expected.Size()));
      }
    }
  }
}

// Per-point step on rows of voxels, where every distance is a whole number of face steps.
class PointStepTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines;
  LineSink say = [this](std::string_view line) { lines.emplace_back(line); };
  F3DTModel<unsigned char> noMask;
  PointVolumes volumes;
};

TEST_F(PointStepTest, PointInThePhaseBinaryMode) {
  // x = 2 is not in the phase, so x = 3 is cut off from x = 0 and x = 1.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  PreparePointVolumes(I, volumes);
  const PointStepState state{I, noMask, false, Index, 0, 2};
  std::vector<double> geoRow(3, 9.0);
  std::vector<double> euclRow(3, 9.0);

  EXPECT_EQ(PointStep(state, 0, 0, volumes, geoRow, euclRow, say), PointStatus::kIn);
  EXPECT_THAT(lines, ElementsAre("Point 1/3 (r=0/2)", "Geodesic Distance Transform (1/3 r=0/2)",
                                 "Euclidean Distance Transform (1/3 r=0/2)",
                                 "3D current map of tortuosities (1/3 r=0/2)"));
  // Different connected parts: geodesic 0.0, unobstructed reference positive.
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{0.0, 1.0, 3.0}));
  EXPECT_EQ(Elements(volumes.current_map.Data, 4), (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
  EXPECT_EQ(Elements(volumes.seed.Data, 4), (std::vector<unsigned char>(4, 0)));
}

TEST_F(PointStepTest, AfterRadiusZeroTheWholeCurrentMapIsNotBuilt) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  PreparePointVolumes(I, volumes);
  const PointStepState state{I, noMask, false, Index, 1, 2};
  std::vector<double> geoRow(3, 9.0);
  std::vector<double> euclRow(3, 9.0);
  EXPECT_EQ(PointStep(state, 2, 0, volumes, geoRow, euclRow, say), PointStatus::kIn);
  EXPECT_EQ(lines.front(), "Point 3/3 (r=1/2)");
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{3.0, 2.0, 0.0}));
  EXPECT_EQ(volumes.current_map.Size(), 1u);
  EXPECT_EQ(Elements(volumes.geodesic_map.Data, 4), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(Elements(volumes.seed.Data, 4), (std::vector<unsigned char>(4, 0)));
}

TEST_F(PointStepTest, MaskModeMeasuresTheReferenceInTheMask) {
  // The last voxel is phase but outside the mask: reached, reference 0.0.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, 255);
  const F3DTModel<unsigned char> mask = Volume<unsigned char>(4, 1, 1, {255, 255, 255, 0});
  const FDTModel<int> Index = Vector({0, 3});
  PreparePointVolumes(I, volumes);
  const PointStepState state{I, mask, true, Index, 0, 0};
  std::vector<double> geoRow(2, 9.0);
  std::vector<double> euclRow(2, 9.0);
  EXPECT_EQ(PointStep(state, 0, 0, volumes, geoRow, euclRow, say), PointStatus::kIn);
  EXPECT_THAT(lines, ElementsAre("Point 1/2 (r=0/0)", "Geodesic Distance Transform (1/2 r=0/0)",
                                 "Geodesic Distance Transform in Mask (1/2 r=0/0)",
                                 "3D current map of tortuosities (1/2 r=0/0)"));
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 3.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(Elements(volumes.current_map.Data, 4), (std::vector<double>{1.0, 1.0, 1.0, 0.0}));

  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  AccumulateMeanMap(volumes.geodesic_map, volumes.current_map, 0, mean, visits);
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.0, 1.0, 1.0, 0.0}));
}

TEST_F(PointStepTest, ErodedPointIsOut) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 0, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  PreparePointVolumes(I, volumes);
  const PointStepState state{I, noMask, false, Index, 1, 2};
  std::vector<double> geoRow(3, 9.0);
  std::vector<double> euclRow(3, 9.0);
  EXPECT_EQ(PointStep(state, 1, 1, volumes, geoRow, euclRow, say), PointStatus::kOut);
  EXPECT_THAT(lines, ElementsAre("Point 2/3 (r=1/2)", "2/3 points out (2/3 r=1/2)",
                                 "3D maps of morphological tortuosities (2/3 r=1/2)"));
  EXPECT_EQ(geoRow, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(euclRow, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(Elements(volumes.seed.Data, 4), (std::vector<unsigned char>(4, 0)));
}

}  // namespace
}  // namespace tort
