// The tests of the input volumes: intensity census, mappings, mask mode and the size limit.
#include "measurement/volume_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

// Checks how raw byte volumes become a phase of 0 and 255 and, in mask mode, a mask.
// TestInputVolume rewrites the image in place, sets maskMode and the mask, or returns the text of
// a refusal; with a skeleton, TestSecondVolume makes the mask mode decision on the second volume
// instead. The threshold tests cover the way from grayscale to two values: a text is parsed, a
// level may be computed by Otsu's method, and the voxels above it are kept. Volume and Values turn
// lists into one-row volumes and back, so that cases can be written as plain lists.
F3DTModel<unsigned char> Volume(const std::vector<int>& values) {
  F3DTModel<unsigned char> v(int(values.size()), 1, 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    v[i] = static_cast<unsigned char>(values[i]);
  return v;
}

std::vector<int> Values(const F3DTModel<unsigned char>& v) {
  return std::vector<int>(v.Data, v.Data + v.Size());
}

TEST(Threshold, ANumberOrOtsuNamesIt) {
  const struct {
    const char* text;
    std::optional<double> level;  // none: not a threshold
    // A row with neither a level nor otsu must be refused by the parser. The 0.0 beside "otsu"
    // only marks the row as valid and is not compared.
    bool otsu;
  } cases[] = {
      {"100", 100.0, false},     {" 127.5\t", 127.5, false},   {"+3", 3.0, false},
      {"-1", -1.0, false},       {"otsu", 0.0, true},          {"OTSU", std::nullopt, false},
      {"", std::nullopt, false}, {"1,5", std::nullopt, false}, {"nan", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Threshold> t = ThresholdNamed(c.text);
    // This must stop the test on a mismatch, since the lines below read the parsed threshold.
    ASSERT_EQ(t.has_value(), c.level.has_value() || c.otsu);
    if (!t) continue;
    EXPECT_EQ(t->otsu, c.otsu);
    if (!c.otsu) {
      EXPECT_EQ(t->level, *c.level);
    }
  }
}

TEST(Threshold, OtsuSplitsTwoModesAndMapAboveKeepsTheUpperOne) {
  // Two clusters, 20..40 and 180..200, in unequal numbers; a few values between them.
  std::vector<int> values;
  // The remainder by 21 runs through 0 to 20, so the lower cluster covers 20 to 40 evenly and the
  // upper one 180 to 200.
  for (int k = 0; k < 300; ++k)
    values.push_back(20 + k % 21);
  for (int k = 0; k < 100; ++k)
    values.push_back(180 + k % 21);
  values.push_back(100);
  F3DTModel<unsigned char> v;
  Resize(v, int(values.size()), 1, 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    v[i] = static_cast<unsigned char>(values[i]);
  const int level = OtsuLevel(v);
  // Only values strictly above the level are kept. A level of 40 therefore still leaves the whole
  // lower cluster out, while 180 would lose the lowest value of the upper one.
  EXPECT_GE(level, 40);
  EXPECT_LT(level, 180);
  MapAbove(v, level);
  // The expectation uses the level that was found, so the lone 100 is checked on whichever side it
  // falls.
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(v[i], values[i] > level ? 255 : 0) << values[i];
  // A level between integers: 100 stays below 100.5, 101 would not.
  F3DTModel<unsigned char> w;
  Resize(w, 3, 1, 1);
  w[0] = 100, w[1] = 101, w[2] = 0;
  MapAbove(w, 100.5);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 255);
  EXPECT_EQ(w[2], 0);
  // One value only: no split has two classes; the level is 0 and every non-zero voxel is above.
  F3DTModel<unsigned char> flat;
  Resize(flat, 4, 1, 1);
  for (std::size_t i = 0; i < 4; ++i)
    flat[i] = 7;
  EXPECT_EQ(OtsuLevel(flat), 0);
}

TEST(Threshold, RefusalOfAGrayscaleImageNamesTheKey) {
  InputVolumes v;
  Resize(v.I, 6, 1, 1);
  // The values are 0, 40, 80, 120, 160 and 200: six intensities, two more than are accepted.
  for (std::size_t i = 0; i < 6; ++i)
    v.I[i] = static_cast<unsigned char>(40 * i);
  EXPECT_EQ(TestInputVolume(v, false, false),
            std::optional<std::string>("ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES"));
  // The returned text is the general refusal; the count and the advice about the key are kept
  // apart in refusalDetail.
  EXPECT_EQ(v.refusalDetail,
            "ERROR: the image has 6 intensities; for a grayscale image, the key Threshold (a "
            "number, or otsu) makes the phase the voxels above it");
}

TEST(InputCensus, MapsAndDecidesMaskMode) {
  const struct {
    const char* name;
    std::vector<int> input;
    bool accepted;
    bool maskMode;
    std::vector<int> phase;
    std::vector<int> mask;  // empty: 1 x 1 x 1 holding 0
  } cases[] = {
      {"0/7 binary", {0, 7, 7, 0}, true, false, {0, 255, 255, 0}, {}},
      {"0/100/255", {0, 100, 255, 100}, true, true, {0, 255, 0, 255}, {0, 255, 255, 255}},
      {"0/50/100/255", {50, 0, 100, 255}, true, true, {255, 0, 255, 0}, {255, 0, 255, 255}},
      {"1/2/3 without 0 or 255", {1, 2, 3}, true, true, {255, 255, 255}, {255, 255, 255}},
      {"two non-zero intensities", {4, 9}, true, false, {255, 255}, {}},
      {"one intensity", {5, 5, 5}, false, false, {}, {}},
      {"five intensities", {0, 1, 2, 3, 255}, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputVolumes v;
    v.I = Volume(c.input);
    const std::optional<std::string> refusal = TestInputVolume(v, false, false);
    EXPECT_EQ(!refusal, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(refusal, "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES");
      // After a refusal the volumes are not looked at.
      continue;
    }
    EXPECT_EQ(v.maskMode, c.maskMode);
    EXPECT_EQ(Values(v.I), c.phase);
    if (c.mask.empty()) {
      EXPECT_EQ(v.mask.Size(), 1u);
      EXPECT_EQ(v.mask[0], 0);
    } else {
      EXPECT_EQ(Values(v.mask), c.mask);
    }
  }
}

// The mask-mode sample of the benchmarks: the input checks take the cylinder as the mask and its
// pores as the phase, and nothing outside the cylinder.
TEST(InputCensus, CylinderSampleIsMaskModeWithThePoresAsPhase) {
  const F3DTModel<unsigned char> pores = testing::PorousFixture(21, 16, 5, 3);
  InputVolumes v;
  Resize(v.I, 21, 16, 5);
  // The image gets a copy because the cut and the check both change it, while the untouched pores
  // are needed for the comparison below.
  std::copy_n(pores.Data, pores.Size(), v.I.Data);
  CutToCylinder(v.I);
  ASSERT_EQ(TestInputVolume(v, false, false), std::nullopt);
  EXPECT_TRUE(v.maskMode);
  std::int64_t inside = 0, outside = 0;
  for (int z = 0; z < 5; ++z) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 21; ++x) {
        const std::size_t i = std::size_t(x + 21 * (y + 16 * z));
        // The axis runs through the middle of the 21 x 16 slice, at (20 / 2, 15 / 2), and the
        // radius is half the shorter side. The corner (0, 0) has 100 + 56.25 = 156.25, more than
        // 64, and lies outside.
        const double dx = x - 10.0, dy = y - 7.5;
        const bool inCylinder = dx * dx + dy * dy <= 8.0 * 8.0;
        (inCylinder ? inside : outside) += 1;
        ASSERT_EQ(v.mask[i], inCylinder ? 255 : 0) << x << " " << y << " " << z;
        ASSERT_EQ(v.I[i], inCylinder && pores[i] != 0 ? 255 : 0) << x << " " << y << " " << z;
      }
    }
  }
  // Both counts must be above zero, or the loop would have compared only one of the two kinds of
  // voxel.
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);
}

TEST(InputCensus, WithSkeleton) {
  InputVolumes v;
  v.I = Volume({0, 100, 255});
  // Without a skeleton these three intensities would be accepted as mask mode; with one, the first
  // volume must be binary.
  EXPECT_EQ(TestInputVolume(v, true, false), "ERROR IMAGE: THE IMAGE IS NOT BINARY");

  InputVolumes b;
  b.I = Volume({0, 3, 3});
  EXPECT_EQ(TestInputVolume(b, true, false), std::nullopt);
  EXPECT_EQ(Values(b.I), (std::vector<int>{0, 255, 255}));
  EXPECT_FALSE(b.maskMode);

  // The second volume decides mask mode when a skeleton is given.
  b.second = Volume({0, 100, 255});
  // The same InputVolumes is used again: its binary first volume left maskMode false, and the
  // second volume now turns it on.
  EXPECT_EQ(TestSecondVolume(b, true, false), std::nullopt);
  EXPECT_TRUE(b.maskMode);
  EXPECT_EQ(Values(b.second), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(Values(b.mask), (std::vector<int>{0, 255, 255}));

  b.second = Volume({0, 1, 2, 3, 4});
  EXPECT_EQ(TestSecondVolume(b, true, false), "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES");
  // The last argument reports values outside the byte range. The volume is the one just refused
  // for its five intensities, so the changed text shows that this test comes first.
  EXPECT_EQ(TestSecondVolume(b, true, true),
            "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]");
}

TEST(InputCensus, OrderOfTheTests) {
  InputVolumes zero;
  // The range flag is set as well, so the answer shows that the dimensions are tested before it.
  Resize(zero.I, 3, 0, 2);
  EXPECT_EQ(TestInputVolume(zero, false, true), "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO");

  // The integer range comes before the intensity count, even for a binary-looking volume.
  InputVolumes wide;
  // The bytes alone cannot show that a value was out of range, as 300 narrowed to a byte is 44;
  // the flag has to carry it.
  wide.I = Volume({0, 44});
  EXPECT_EQ(TestInputVolume(wide, false, true),
            "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]");
}

TEST(InputCensus, VoxelLimitUsesA64BitProduct) {
  // The limit of 1,000,000,000 voxels is itself allowed; one more slice gives 1,001,000,000 and
  // exceeds it.
  EXPECT_FALSE(ExceedsVoxelLimit(1000, 1000, 1000));
  EXPECT_TRUE(ExceedsVoxelLimit(1000, 1000, 1001));
  EXPECT_TRUE(ExceedsVoxelLimit(1001, 1000, 1000));
  EXPECT_FALSE(ExceedsVoxelLimit(1000000000, 1, 1));
  EXPECT_TRUE(ExceedsVoxelLimit(1000000001, 1, 1));
  // Header dimensions: no product of three ints may overflow, and no negative one is a size.
  EXPECT_TRUE(ExceedsVoxelLimit(2147483647, 2147483647, 2147483647));
  // The two minus signs cancel to 1,001,000,000, which a bare product would count as too large.
  EXPECT_FALSE(ExceedsVoxelLimit(-1000, -1000, 1001));
  EXPECT_FALSE(ExceedsVoxelLimit(2147483647, 2147483647, 0));
  EXPECT_TRUE(ExceedsVoxelLimit(65536, 65536, 1));  // wraps to 0 in 32 bits
  // The product, 4,000,000,000, would be negative in a signed 32-bit int and so pass as small.
  EXPECT_TRUE(ExceedsVoxelLimit(2000, 2000, 1000));
  EXPECT_FALSE(ExceedsVoxelLimit(1, 1, 1));
}

TEST(InputCensus, CountsEveryValueOnce) {
  // The 768 voxels hold each of the 256 byte values three times, so repeats must not add to the
  // count.
  F3DTModel<unsigned char> all(256, 3, 1);
  for (std::size_t i = 0; i < all.Size(); ++i)
    all[i] = static_cast<unsigned char>(i % 256);
  EXPECT_EQ(CountIntensities(all), 256);
  EXPECT_EQ(CountIntensities(Volume({9, 9, 0, 9})), 2);
}

}  // namespace
}  // namespace tort
