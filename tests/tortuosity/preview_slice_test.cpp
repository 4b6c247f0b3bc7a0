// The preview slice: plane, shape and element mapping per Axe3D, the 0.98 / 0.99 marks, and the
// slices built without a whole current map, which must match the slice of the whole map.
#include "tortuosity/preview_slice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "test_support.h"
#include "tortuosity/reference_slices.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {
namespace {

using testing::Bits;
using testing::CurrentTortuosityMap;
using testing::Elements;
using testing::RandomMap;
using testing::Volume;

TEST(ResolvePlane, ClampsThePlaneAlongItsAxis) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 3, 2, 255);
  EXPECT_EQ(ResolvePlane(I, 1, 0), (SlicePlane{0, 1}));
  EXPECT_EQ(ResolvePlane(I, 5, 0), (SlicePlane{0, 1}));  // Z - 1
  EXPECT_EQ(ResolvePlane(I, 5, 1), (SlicePlane{1, 2}));  // H - 1
  EXPECT_EQ(ResolvePlane(I, 5, 2), (SlicePlane{2, 3}));  // W - 1
  EXPECT_EQ(ResolvePlane(I, -4, 2), (SlicePlane{2, 0}));
  EXPECT_EQ(ResolvePlane(I, 0, 3).axis, -1);
  EXPECT_EQ(ResolvePlane(I, 0, -1).axis, -1);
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

// Random maps, phase and starting voxel; every plane of every axis, including clamped ones.
class SliceWithoutWholeMap : public ::testing::Test {
 protected:
  static constexpr int W = 6, H = 4, Z = 5;
  void NextRound() {
    std::bernoulli_distribution inPhase(0.7);
    for (std::size_t v = 0; v < I.Size(); ++v)
      I[v] = inPhase(rng) ? 255 : 0;
    geo = RandomMap(W, H, Z, rng, 0.3);
    ref = RandomMap(W, H, Z, rng, 0.2);
    s = std::int64_t(rng() % I.Size());
    I[s] = 255;
    CurrentTortuosityMap(geo, ref, s, current);
  }
  static std::vector<SlicePlane> Planes(const F3DTModel<unsigned char>& I) {
    std::vector<SlicePlane> planes;
    for (int axis : {0, 1, 2, 3, -1}) {
      for (int plane : {-1, 0, 2, 4, 9})
        planes.push_back(ResolvePlane(I, plane, axis));
    }
    return planes;
  }
  std::mt19937_64 rng{7};
  F3DTModel<unsigned char> I{W, H, Z};
  F3DTModel<double> geo, ref, current;
  std::int64_t s = 0;
  F2DTModel<double> slice, expected;
};

TEST_F(SliceWithoutWholeMap, FromTheDistanceMaps) {
  for (int round = 0; round < 20; ++round) {
    NextRound();
    for (SlicePlane plane : Planes(I)) {
      SCOPED_TRACE(::testing::Message() << "axis " << plane.axis << " plane " << plane.P);
      PreviewSlice(current, I, plane, expected);
      std::vector<double> geoValues, refValues;
      SliceValues(geo, plane, geoValues);
      SliceValues(ref, plane, refValues);
      PreviewSliceFromValues(geoValues.data(), refValues.data(), s, I, plane, slice);
      ASSERT_EQ(slice.GetW(), expected.GetW());
      ASSERT_EQ(slice.GetH(), expected.GetH());
      EXPECT_EQ(Bits(slice.Data, slice.Size()), Bits(expected.Data, expected.Size()));
    }
  }
}

TEST_F(SliceWithoutWholeMap, FromAKeptReferenceSlice) {
  ReferenceSlices kept;
  kept.Reset(1, 1 << 20);
  for (int round = 0; round < 20; ++round) {
    NextRound();
    for (SlicePlane plane : Planes(I)) {
      if (plane.axis < 0) continue;
      SCOPED_TRACE(::testing::Message() << "axis " << plane.axis << " plane " << plane.P);
      kept.Keep(0, plane, ref);
      const double* reference = kept.Find(0, plane);
      ASSERT_NE(reference, nullptr);
      PreviewSlice(current, I, plane, expected);
      std::vector<double> geoValues;
      SliceValues(geo, plane, geoValues);
      PreviewSliceFromValues(geoValues.data(), reference, s, I, plane, slice);
      ASSERT_EQ(slice.GetW(), expected.GetW());
      ASSERT_EQ(slice.GetH(), expected.GetH());
      EXPECT_EQ(Bits(slice.Data, slice.Size()), Bits(expected.Data, expected.Size()));
    }
  }
}

TEST(ReferenceSlices, KeepsOnePlanePerPointWithinTheBudget) {
  // Slices of a 4 x 3 x 2 volume: 12 values on a z plane, 8 on a y plane, 6 on an x plane.
  F3DTModel<double> ref(4, 3, 2);
  for (std::size_t v = 0; v < ref.Size(); ++v)
    ref[v] = double(v);
  ReferenceSlices kept;
  kept.Reset(3, (12 + 8) * sizeof(double));
  kept.Keep(0, SlicePlane{0, 1}, ref);
  kept.Keep(1, SlicePlane{1, 2}, ref);
  EXPECT_EQ(kept.BytesKept(), 20 * sizeof(double));
  // Values in slice element order: the y = 2 plane is Z x W, element (z, x) at x * Z + z.
  const double* y2 = kept.Find(1, SlicePlane{1, 2});
  ASSERT_NE(y2, nullptr);
  EXPECT_EQ(Elements(y2, 8), (std::vector<double>{8, 20, 9, 21, 10, 22, 11, 23}));
  // Another plane of the same point is not there; nor is a point that kept nothing.
  EXPECT_EQ(kept.Find(1, SlicePlane{1, 1}), nullptr);
  EXPECT_EQ(kept.Find(2, SlicePlane{0, 1}), nullptr);
  // Beyond the budget nothing is kept.
  kept.Keep(2, SlicePlane{2, 0}, ref);
  EXPECT_EQ(kept.Find(2, SlicePlane{2, 0}), nullptr);
  // Keeping another plane for a point gives back what it held first.
  kept.Keep(0, SlicePlane{2, 3}, ref);
  EXPECT_EQ(kept.Find(0, SlicePlane{0, 1}), nullptr);
  const double* x3 = kept.Find(0, SlicePlane{2, 3});
  ASSERT_NE(x3, nullptr);
  EXPECT_EQ(Elements(x3, 6), (std::vector<double>{3, 7, 11, 15, 19, 23}));
  EXPECT_EQ(kept.BytesKept(), 14 * sizeof(double));
  kept.Keep(2, SlicePlane{2, 0}, ref);
  EXPECT_NE(kept.Find(2, SlicePlane{2, 0}), nullptr);
  // No plane: nothing to keep.
  kept.Keep(1, SlicePlane{}, ref);
  EXPECT_EQ(kept.Find(1, SlicePlane{1, 2}), nullptr);
  EXPECT_EQ(kept.BytesKept(), 12 * sizeof(double));
}

}  // namespace
}  // namespace tort
