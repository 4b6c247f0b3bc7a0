// Whole runs with the key VoxelSize: a bad value refused before anything is read or written, a
// good one named on the error stream and carried to the tables and the JSON document, and
// voxels too elongated for the metric warned of like the run's other warnings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/run_fixture.h"

namespace tort {
namespace {

using testing::FileBytes;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunDirectory;
using testing::RunKeys;

TEST(VoxelSizeRun, ABadValueIsRefusedInOneLineBeforeAnythingIsReadOrWritten) {
  const char* values[] = {"0 1 1", "1 -2 1", "nan 1 1", "1 inf 1", "1 1", "1 1 1 1", "a b c", ""};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    RunDirectory d;
    // No input at all: the refusal comes before the input is looked at.
    auto keys = RunKeys(d, "missing.img", "Stratified", 4);
    keys["ExportCSV"] = "t.csv";
    keys["ExportJSON"] = "run.json";
    keys["VoxelSize"] = value;
    d.WriteParameters(keys);
    const testing::RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_TRUE(o.console.empty()) << o.console.front();
    EXPECT_EQ(o.error_stream, "ERROR: parameter 'VoxelSize' has the value '" + std::string(value) +
                                  "', which is not three positive finite numbers (the edges x y "
                                  "z)\n");
    EXPECT_FALSE(o.result_exists);
    for (const char* name : {"t.csv", "t.radius.csv", "run.json", "out.img"})
      EXPECT_FALSE(std::filesystem::exists(d.File(name))) << name;
    // --check refuses it the same way.
    const testing::RunOutcome check = d.Run("--check");
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.error_stream, o.error_stream);
  }
}

TEST(VoxelSizeRun, TheKeysVoxelSizeIsNamedAndReachesTheTablesAndTheDocument) {
  RunDirectory d;
  d.WriteVolume("in.img", testing::PorousFixture(18, 16, 14, 5));
  auto keys = RunKeys(d, "in.img", "Stratified", 8, 3);
  keys["ExportCSV"] = "t.csv";
  keys["ExportJSON"] = "run.json";
  keys["Directions"] = "x";
  keys["VoxelSize"] = "0.5 0.5 1.5";
  keys["Unit"] = "µm";
  d.WriteParameters(keys);
  const testing::RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  // The first line of the error stream, as the input is loaded.
  EXPECT_THAT(
      o.error_stream,
      ::testing::StartsWith("Voxel size: 0.5 x 0.5 x 1.5 µm (x y z), from the key VoxelSize\n"));
  EXPECT_THAT(o.error_stream, HasSubstr("\nVoxel size 0.5 x 0.5 x 1.5 µm (x y z), from the key "
                                        "VoxelSize: radius 1 is 0.5 µm\n"));
  EXPECT_THAT(o.error_stream, Not(HasSubstr("WARNING")));
  const std::string radii = FileBytes(d.File("t.radius.csv"));
  EXPECT_THAT(radii, ::testing::StartsWith("radius,radius_length,points,"));
  EXPECT_THAT(radii, HasSubstr("\r\n1,0.5,"));
  EXPECT_THAT(FileBytes(d.File("t.directions.csv")),
              ::testing::StartsWith("radius,radius_length,axis,"));
  EXPECT_THAT(FileBytes(d.File("t.csv")), Not(HasSubstr("radius_length")))
      << "the point table keeps its columns";
  const std::string json = FileBytes(d.File("run.json"));
  EXPECT_THAT(json, HasSubstr("\n  \"voxel_size\": [0.5, 0.5, 1.5],\n  \"unit\": \"µm\",\n  "
                              "\"voxel_size_source\": \"key\",\n"));
  EXPECT_THAT(json, HasSubstr("\"radius_length\": 0.5,"));
  // The keys as written, among the run's parameters.
  EXPECT_THAT(json, HasSubstr("\n    \"VoxelSize\": \"0.5 0.5 1.5\",\n    \"Unit\": \"µm\"\n"));
  // --check names it the same way, from the key alone.
  const testing::RunOutcome check = d.Run("--check");
  EXPECT_EQ(check.exit_code, 0) << check.error_stream;
  EXPECT_THAT(check.error_stream,
              HasSubstr("Voxel size: 0.5 x 0.5 x 1.5 µm (x y z), from the key VoxelSize\n"));
  // The result file keeps its lines.
  for (const std::string& line : o.result)
    EXPECT_THAT(line, Not(HasSubstr("oxel"))) << line;
}

TEST(VoxelSizeRun, ElongatedVoxelsWarnAndStrictRefusesThem) {
  RunDirectory d;
  d.WriteVolume("in.img", testing::PorousFixture(14, 14, 10, 2));
  auto keys = RunKeys(d, "in.img", "Stratified", 6, 3);
  keys["VoxelSize"] = "1 1 5";
  d.WriteParameters(keys);
  const std::string warning =
      "WARNING: the voxel's longest edge is 5 times its shortest, more than the 4 the metric "
      "3x3x3 measures well: distances, and the tortuosities with them, are less exact\n";
  // The run and --check, which says what the run will say with the run's exit code.
  for (const std::string check : {"", "--check "}) {
    SCOPED_TRACE(check);
    const testing::RunOutcome plain = d.Run(check);
    EXPECT_EQ(plain.exit_code, 0) << plain.error_stream;
    EXPECT_THAT(plain.error_stream, HasSubstr(warning));
    const testing::RunOutcome strict = d.Run(check + "--strict");
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_THAT(strict.error_stream,
                HasSubstr(warning + "ERROR: --strict: the warning above refuses the run\n"));
  }
}

}  // namespace
}  // namespace tort
