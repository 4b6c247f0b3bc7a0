// Whole runs of the program on the long meander, whose points' maps need more than ten
// iterations: the warning, `--strict`, the radius table's count, and runs that converge (their
// outputs as before); and a run of the axes alone, which says what it measured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tools/validation_fixtures.h"

namespace tort::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct MeanderRun {
  RunOutcome outcome;
  std::string radiusTable;
};

MeanderRun RunMeander(const std::string& iterations, const std::string& arguments = "",
                      const std::string& points = "8", const std::string& directions = "") {
  RunDirectory d;
  d.WriteVolume("in.img", Meander(30, 7, 3).volume);
  auto keys = RunKeys(d, "in.img", "Stratified", 8, 3);
  keys["IN"] = "in.img";
  keys["nbStartPts"] = points;
  keys["ExportCSV"] = "table.csv";
  if (!iterations.empty()) keys["Iterations"] = iterations;
  if (!directions.empty()) keys["Directions"] = directions;
  d.WriteParameters(keys);
  MeanderRun run{d.Run(arguments), FileBytes(d.File("table.radius.csv"))};
  return run;
}

// The unconverged_maps column, radius by radius.
std::vector<std::string> UnconvergedColumn(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> column;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The column before the last, `sample`.
    const std::size_t end = line.rfind(',');
    const std::size_t begin = line.rfind(',', end - 1) + 1;
    column.push_back(line.substr(begin, end - begin));
  }
  return column;
}

TEST(ConvergenceRun, MapsThatStopShortAreCountedAndWarnedOfOnce) {
  const MeanderRun budgeted = RunMeander("");
  ASSERT_EQ(budgeted.outcome.exit_code, 0) << budgeted.outcome.error_stream;
  const std::string& errors = budgeted.outcome.error_stream;
  const std::size_t at = errors.find("did not converge");
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_EQ(errors.find("did not converge", at + 1), std::string::npos) << "one line per run";
  const std::string line =
      errors.substr(errors.rfind('\n', at) + 1, errors.find('\n', at) - errors.rfind('\n', at) - 1);
  EXPECT_THAT(line, ::testing::MatchesRegex("WARNING: [0-9]+ distance maps? did not converge "
                                            "within Iterations 10 \\(radius 0: [0-9]+.*\\): .*"));
  EXPECT_THAT(line, HasSubstr("Iterations 0 runs every map until it converges"));
  const std::vector<std::string> counts = UnconvergedColumn(budgeted.radiusTable);
  ASSERT_FALSE(counts.empty());
  EXPECT_NE(counts[0], "0");
  EXPECT_THAT(line, HasSubstr("radius 0: " + counts[0]));

  // --strict refuses the run as it refuses the other run-time warnings.
  const MeanderRun strict = RunMeander("", "--strict");
  EXPECT_EQ(strict.outcome.exit_code, 1);
  EXPECT_THAT(strict.outcome.error_stream, HasSubstr("did not converge"));
  EXPECT_THAT(strict.outcome.error_stream,
              HasSubstr("ERROR: --strict: the warning above refuses the run"));

  // Iterations 0 converges every map: no warning, a zero count, and other coefficients.
  const MeanderRun converged = RunMeander("0", "--strict");
  EXPECT_EQ(converged.outcome.exit_code, 0) << converged.outcome.error_stream;
  EXPECT_THAT(converged.outcome.error_stream, Not(HasSubstr("did not converge")));
  EXPECT_THAT(UnconvergedColumn(converged.radiusTable), ::testing::Each("0"));
  EXPECT_NE(converged.outcome.result, budgeted.outcome.result);
}

TEST(ConvergenceRun, TheAxesAloneAreSaidToBeMeasured) {
  for (const char* arguments : {"", "--strict"}) {
    SCOPED_TRACE(arguments);
    const MeanderRun axes = RunMeander("", arguments, "0", "x");
    EXPECT_EQ(axes.outcome.exit_code, 0) << axes.outcome.error_stream;
    const std::string& errors = axes.outcome.error_stream;
    EXPECT_THAT(axes.outcome.console,
                ::testing::Contains(
                    "No starting point: the axis x is measured face to face, without points"));
    EXPECT_THAT(errors, Not(HasSubstr("nothing is measured")));
    EXPECT_THAT(errors, Not(HasSubstr("nothing was measured")));
    EXPECT_THAT(errors, Not(HasSubstr("WARNING")));
    EXPECT_THAT(errors, HasSubstr("No starting point: the axes alone were measured face to face, "
                                  "at radii 0 to "));
    // The meander's axis, converged by default, at its exact length.
    EXPECT_THAT(errors, HasSubstr("Along x at radius 0: tortuosity "));
    EXPECT_THAT(errors, HasSubstr("100 % of the outlet reached"));
  }
  // With points, the summary stays the one of today.
  const MeanderRun points = RunMeander("0", "", "8", "x");
  EXPECT_THAT(points.outcome.error_stream, HasSubstr("Tortuosity at radius 0: "));
  EXPECT_THAT(points.outcome.error_stream, Not(HasSubstr("the axes alone")));
}

}  // namespace
}  // namespace tort::testing
