// Whole runs by the command line: a parameter file named on it, usage errors, --strict and
// --check, each with what it may read and write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"

namespace tort::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The directory's names without the run's captured streams.
std::vector<std::string> Names(const RunDirectory& d) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(d.path())) {
    const std::string name = fs::relative(e.path(), d.path()).string();
    if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kChannel = {"......", ".####.", "......"};

// The parameters of a complete run on the channel fixture, moved to `sub/job.xml`.
void WriteJob(const RunDirectory& d, std::map<std::string, std::string> keys) {
  d.WriteParameters(keys);
  fs::create_directories(d.File("sub"));
  fs::rename(d.File("tortuosityPAR.xml"), d.File("sub/job.xml"));
}

TEST(CommandLineRun, UsageErrorsReadAndWriteNothingAndExitWith64) {
  struct Case {
    std::string arguments;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"--bogus", "tortuosity: unknown option '--bogus'"},
      {"extra arguments",
       "tortuosity: a second parameter file 'arguments' after 'extra' (one at "
       "most)"},
      {"--helpme -version", "tortuosity: unknown option '--helpme'"},
      {"--check ''", "tortuosity: an empty argument where a parameter file was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    for (const bool withParameters : {false, true}) {
      RunDirectory d;
      if (withParameters) {
        d.WriteVolume("in.img", VolumeFromText(kChannel));
        d.WriteParameters(RunKeys(d, "in.img", "1D", 2));
      }
      const std::vector<std::string> before = Names(d);
      const RunOutcome o = d.Run(c.arguments);
      EXPECT_EQ(o.exit_code, 64);
      EXPECT_THAT(o.console, ElementsAre());
      EXPECT_THAT(o.error_stream, StartsWith(c.problem + "\nUsage: tortuosity [--check]"));
      EXPECT_EQ(Names(d), before);
    }
  }
}

TEST(CommandLineRun, ParameterFileNamedOnTheCommandLineIsTheOneRead) {
  RunDirectory d;
  d.WriteImage2D("in.img",
                 VolumeFromText(std::vector<std::string>(8, "." + std::string(20, '#') + ".")));
  // The default file beside the executable names another input: it must not be read.
  std::map<std::string, std::string> decoy = RunKeys(d, "absent.img", "1D", 2);
  auto keys = RunKeys(d, "in.img", "1D", 2);
  // Paths inside the file are relative to the working directory, not to the file's directory.
  keys["IN"] = "in.img";
  WriteJob(d, keys);
  d.WriteParameters(decoy);
  const RunOutcome o = d.Run("sub/job.xml");
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
  ASSERT_FALSE(o.console.empty());
  EXPECT_THAT(o.console.back(), StartsWith("Completed computation"));
  EXPECT_THAT(o.result, ::testing::Contains("Starting points number = 2 "));

  // An output naming the file given is a clash, as for the file beside the executable.
  keys["OUTPREV"] = "sub/job.xml";
  WriteJob(d, keys);
  const RunOutcome clash = d.Run("sub/job.xml");
  EXPECT_EQ(clash.exit_code, 5);
  EXPECT_EQ(clash.error_stream,
            "ERROR: output OUTPREV 'sub/job.xml' is the same file as the parameter file "
            "'sub/job.xml'\n");
  keys.erase("OUTPREV");
  WriteJob(d, keys);

  // The same file after `--`, and a file that is not there: the run's missing-file exit code.
  EXPECT_EQ(d.Run("-- sub/job.xml").exit_code, 0);
  const RunOutcome missing = d.Run("sub/none.xml");
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_EQ(missing.error_stream, "ERROR: no parameter file 'sub/none.xml'\n");
  EXPECT_THAT(missing.console, ElementsAre());
}

TEST(CommandLineRun, StrictTurnsEveryWarningIntoARefusalBeforeAnyOutput) {
  struct Case {
    const char* name;
    std::string xmlTail;  // added inside the parameters
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"misspelt key", "<NbStartPts Value=\"4\"/>",
       "WARNING: element 'NbStartPts' is not read: the key is 'nbStartPts' (names are "
       "case-sensitive)"},
      {"value in a lower-case attribute", "<Threads value=\"2\"/>",
       "WARNING: parameter 'Threads' has no attribute 'Value' but value=\"2\" (attribute names "
       "are case-sensitive); the key takes its default"},
      {"value that is no integer", "<MemoryLimit Value=\"abc\"/>",
       "WARNING: parameter 'MemoryLimit' has the value 'abc', which is not an integer; 0 is used"},
      {"unknown metric", "<Metric Value=\"7x7x7\"/>",
       "WARNING: parameter 'Metric' has the value '7x7x7', which is not 3x3x3 or 5x5x5; 3x3x3 is "
       "used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", VolumeFromText(kChannel));
    d.WriteParameters(RunKeys(d, "in.img", "Stratified", 2));
    std::string xml = FileBytes(d.File("tortuosityPAR.xml"));
    xml.insert(xml.rfind("</Parameters>"), c.xmlTail + "\n");
    d.WriteParameterText(xml);
    const std::vector<std::string> before = Names(d);
    const RunOutcome strict = d.Run("--strict");
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_THAT(strict.console, ElementsAre());
    EXPECT_EQ(strict.error_stream,
              c.warning + "\nERROR: --strict: the warning above refuses the run\n");
    EXPECT_EQ(Names(d), before);
    // Without --strict the warning is given and the run goes on to its end.
    const RunOutcome plain = d.Run();
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_THAT(plain.error_stream, HasSubstr(c.warning + "\n"));
  }
  // A file that is not well-formed XML is a warning too (its elements are then not read).
  RunDirectory d;
  d.WriteParameterText("<Parameters><nbstartpts Value=\"2\"/><Export Value=\"x\">");
  const RunOutcome o = d.Run("--strict");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_THAT(o.error_stream, HasSubstr("is not well-formed XML"));
  EXPECT_THAT(o.error_stream, ::testing::EndsWith("ERROR: --strict: the warning above refuses "
                                                  "the run\n"));
}

// Warnings that only the run can give: one starting point, no point reaching another at
// radius 0. Without --strict the run goes on; with it, it ends there with exit code 1.
TEST(CommandLineRun, WarningsOfTheRunAndStrict) {
  struct Case {
    const char* name;
    std::vector<std::string> volume;
    int points;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"one starting point",
       {".........", ".#######.", "........."},
       1,
       "WARNING: the sampling gave one starting point"},
      // Two pores apart: each point reaches nothing.
      {"points in separate pores",
       {"#.....#", "#.....#", "#.....#"},
       2,
       "WARNING: at radius 0 no starting point reaches another (2 points)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", VolumeFromText(c.volume));
    d.WriteParameters(RunKeys(d, "in.img", "1D", c.points));
    const RunOutcome plain = d.Run();
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_THAT(plain.error_stream, HasSubstr(c.warning));
    EXPECT_THAT(plain.console.back(), StartsWith("Completed computation"));
    const RunOutcome strict = d.Run("--strict");
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_THAT(strict.error_stream, HasSubstr(c.warning));
    EXPECT_THAT(strict.error_stream,
                HasSubstr("ERROR: --strict: the warning above refuses the run\n"));
    EXPECT_THAT(strict.console.back(), ::testing::Not(StartsWith("Completed computation")));
  }
}

TEST(CommandLineRun, MaskModeSaysWhichIntensityPlaysWhichRole) {
  RunDirectory d;
  // 0 outside, 255 the mask's solid, 128 the phase.
  d.WriteVolume("in.img", VolumeFromText({"0000000", "0#999#0", "0#999#0", "0000000"}));
  d.WriteParameters(RunKeys(d, "in.img", "1D", 3));
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_THAT(o.error_stream,
              HasSubstr("Mask mode, from 3 intensities: phase 9; mask without the phase: 255; "
                        "outside the mask: 0\n"));
}

TEST(CommandLineRun, CheckPrintsThePlanAndWritesNothing) {
  RunDirectory d;
  d.WriteVolume("in.img",
                VolumeFromText({"......", ".####.", "......", "", "......", ".####.", "......"}));
  auto keys = RunKeys(d, "in.img", "Stratified", 8);
  keys["Threads"] = "3";
  keys["MemoryLimit"] = "100";
  d.WriteParameters(keys);
  const std::vector<std::string> before = Names(d);
  const RunOutcome o = d.Run("--check");
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_EQ(Names(d), before);
  ASSERT_EQ(o.console.size(), 6u);
  EXPECT_EQ(o.console[1], "IN '" + d.File("in.img") +
                              "': a 3-D typed image file of 8-bit integers (code 300), 6 x 3 x 2 "
                              "(36 voxels)");
  EXPECT_THAT(o.console[2], StartsWith("Mode: decided when IN is loaded"));
  // 8 asked: two strata per axis, cells of 3 x 1 x 1 voxels: 2 x 3 x 2 cells.
  EXPECT_THAT(o.console[3], StartsWith("Starting points: Stratified, target 8; over the whole "
                                       "input the grid has 2 x 3 x 2 = 12 cells"));
  // 12 points at most and 3 threads: 3 workers in both modes.
  EXPECT_EQ(o.console[4], "Threads: 3, workers: 3 in binary mode, 3 in mask mode");
  EXPECT_THAT(o.console[5], HasSubstr("limit 100 MiB"));
  EXPECT_EQ(o.error_stream, "");
}

TEST(CommandLineRun, CheckEndsWithTheRefusalTheRunWouldGive) {
  struct Case {
    const char* name;
    std::string bytes;  // of in.img; empty: no file
    std::map<std::string, std::string> keys;
    int exitCode;
    std::string last;  // console
    std::string errors;
  };
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(20, '\0');
  const std::vector<Case> cases = {
      {"missing input", "", {}, 1, "ERROR FILE: FILE {IN} DOES NOT EXIST", ""},
      {"a PNG image",
       png,
       {},
       1,
       "ERROR FILE: PROBLEM TO READ FILE '{IN}'",
       "'{IN}' is a PNG image, which is not an accepted format.\nAccepted formats:"},
      {"unknown sampling",
       "",
       {{"Type", "grid"}},
       1,
       "ERROR SAMPLING METHOD: TYPE 'grid' IS NEITHER '1D' NOR 'Stratified'",
       ""},
      {"one starting point at most, with --strict",
       "",
       {{"nbStartPts", "1"}, {"strict", ""}},
       1,
       "",
       "WARNING: the sampling gave one starting point"},
      {"memory too small for pre-processing",
       "",
       {{"MemoryLimit", "1"}},
       4,
       "",
       "ERROR: not enough memory: pre-processing needs an estimated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    const bool big = c.exitCode == 4;
    if (!c.bytes.empty()) {
      d.WriteRaw("in.img", {}, c.bytes);
    } else if (c.name != std::string("missing input")) {
      // The header's dimensions decide; the check reads nothing past the header.
      d.WriteRaw("in.img", {300, big ? 200 : 6, big ? 100 : 3, big ? 100 : 1},
                 std::string(big ? 2000000 : 18, '\0'));
    }
    auto keys = RunKeys(d, "in.img", "1D", 3);
    for (const auto& [k, v] : c.keys)
      keys[k] = v;
    const bool strict = keys.erase("strict") == 1;
    d.WriteParameters(keys);
    const std::vector<std::string> before = Names(d);
    const RunOutcome o = d.Run(strict ? "--check --strict" : "--check");
    EXPECT_EQ(o.exit_code, c.exitCode);
    EXPECT_EQ(Names(d), before);
    const auto fill = [&d](std::string text) {
      for (std::size_t at; (at = text.find("{IN}")) != std::string::npos;)
        text.replace(at, 4, d.File("in.img"));
      return text;
    };
    ASSERT_FALSE(o.console.empty());
    if (!c.last.empty()) {
      EXPECT_EQ(o.console.back(), fill(c.last));
    }
    if (c.errors.empty()) {
      EXPECT_EQ(o.error_stream, "");
    } else {
      EXPECT_THAT(o.error_stream, StartsWith(fill(c.errors)));
    }
  }
}

}  // namespace
}  // namespace tort::testing
