// The end-of-run summary's mark of the radii whose connected tortuosity rests on few points.
#include "measurement/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tort {
namespace {

// A run of `n` points whose radii 0, 1, ... keep `connected` points each.
Measurement RunKeeping(int n, const std::vector<int>& connected) {
  Measurement m;
  // Only the number of points matters here; their positions stay at the default.
  m.sampled.points.resize(std::size_t(n));
  m.R = 20;
  for (std::size_t r = 0; r < connected.size(); ++r) {
    RadiusResult radius;
    radius.r = int(r);
    // Every point has the same status at every radius, so the cases differ only in their connected
    // counts and the values derived from them.
    radius.status.assign(std::size_t(n), PointStatus::kIn);
    radius.connectedPoints = connected[r];
    // A radius without connected points gets 0 here and for the M-scalar, which stands for no
    // value; the mark is expected to pass over such radii.
    radius.connectedTortuosity = connected[r] > 0 ? 1.1 : 0.0;
    radius.mScalar = connected[r] > 0 ? 1.2 : 0.0;
    m.radii.push_back(radius);
  }
  return m;
}

struct FewCase {
  const char* name;
  int n;
  std::vector<int> connected;
  const char* mark;  // what the last line ends with, "" for no mark
};

// The fixture is empty and serves only to hand each FewCase to the test.
class SummaryFewPoints : public ::testing::TestWithParam<FewCase> {};

TEST_P(SummaryFewPoints, NamesTheRadiiThatHaveAValueOnFewPoints) {
  const FewCase& c = GetParam();
  const std::vector<std::string> lines = SummaryLines(RunKeeping(c.n, c.connected), 10);
  ASSERT_FALSE(lines.empty());
  // The mark is expected at the end of the last line, so the other lines are not searched.
  const std::string& last = lines.back();
  if (std::string(c.mark).empty()) {
    EXPECT_THAT(last, ::testing::Not(::testing::HasSubstr("few connected points"))) << last;
  } else {
    EXPECT_THAT(last, ::testing::HasSubstr(
                          "; few connected points (fewer than 10, or than a tenth of the starting "
                          "points) at " +
                          std::string(c.mark) +
                          ": there the tortuosity may be that of isolated "
                          "blobs"))
        << last;
  }
}

// With 40 points a tenth is only 4, so the limit of 10 decides: 10 is enough and 9 is few. With
// 300 points a tenth is 30, so 29 is few although it is above 10. Three or more radii in a row are
// written as a range, while two neighbours are listed singly, as in "1, 2 and 4".
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryFewPoints,
    ::testing::Values(FewCase{"NoneFew", 40, {40, 30, 10, 0}, ""},
                      FewCase{"OneRadius", 40, {40, 20, 9, 0}, "radius 2"},
                      FewCase{"ARun", 40, {40, 8, 5, 2, 0}, "radii 1 to 3"},
                      FewCase{"TwoAndALone", 40, {40, 8, 5, 12, 4, 0}, "radii 1, 2 and 4"},
                      FewCase{"ATenthOfManyPoints", 300, {300, 40, 29, 0}, "radius 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Summary, NoConnectedPointAtRadiusZeroHasNoTortuosity) {
  // The only radius has no connected point, so both the tortuosity and the M-scalar must read n/a
  // instead of 0.
  const std::vector<std::string> lines = SummaryLines(RunKeeping(5, {0}), 10);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::StartsWith("Tortuosity at radius 0: n/a (no interval) over 0 "
                                              "connected points; M-scalar n/a (no interval)"));
}

TEST(Summary, AGivenVoxelSizeIsNamedAfterTheFirstLineAndNoneLeavesTheLinesAsTheyAre) {
  Measurement m = RunKeeping(5, {5, 4});
  // These lines are taken before any voxel size is set and serve as the reference for both
  // comparisons below.
  const std::vector<std::string> unit = SummaryLines(m, 10);
  m.voxelSize = VoxelSize{0.5, 0.25, 2};
  m.unit = "µm";
  EXPECT_EQ(SummaryLines(m, 10), unit) << "an edge without its source is no voxel size given";
  m.voxelSizeSource = "tiff";
  std::vector<std::string> lines = SummaryLines(m, 10);
  ASSERT_EQ(lines.size(), unit.size() + 1);
  // The length given for radius 1 equals the shortest of the three edges, 0.25.
  EXPECT_EQ(lines[1],
            "Voxel size 0.5 x 0.25 x 2 µm (x y z), from the TIFF calibration: radius 1 is 0.25 µm");
  // With the added line taken out, the rest must equal the reference, which shows that the voxel
  // size changes no other line.
  lines.erase(lines.begin() + 1);
  EXPECT_EQ(lines, unit);
  EXPECT_EQ(VoxelSizeText(VoxelSize{1, 1, 3}, "mm", "key"),
            "1 x 1 x 3 mm (x y z), from the key VoxelSize");
  EXPECT_EQ(VoxelSizeText(VoxelSize{1, 1, 3}, "a\nb", "spacing"),
            "1 x 1 x 3 a b (x y z), from spacing=")
      << "a unit stays on its line";
}

}  // namespace
}  // namespace tort
