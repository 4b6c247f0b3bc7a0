// The warnings of runs whose numbers mean nothing: when each is given and what it says.
#include "measurement/run_warnings.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tort {
namespace {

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
  const std::string tail =
      "): the M-scalar is 0 and means nothing; the points may lie in separate pores, or be too "
      "few for the phase";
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
  std::array<bool, 256> labels{};
  labels[0] = labels[1] = labels[2] = true;
  const std::optional<std::string> warning = MaskIsPhaseWarning(labels);
  ASSERT_TRUE(warning.has_value());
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

TEST(RunWarnings, StrictRefusalCountsTheWarnings) {
  EXPECT_EQ(StrictRefusal(1), "ERROR: --strict: the warning above refuses the run");
  EXPECT_EQ(StrictRefusal(3), "ERROR: --strict: the 3 warnings above refuse the run");
}

}  // namespace
}  // namespace tort
