// Whole runs with MaxRadius: the sweep ends after that radius, and what it measured is the full
// sweep's first radii to the byte; a bad value is the known keys' warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"

namespace tort::testing {
namespace {

using ::testing::HasSubstr;

struct Sweep {
  RunOutcome outcome;
  Leftovers left;  // the last line, with its time, left out
  std::string json;
};

// A porous sample whose sweep measures radii 0 to 4, with `maxRadius` (none: empty).
Sweep RunSweep(const std::string& maxRadius, const std::string& arguments = "") {
  RunDirectory d;
  d.WriteVolume("in.img", PorousFixture(30, 26, 20, 4));
  auto keys = RelativeRunKeys(d, "in.img", "Stratified", 12, 3);
  keys["ExportJSON"] = "run.json";
  keys["Threads"] = "3";
  if (!maxRadius.empty()) keys["MaxRadius"] = maxRadius;
  d.WriteParameters(keys);
  Sweep s;
  s.outcome = d.Run(arguments);
  if (s.outcome.exit_code == 0) s.left = CollectLeftovers(d, s.outcome);
  s.json = FileBytes(d.File("run.json"));
  return s;
}

// The lines of `whole` from the first to the one that starts with `prefix` (excluded); all of
// them when none does.
std::vector<std::string> LinesBefore(const std::vector<std::string>& whole,
                                     const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : whole) {
    if (line.rfind(prefix, 0) == 0) break;
    lines.push_back(line);
  }
  return lines;
}

std::size_t LineCount(const std::string& text) {
  std::size_t lines = 0;
  for (const char c : text)
    lines += c == '\n' ? 1 : 0;
  return lines;
}

// The document's "largest_radius"; -1 without one.
int LargestRadius(const std::string& json) {
  const std::string key = "\"largest_radius\": ";
  const std::size_t at = json.find(key);
  return at == std::string::npos ? -1 : std::stoi(json.substr(at + key.size()));
}

TEST(MaxRadius, TheSweepEndsAfterItWithTheFullSweepsFirstRadii) {
  const Sweep full = RunSweep("");
  ASSERT_EQ(full.outcome.exit_code, 0) << full.outcome.error_stream;
  // The full sweep goes on past radius 2.
  ASSERT_THAT(full.left.result, ::testing::Contains("Radius = 3"));
  const std::size_t radii = LineCount(full.left.radiusTable) - 1;
  const std::size_t points = (LineCount(full.left.table) - 1) / radii;
  ASSERT_GT(points, 2u);
  ASSERT_GT(LargestRadius(full.json), 3);
  for (const int maxRadius : {0, 1}) {
    SCOPED_TRACE(maxRadius);
    const Sweep cut = RunSweep(std::to_string(maxRadius));
    ASSERT_EQ(cut.outcome.exit_code, 0) << cut.outcome.error_stream;
    const std::string next = "Radius = " + std::to_string(maxRadius + 1);
    // The result file's blocks, the console's lines of the loop and both tables: the full
    // sweep's up to the next radius, and nothing after.
    EXPECT_EQ(cut.left.result, LinesBefore(full.left.result, next));
    EXPECT_EQ(cut.left.console, LinesBefore(full.left.console, next + "/"));
    EXPECT_EQ(full.left.table.rfind(cut.left.table, 0), 0u);
    EXPECT_EQ(full.left.radiusTable.rfind(cut.left.radiusTable, 0), 0u);
    // A header and a row per radius; a header and the points of every radius.
    EXPECT_EQ(LineCount(cut.left.radiusTable), 1 + std::size_t(maxRadius + 1));
    EXPECT_EQ(LineCount(cut.left.table), 1 + points * std::size_t(maxRadius + 1));
    // The mean map is radius 0's, whatever the sweep measures after it.
    EXPECT_TRUE(cut.left.image == full.left.image);
    // The JSON document names the key; the volume's largest radius stays its own.
    EXPECT_THAT(cut.json, HasSubstr("\"MaxRadius\": " + std::to_string(maxRadius) + "\n"));
    EXPECT_THAT(full.json, ::testing::Not(HasSubstr("MaxRadius")));
    EXPECT_EQ(LargestRadius(cut.json), LargestRadius(full.json));
  }
  // Past the sweep's end it changes nothing: every output as without it.
  ExpectSameLeftovers(RunSweep("400").left, full.left);
}

TEST(MaxRadius, ABadValueIsWarnedOfAndEveryRadiusIsMeasured) {
  const Sweep full = RunSweep("");
  const Sweep bad = RunSweep("-1");
  const std::string warning =
      "WARNING: parameter 'MaxRadius' has the value '-1', which is not 0 or a positive integer; "
      "every radius is measured";
  EXPECT_THAT(bad.outcome.error_stream, HasSubstr(warning));
  EXPECT_EQ(bad.left.result, full.left.result);
  EXPECT_TRUE(bad.left.table == full.left.table);
  const Sweep strict = RunSweep("1.5", "--strict");
  EXPECT_EQ(strict.outcome.exit_code, 1);
  EXPECT_THAT(strict.outcome.error_stream, HasSubstr("'MaxRadius' has the value '1.5'"));
  EXPECT_FALSE(strict.outcome.result_exists);
}

}  // namespace
}  // namespace tort::testing
