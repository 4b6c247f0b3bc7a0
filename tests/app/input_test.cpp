// Intensity census and mappings of the input checks.
#include "app/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

F3DTModel<unsigned char> Volume(const std::vector<int>& values) {
  F3DTModel<unsigned char> v(int(values.size()), 1, 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    v[i] = static_cast<unsigned char>(values[i]);
  return v;
}

std::vector<int> Values(const F3DTModel<unsigned char>& v) {
  return std::vector<int>(v.Data, v.Data + v.Size());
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
    std::string refusal;
    EXPECT_EQ(TestInputVolume(v, false, false, refusal), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(refusal, "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES");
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
  std::copy_n(pores.Data, pores.Size(), v.I.Data);
  CutToCylinder(v.I);
  std::string refusal;
  ASSERT_TRUE(TestInputVolume(v, false, false, refusal)) << refusal;
  EXPECT_TRUE(v.maskMode);
  std::int64_t inside = 0, outside = 0;
  for (int z = 0; z < 5; ++z) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 21; ++x) {
        const std::size_t i = std::size_t(x + 21 * (y + 16 * z));
        const double dx = x - 10.0, dy = y - 7.5;
        const bool inCylinder = dx * dx + dy * dy <= 8.0 * 8.0;
        (inCylinder ? inside : outside) += 1;
        ASSERT_EQ(v.mask[i], inCylinder ? 255 : 0) << x << " " << y << " " << z;
        ASSERT_EQ(v.I[i], inCylinder && pores[i] != 0 ? 255 : 0) << x << " " << y << " " << z;
      }
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_GT(outside, 0);
}

TEST(InputCensus, WithSkeleton) {
  InputVolumes v;
  v.I = Volume({0, 100, 255});
  std::string refusal;
  EXPECT_FALSE(TestInputVolume(v, true, false, refusal));
  EXPECT_EQ(refusal, "ERROR IMAGE: THE IMAGE IS NOT BINARY");

  InputVolumes b;
  b.I = Volume({0, 3, 3});
  EXPECT_TRUE(TestInputVolume(b, true, false, refusal));
  EXPECT_EQ(Values(b.I), (std::vector<int>{0, 255, 255}));
  EXPECT_FALSE(b.maskMode);

  // The second volume decides mask mode when a skeleton is given.
  b.second = Volume({0, 100, 255});
  EXPECT_TRUE(TestSecondVolume(b, true, false, refusal));
  EXPECT_TRUE(b.maskMode);
  EXPECT_EQ(Values(b.second), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(Values(b.mask), (std::vector<int>{0, 255, 255}));

  b.second = Volume({0, 1, 2, 3, 4});
  EXPECT_FALSE(TestSecondVolume(b, true, false, refusal));
  EXPECT_EQ(refusal, "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES");
  EXPECT_FALSE(TestSecondVolume(b, true, true, refusal));
  EXPECT_EQ(refusal, "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]");
}

TEST(InputCensus, OrderOfTheTests) {
  std::string refusal;
  InputVolumes zero;
  Resize(zero.I, 3, 0, 2);
  EXPECT_FALSE(TestInputVolume(zero, false, true, refusal));
  EXPECT_EQ(refusal, "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO");

  // The integer range comes before the intensity count, even for a binary-looking volume.
  InputVolumes wide;
  wide.I = Volume({0, 44});
  EXPECT_FALSE(TestInputVolume(wide, false, true, refusal));
  EXPECT_EQ(refusal, "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]");
}

TEST(InputCensus, VoxelLimitUsesA64BitProduct) {
  EXPECT_FALSE(ExceedsVoxelLimit(1000, 1000, 1000));
  EXPECT_TRUE(ExceedsVoxelLimit(1000, 1000, 1001));
  EXPECT_TRUE(ExceedsVoxelLimit(1001, 1000, 1000));
  EXPECT_FALSE(ExceedsVoxelLimit(1000000000, 1, 1));
  EXPECT_TRUE(ExceedsVoxelLimit(1000000001, 1, 1));
  // Header dimensions: no product of three ints may overflow, and no negative one is a size.
  EXPECT_TRUE(ExceedsVoxelLimit(2147483647, 2147483647, 2147483647));
  EXPECT_FALSE(ExceedsVoxelLimit(-1000, -1000, 1001));
  EXPECT_FALSE(ExceedsVoxelLimit(2147483647, 2147483647, 0));
  EXPECT_TRUE(ExceedsVoxelLimit(65536, 65536, 1));  // wraps to 0 in 32 bits
  EXPECT_TRUE(ExceedsVoxelLimit(2000, 2000, 1000));
  EXPECT_FALSE(ExceedsVoxelLimit(1, 1, 1));
}

// The header decides, whatever the file's length: 7 bytes or, sparse, the whole block.
TEST(InputHeaderLimit, DecidedFromTheHeaderAlone) {
  const struct {
    const char* name;
    std::vector<std::int32_t> header;
    bool tooBig;
  } cases[] = {
      {"8-bit 1000^3", {300, 1000, 1000, 1000}, false},
      {"8-bit 1001 x 1000 x 1000", {300, 1001, 1000, 1000}, true},
      {"8-bit 1000 x 1000 x 1001", {300, 1000, 1000, 1001}, true},
      {"32-bit 1290^3", {301, 1290, 1290, 1290}, true},
      {"2-D 8-bit 1000000 x 1000", {200, 1000000, 1000}, false},
      {"2-D 8-bit 1000000 x 1001", {200, 1000000, 1001}, true},
      {"2-D 32-bit 46333 x 46333", {201, 46333, 46333}, true},
      {"negative dimensions", {300, -1000, -1000, 1001}, false},
      {"zero dimension", {300, 2147483647, 2147483647, 0}, false},
      {"float volume, a code the input refuses", {302, 1290, 1290, 1290}, false},
      {"header cut short", {300, 1290, 1290}, false},
  };
  testing::RunDirectory d;
  const std::string path = d.File("in.img");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.WriteRaw("in.img", c.header, std::string(7, '\0'));
    EXPECT_EQ(HeaderExceedsVoxelLimit(path), c.tooBig);
  }
  EXPECT_FALSE(HeaderExceedsVoxelLimit(d.File("missing.img")));
}

// An oversized header loads nothing, and the "Tests" refuse it before looking at any voxel.
TEST(InputHeaderLimit, OversizedInputIsNeverAllocated) {
  testing::RunDirectory d;
  const std::string path = d.File("in.img");
  for (const std::int32_t code : {300, 301}) {
    SCOPED_TRACE(code);
    d.WriteRaw("in.img", {code, 1001, 1000, 1000}, "");
    // Sparse: the file really holds every element, so only the header check stops the load.
    const std::uintmax_t elementBytes = code == 300 ? 1 : 4;
    std::filesystem::resize_file(path, 16 + 1001ull * 1000 * 1000 * elementBytes);
    InputVolumes v;
    bool outOfRange = true;
    std::string refusal;
    ASSERT_TRUE(LoadInputVolume(path, v, outOfRange, refusal)) << refusal;
    EXPECT_TRUE(v.oversized);
    EXPECT_FALSE(outOfRange);
    EXPECT_EQ(v.I.Size(), 1u);
    EXPECT_FALSE(TestInputVolume(v, false, outOfRange, refusal));
    EXPECT_EQ(refusal, "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)");
    EXPECT_EQ(v.I.Size(), 1u);
  }
}

TEST(InputCensus, CountsEveryValueOnce) {
  F3DTModel<unsigned char> all(256, 3, 1);
  for (std::size_t i = 0; i < all.Size(); ++i)
    all[i] = static_cast<unsigned char>(i % 256);
  EXPECT_EQ(CountIntensities(all), 256);
  EXPECT_EQ(CountIntensities(Volume({9, 9, 0, 9})), 2);
}

}  // namespace
}  // namespace tort
