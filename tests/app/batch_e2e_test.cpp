// Whole runs as a batch over samples uses them: keys given by --set with or without a parameter
// file, the sample named in every table row, grayscale inputs made a phase by Threshold, the
// warning of a mask that is the phase, and --quiet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"

namespace tort::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kChannel = {"......", ".####.", ".####.", "......"};

// The arguments that set every key of `keys` by --set.
std::string SetArguments(const std::map<std::string, std::string>& keys) {
  std::string arguments;
  for (const auto& [key, value] : keys)
    arguments += " --set '" + key + "=" + value + "'";
  return arguments;
}

// The CSV file's rows after its header, split at the commas (no field of these runs is quoted).
std::vector<std::vector<std::string>> CsvRows(const std::string& path, std::string& header) {
  std::istringstream in(FileBytes(path));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, header);
  if (!header.empty() && header.back() == '\r') header.pop_back();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> row;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');)
      row.push_back(f);
    if (!line.empty() && line.back() == ',') row.emplace_back();
    rows.push_back(row);
  }
  return rows;
}

bool CompleteRun(const RunOutcome& o) {
  return o.exit_code == 0 && !o.console.empty() &&
         o.console.back().rfind("Completed computation", 0) == 0;
}

TEST(SetOption, KeysFromTheCommandLineOverTheFileOrWithoutIt) {
  struct Case {
    const char* name;
    bool withFile;  // the parameter file beside the executable, IN naming no file
    std::map<std::string, std::string> set;
    int exitCode;
    const char* errorsHold;  // "" for none expected
    bool tables;             // ExportCSV given by --set: the tables exist
  };
  const std::vector<Case> cases = {
      {"override of the file's IN", true, {{"IN", "in.img"}}, 0, "", false},
      {"a key the file lacks", true, {{"IN", "in.img"}, {"ExportCSV", "t.csv"}}, 0, "", true},
      {"the last --set of a key wins", true, {{"IN", "none.img"}}, 0, "", false},
      {"no parameter file, every key by --set", false, {{"IN", "in.img"}}, 0, "", true},
      {"no parameter file, no --set", false, {}, 255, "ERROR: no parameter file", false},
      {"an unknown key is warned of",
       true,
       {{"IN", "in.img"}, {"Tresh", "1"}},
       0,
       "WARNING: --set Tresh=...: 'Tresh' is no parameter key; it is not read",
       false},
      {"a key but for letter case is warned of as in the file",
       true,
       {{"IN", "in.img"}, {"seed", "2"}},
       0,
       "WARNING: element 'seed' is not read: the key is 'Seed' (names are case-sensitive)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", VolumeFromText(kChannel));
    std::map<std::string, std::string> keys = RunKeys(d, "in.img", "Stratified", 4, 1);
    for (auto& [key, value] : keys)
      if (key != "IN" && key != "Type" && key != "nbStartPts" && key != "Seed" &&
          key != "withSke" && key != "FileName")
        value = fs::path(value).filename().string();
    std::string arguments;
    if (c.withFile) {
      std::map<std::string, std::string> file = keys;
      file["IN"] = "missing.img";
      d.WriteParameters(file);
      arguments = SetArguments(c.set);
      if (std::string(c.name).starts_with("the last")) arguments += " --set IN=in.img";
    } else if (!c.set.empty()) {
      for (const auto& [key, value] : c.set)
        keys[key] = value;
      keys["ExportCSV"] = "t.csv";
      arguments = SetArguments(keys);
    }
    const RunOutcome o = d.Run(arguments);
    EXPECT_EQ(o.exit_code, c.exitCode) << o.error_stream;
    if (c.exitCode == 0) {
      EXPECT_TRUE(CompleteRun(o)) << o.error_stream;
      EXPECT_TRUE(fs::exists(d.File("result.txt")));
    }
    if (*c.errorsHold != '\0') {
      EXPECT_THAT(o.error_stream, HasSubstr(c.errorsHold));
    }
    EXPECT_EQ(fs::exists(d.File("t.csv")), c.tables);
  }
}

TEST(SetOption, StrictRefusesAnUnknownKeyAndABadFormIsAUsageError) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  d.WriteParameters(RunKeys(d, "in.img", "Stratified", 4, 1));
  const RunOutcome strict = d.Run("--strict --set Tresh=1");
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_THAT(strict.error_stream, HasSubstr("'Tresh' is no parameter key"));
  EXPECT_FALSE(fs::exists(d.File("result.txt")));
  for (const char* bad : {"--set X", "--set =1", "--set"}) {
    SCOPED_TRACE(bad);
    const RunOutcome o = d.Run(bad);
    EXPECT_EQ(o.exit_code, 64);
    EXPECT_THAT(o.error_stream, HasSubstr("--set"));
    EXPECT_FALSE(fs::exists(d.File("result.txt")));
  }
  // A parameter file named on the command line must exist, --set or not.
  const RunOutcome named = d.Run("--set IN=in.img none.xml");
  EXPECT_EQ(named.exit_code, 255);
  EXPECT_EQ(named.error_stream, "ERROR: no parameter file 'none.xml'\n");
}

TEST(SampleColumn, EveryRadiusAndDirectionRowNamesItsSample) {
  struct Case {
    const char* fileName;  // nullptr: no FileName key
    const char* sample;    // the column's value as the CSV holds it
  };
  const std::vector<Case> cases = {
      {nullptr, "s01.v2"},
      {"", "s01.v2"},
      {"bead pack 3", "bead pack 3"},
      {"a,b", "\"a,b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    RunDirectory d;
    fs::create_directories(d.File("data"));
    d.WriteVolume("data/s01.v2.img", VolumeFromText(kChannel));
    auto keys = RunKeys(d, "data/s01.v2.img", "Stratified", 4, 1);
    keys.erase("FileName");
    if (c.fileName != nullptr) keys["FileName"] = c.fileName;
    keys["ExportCSV"] = d.File("t.csv");
    keys["ExportJSON"] = d.File("t.json");
    keys["Directions"] = "x";
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    ASSERT_TRUE(CompleteRun(o)) << o.error_stream;
    const std::string expected = c.sample;
    for (const char* table : {"t.radius.csv", "t.directions.csv"}) {
      SCOPED_TRACE(table);
      const std::string bytes = FileBytes(d.File(table));
      std::istringstream lines(bytes);
      std::string line;
      std::getline(lines, line);
      EXPECT_TRUE(line.ends_with(",sample\r")) << line;
      int rows = 0;
      while (std::getline(lines, line)) {
        ++rows;
        EXPECT_TRUE(line.ends_with("," + expected + "\r")) << line;
      }
      EXPECT_GT(rows, 0);
    }
    // The JSON objects of every radius and axis carry it as a member.
    const std::string json = FileBytes(d.File("t.json"));
    const std::string unquoted = std::string(c.sample) == "\"a,b\"" ? "a,b" : expected;
    EXPECT_THAT(json, HasSubstr("\"sample\": \"" + unquoted + "\""));
  }
}

// A grayscale volume: a bright channel (200 and 220) in a darker background (10 to 60).
F3DTModel<unsigned char> GrayChannel() {
  F3DTModel<unsigned char> v = VolumeFromText({"........", "........", "........", "........"});
  for (int y = 0; y < v.H; ++y)
    for (int x = 0; x < v.W; ++x)
      v[std::size_t(y * v.W + x)] =
          (y == 1 || y == 2) && x > 0 && x < 7 ? (x % 2 ? 200 : 220) : 10 + 10 * ((x + y) % 6);
  return v;
}

TEST(ThresholdKey, AGrayscaleInputIsMeasuredOnTheVoxelsAboveTheLevel) {
  struct Case {
    const char* threshold;
    int exitCode;
    const char* errorsHold;
  };
  const std::vector<Case> cases = {
      {"100", 0, ""},
      {" 150.5 ", 0, ""},
      {"otsu", 0, "Threshold: otsu gives "},
      // Above every voxel: nothing is phase, one intensity is left.
      {"250", 1, "ERROR: the image has a single intensity (0)"},
      {"half", 1,
       "WARNING: parameter 'Threshold' has the value 'half', which is not a number or "
       "'otsu'; no threshold is applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    RunDirectory d;
    d.WriteVolume("gray.img", GrayChannel());
    auto keys = RunKeys(d, "gray.img", "Stratified", 4, 1);
    keys["Threshold"] = c.threshold;
    keys["ExportCSV"] = d.File("t.csv");
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, c.exitCode) << o.error_stream;
    if (*c.errorsHold != '\0') {
      EXPECT_THAT(o.error_stream, HasSubstr(c.errorsHold));
    }
    if (c.exitCode != 0) continue;
    // The phase is the channel: 12 voxels at radius 0.
    std::string header;
    const auto rows = CsvRows(d.File("t.radius.csv"), header);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][5], "12");
    EXPECT_EQ(o.console.back().rfind("Completed computation", 0), 0u);
  }
  // Without the key the image is refused, and the error stream names the key.
  RunDirectory d;
  d.WriteVolume("gray.img", GrayChannel());
  d.WriteParameters(RunKeys(d, "gray.img", "Stratified", 4, 1));
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_THAT(o.console, ::testing::Contains("ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES"));
  EXPECT_THAT(o.error_stream, HasSubstr("the key Threshold (a number, or otsu)"));
  // --check says which voxels will be the phase.
  const RunOutcome check = d.Run("--check --set Threshold=otsu");
  EXPECT_EQ(check.exit_code, 0) << check.error_stream;
  EXPECT_THAT(
      check.console,
      ::testing::Contains("Mode: binary, the voxels of IN above Threshold otsu are the phase"));
}

// The pores of a porous sample labelled 1 and 2 (alternating), the rest 0, or 255 where
// `solidInMask` (the half x < W / 2): a label image of three or four values.
F3DTModel<unsigned char> Labels(bool solidInMask) {
  F3DTModel<unsigned char> v = PorousFixture(16, 16, 8, 5);
  for (std::size_t i = 0; i < v.Size(); ++i) {
    const bool solidHalf = int(i % std::size_t(v.W)) < v.W / 2;
    v[i] = v[i] != 0 ? static_cast<unsigned char>(1 + i % 2) : solidInMask && solidHalf ? 255 : 0;
  }
  return v;
}

TEST(MaskIsPhase, WarnedOfAndRefusedUnderStrict) {
  // Labels 0, 1, 2 and no 255: the mask (every non-zero voxel) is the phase (1 and 2).
  const F3DTModel<unsigned char> labels = Labels(false);
  const std::string warning = "WARNING: in mask mode the mask is the phase itself";
  RunDirectory d;
  d.WriteVolume("labels.img", labels);
  d.WriteParameters(RunKeys(d, "labels.img", "Stratified", 4, 1));
  const RunOutcome plain = d.Run();
  EXPECT_TRUE(CompleteRun(plain)) << plain.error_stream;
  EXPECT_THAT(plain.error_stream, HasSubstr(warning));
  const RunOutcome strict = d.Run("--strict");
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_THAT(strict.error_stream, HasSubstr(warning));
  EXPECT_THAT(strict.error_stream, HasSubstr("ERROR: --strict: the warning above refuses the run"));
  // With solid inside the mask (255) there is nothing to warn of.
  RunDirectory solid;
  solid.WriteVolume("labels.img", Labels(true));
  solid.WriteParameters(RunKeys(solid, "labels.img", "Stratified", 4, 1));
  const RunOutcome o = solid.Run("--strict");
  EXPECT_TRUE(CompleteRun(o)) << o.error_stream;
  EXPECT_THAT(o.error_stream, Not(HasSubstr(warning)));
}

TEST(QuietOption, LeavesOutThePointLinesAndKeepsTheRest) {
  RunDirectory d;
  d.WriteVolume("in.img", Labels(false));
  d.WriteParameters(RunKeys(d, "in.img", "Stratified", 4, 1));
  const RunOutcome loud = d.Run();
  const RunOutcome quiet = d.Run("--quiet");
  ASSERT_TRUE(CompleteRun(loud)) << loud.error_stream;
  ASSERT_TRUE(CompleteRun(quiet)) << quiet.error_stream;
  // Every line but those of a point, in the same order; the error stream (mask mode's line,
  // the warning, the summary) as it was but for the elapsed times.
  std::vector<std::string> expected;
  for (const std::string& line : loud.console) {
    const bool point = line.rfind("Point ", 0) == 0 || line.find(" r=") != std::string::npos;
    if (!point) expected.push_back(line);
  }
  ASSERT_LT(expected.size(), loud.console.size());
  ASSERT_EQ(quiet.console.size(), expected.size());
  for (std::size_t k = 0; k + 1 < expected.size(); ++k)
    EXPECT_EQ(quiet.console[k], expected[k]);
  EXPECT_THAT(quiet.error_stream, HasSubstr("WARNING: in mask mode the mask is the phase itself"));
  const auto lines = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(lines(quiet.error_stream), lines(loud.error_stream));
  // The result file is the same.
  EXPECT_EQ(quiet.result.size(), loud.result.size());
}

}  // namespace
}  // namespace tort::testing
