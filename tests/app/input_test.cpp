// Loading of the input files: the header limit before anything is allocated.
#include "app/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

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
    EXPECT_EQ(TestInputVolume(v, false, outOfRange),
              "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)");
    EXPECT_EQ(v.I.Size(), 1u);
  }
}

}  // namespace
}  // namespace tort
