// The warnings of runs whose numbers mean nothing: when each is given and what it says.
#include "measurement/run_warnings.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tort {
namespace {

// Checks the wording and the triggers of the messages given about runs whose figures say little or
// nothing. Each test calls its function directly with small made-up inputs; the warning functions
// answer with an optional string, and std::nullopt means that nothing is to be said. Where a table
// of cases is used, SCOPED_TRACE names the failing row. The tests share no state and need no
// order. The texts are mostly compared in full, so a changed wording must be changed here as well.
TEST(RunWarnings, FewerThanTwoStartingPointsWarn) {
  const std::string one =
      "WARNING: the sampling gave one starting point, which has no other point to reach: its "
      "coefficient and the M-scalar are 0 and mean nothing; ask for more points (nbStartPts)";
  const std::string none =
      "WARNING: the sampling gave no starting point: nothing is measured and the M-scalar means "
      "nothing; ask for more points (nbStartPts)";
  struct Case {
    int points;
    std::optional<std::string> warning;
  };
  // Two points are the smallest number without a warning, since each then has another to reach. A
  // negative count is treated as zero.
  const std::vector<Case> cases = {
      {-1, none}, {0, none}, {1, one}, {2, std::nullopt}, {64, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    EXPECT_EQ(FewStartingPointsWarning(c.points), c.warning);
  }
}

TEST(RunWarnings, RadiusZeroWithoutAPointReachingAnotherWarns) {
  struct Case {
    const char* name;
    int pointsOut;
    std::vector<double> coefficients;
    std::optional<std::string> warning;
  };
  // The tail starts with the closing bracket because the text inside it varies: the points alone,
  // or the points and how many of them are out.
  const std::string tail =
      "): the M-scalar is 0 and means nothing; the points may lie in separate pores, or be too "
      "few for the phase";
  // The number of points in the message is the length of the coefficient list, and the points out
  // are named only when there are some: four zeros with two out give "4 points, 2 of them out".
  // One coefficient above zero, even 1e-300, silences the warning, so a comparison with a
  // tolerance would break that case.
  const std::vector<Case> cases = {
      {"every point alone",
       0,
       {0, 0, 0},
       "WARNING: at radius 0 no starting point reaches another (3 points" + tail},
      {"some out, the others alone",
       2,
       {0, 0, 0, 0},
       "WARNING: at radius 0 no starting point reaches another (4 points, 2 of them out" + tail},
      {"negative zero is zero",
       0,
       {-0.0, 0},
       "WARNING: at radius 0 no starting point reaches another (2 points" + tail},
      {"one point reaching another", 0, {0, 0.5, 0}, std::nullopt},
      {"a tiny coefficient still counts", 1, {0, 1e-300}, std::nullopt},
      {"one point: the sampling's warning covers it", 0, {0}, std::nullopt},
      {"no point", 0, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NoPointReachesAnotherWarning(c.pointsOut, c.coefficients), c.warning);
  }
}

TEST(RunWarnings, MaskModeWhoseMaskIsThePhaseWarns) {
  // The index is an intensity and true means that it occurs; the empty braces set all 256 entries
  // to false. With 0, 1 and 2 present, 1 and 2 are both phase and mask, so the two cover the same
  // voxels.
  std::array<bool, 256> labels{};
  labels[0] = labels[1] = labels[2] = true;
  const std::optional<std::string> warning = MaskIsPhaseWarning(labels);
  ASSERT_TRUE(warning.has_value());
  // Searching backwards from position 0 can match only at the start, which makes this a test of
  // the prefix.
  EXPECT_EQ(warning->rfind("WARNING: in mask mode the mask is the phase itself", 0), 0u);
  EXPECT_NE(warning->find("1 by construction"), std::string::npos);
  // With solid inside the mask, or without any voxel outside it, the mask is more than the phase.
  std::array<bool, 256> solid = labels;
  solid[255] = true;
  EXPECT_EQ(MaskIsPhaseWarning(solid), std::nullopt);
  std::array<bool, 256> noZero{};
  noZero[100] = noZero[255] = noZero[7] = true;
  EXPECT_EQ(MaskIsPhaseWarning(noZero), std::nullopt);
}

TEST(RunWarnings, UnconvergedMapsAreCountedWithTheirRadii) {
  const std::string tail =
      ": their distances may be too long or missing, and the tortuosities with them; Iterations 0 "
      "runs every map until it converges";
  struct Case {
    const char* name;
    std::vector<int> perRadius;
    int iterations;
    std::optional<std::string> warning;
  };
  // The place in perRadius is the radius and the entry is its number of unconverged maps. The
  // warning gives their sum, 8 + 0 + 4 = 12, then the radii that have some. A sum of 1 takes the
  // singular, and an empty list gives no warning.
  const std::vector<Case> cases = {
      {"every map converged", {0, 0, 0}, 10, std::nullopt},
      {"no radius", {}, 10, std::nullopt},
      {"one map",
       {0, 1},
       10,
       "WARNING: 1 distance map did not converge within Iterations 10 (radius 1: 1)" + tail},
      {"radii without any are left out",
       {8, 0, 4},
       3,
       "WARNING: 12 distance maps did not converge within Iterations 3 (radius 0: 8, radius 2: "
       "4)" +
           tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnconvergedMapsWarning(c.perRadius, c.iterations), c.warning);
  }
}

TEST(RunWarnings, AnAxesOnlyRunNamesItsAxes) {
  // The axes are named in the order x, y, z, not in that of the key. An axis given twice counts
  // once, so "yy" takes the singular.
  EXPECT_EQ(AxesOnlyLine("zx"),
            "No starting point: the axes x, z are measured face to face, without points");
  EXPECT_EQ(AxesOnlyLine("yy"),
            "No starting point: the axis y is measured face to face, without points");
  EXPECT_EQ(AxesOnlyLine(""), std::nullopt);
  EXPECT_EQ(AxesOnlyLine("w"), std::nullopt) << "a key that names no axis measures none";
}

TEST(RunWarnings, VoxelsWhoseEdgesDifferPastTheBoundWarn) {
  struct Case {
    VoxelSize size;
    bool twoD;
    const char* ratio;  // in the warning; nullptr: none
  };
  // The ratio is the longest edge over the shortest, 2.5 / 0.5 = 5 in the third row, and it warns
  // only above 4. In 2-D only x and y enter, so 1, 5, 100 gives 5 and not 100. In the last row the
  // quotient is too large for a double and becomes infinite.
  const Case cases[] = {
      {{1, 1, 1}, false, nullptr},
      {{1, 1, 4}, false, nullptr},    // the bound itself is measured well
      {{0.5, 0.5, 2.5}, false, "5"},  // z the long edge
      {{4.5, 1, 1}, false, "4.5"},    // x the long edge
      {{2, 0.25, 2}, false, "8"},     // y the short one
      {{1, 1, 100}, true, nullptr},   // no distance crosses a 2-D image's z edge
      {{1, 5, 100}, true, "5"},       // but its plane counts
      {{1e-300, 1, 1e300}, false, "Infinity"},
  };
  for (const Metric metric : {Metric::k3x3x3, Metric::k5x5x5}) {
    // The rows below and the "4" in the expected text rest on this bound; a metric with another
    // bound needs rows of its own.
    EXPECT_EQ(WellMeasuredEdgeRatio(metric), 4.0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size.x) + " " + std::to_string(c.size.y) + " " +
                   std::to_string(c.size.z));
      const std::optional<std::string> w = ElongatedVoxelsWarning(c.size, c.twoD, metric);
      // This has to come before the text is built, because a std::string cannot be made from a
      // null pointer.
      if (c.ratio == nullptr) {
        EXPECT_EQ(w, std::nullopt);
        continue;
      }
      EXPECT_EQ(w, "WARNING: the voxel's longest edge is " + std::string(c.ratio) +
                       " times its shortest, more than the 4 the metric " +
                       std::string(MetricName(metric)) +
                       " measures well: distances, and the tortuosities with them, are less "
                       "exact");
    }
  }
}

TEST(RunWarnings, StrictRefusalCountsTheWarnings) {
  // A single warning is spoken of without a number; the count appears only in the plural form.
  EXPECT_EQ(StrictRefusal(1), "ERROR: --strict: the warning above refuses the run");
  EXPECT_EQ(StrictRefusal(3), "ERROR: --strict: the 3 warnings above refuse the run");
}

}  // namespace
}  // namespace tort
