// Whole runs of the MPI program, started by mpirun on 3 ranks, on 1 rank, and without mpirun,
// against the plain program's run on the same input: the console, the result file, the CSV
// tables, the last preview and the result image must be the same bytes, whatever the ranks and
// their threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"
#include "tools/validation_fixtures.h"

namespace tort::testing {
namespace {

using ::testing::HasSubstr;

struct Case {
  const char* name;
  std::function<void(const RunDirectory&)> write;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class MpiRuns : public ::testing::TestWithParam<Case> {};

// Open MPI keeps allocations past MPI_Finalize, in components it has unloaded by then, so no
// suppression can name them: the sanitized build checks the MPI program without leak checks
// (the loop code it shares with the plain program is leak-checked in the other tests).
// Under ThreadSanitizer, Open MPI's own locks and threads are left out of the checks.
const std::string kNoLeakChecks =
    "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "
    "TSAN_OPTIONS=\"$TSAN_OPTIONS suppressions=" TORTUOSITY_MPI_TSAN_SUPPRESSIONS "\" ";
// Each run keeps Open MPI's session directory in its own scratch directory: runs of several
// suites at once would otherwise race to create the same one under /tmp.
const std::string kMpirun = kNoLeakChecks + "TMPDIR=\"$PWD\" " + TORTUOSITY_MPIEXEC +
                            " --allow-run-as-root --oversubscribe ";

TEST_P(MpiRuns, EveryRankCountGivesThePlainRun) {
  // Relative paths, so the console lines of runs in different directories compare equal.
  auto run = [](RunDirectory& d, const std::string& threads) {
    GetParam().write(d);
    auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
    keys["IN"] = "in.img";
    keys["OUTPREV"] = "preview.img";
    keys["Export"] = "result.txt";
    keys["OUT"] = "out.img";
    keys["ExportCSV"] = "table.csv";
    keys["Plan3D"] = "7";
    keys["Axe3D"] = "1";
    keys["Threads"] = threads;
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_THAT(o.error_stream, HasSubstr("workers: "));
    return std::pair{CollectLeftovers(d, o), o.error_stream};
  };
  RunDirectory plainDir;
  const Leftovers plain = run(plainDir, "2").first;
  // The fixture must reach later radii with points out.
  EXPECT_THAT(plain.result, ::testing::Contains("Radius = 2"));
  EXPECT_THAT(plain.result,
              ::testing::Contains(::testing::MatchesRegex("[1-9][0-9]*/[0-9]+ points out")));
  struct Launch {
    const char* launcher;
    const char* threads;
    int ranks;
  };
  const std::string three = kMpirun + "-n 3 ";
  const std::string one = kMpirun + "-n 1 ";
  const Launch launches[] = {{three.c_str(), "1", 3},
                             {three.c_str(), "2", 3},
                             {one.c_str(), "2", 1},
                             {kNoLeakChecks.c_str(), "3", 1}};
  for (const Launch& launch : launches) {
    SCOPED_TRACE(::testing::Message() << "'" << launch.launcher << "', Threads " << launch.threads);
    RunDirectory d(TORTUOSITY_MPI_EXE, "tortuosity-mpi", launch.launcher);
    const auto [other, errors] = run(d, launch.threads);
    // Rank 0 names the plan of every other rank.
    for (int rank = 1; rank < 3; ++rank) {
      const std::string line = "Rank " + std::to_string(rank) + ": Threads: ";
      if (rank < launch.ranks) {
        EXPECT_THAT(errors, HasSubstr(line));
      } else {
        EXPECT_THAT(errors, ::testing::Not(HasSubstr(line)));
      }
    }
    ExpectSameLeftovers(other, plain);
  }
}

// A run on a porous sample on 2 threads with the keys of RelativeRunKeys and `extra`.
RunOutcome PorousRun(RunDirectory& d, const std::map<std::string, std::string>& extra) {
  d.WriteVolume("in.img", PorousFixture(30, 26, 20, 4));
  auto keys = RelativeRunKeys(d, "in.img", "Stratified", 12, 3);
  keys["Threads"] = "2";
  for (const auto& [key, value] : extra)
    keys[key] = value;
  d.WriteParameters(keys);
  return d.Run();
}

// The axes face to face are measured on rank 0 beside the points: the same console and tables.
TEST(MpiRuns, DirectionsGiveThePlainRunsTables) {
  auto run = [](RunDirectory& d) {
    const RunOutcome o = PorousRun(d, {{"Directions", "xyz"}});
    EXPECT_EQ(o.exit_code, 0) << o.error_stream;
    // Without the time of the last line.
    return std::pair{CollectLeftovers(d, o).console, FileBytes(d.File("table.directions.csv")) +
                                                         FileBytes(d.File("table.profiles.csv"))};
  };
  RunDirectory plainDir;
  const auto plain = run(plainDir);
  EXPECT_THAT(plain.first, ::testing::Contains(::testing::StartsWith("Direction x: ")));
  RunDirectory d(TORTUOSITY_MPI_EXE, "tortuosity-mpi", kMpirun + "-n 3 ");
  const auto other = run(d);
  EXPECT_EQ(other.first, plain.first);
  EXPECT_TRUE(other.second == plain.second);
  EXPECT_GT(plain.second.size(), 200u);
}

// MaxRadius ends the sweep on rank 0, which hands out the points: the plain run's outputs.
TEST(MpiRuns, MaxRadiusGivesThePlainRunsShortSweep) {
  auto run = [](RunDirectory& d) {
    return CollectLeftovers(d, PorousRun(d, {{"Directions", "x"}, {"MaxRadius", "1"}}));
  };
  RunDirectory plainDir;
  const Leftovers plain = run(plainDir);
  EXPECT_THAT(plain.result, ::testing::Contains("Radius = 1"));
  EXPECT_THAT(plain.result, ::testing::Not(::testing::Contains("Radius = 2")));
  RunDirectory d(TORTUOSITY_MPI_EXE, "tortuosity-mpi", kMpirun + "-n 3 ");
  const Leftovers other = run(d);
  ExpectSameLeftovers(other, plain);
}

// The long meander's points' maps stop short within ten iterations, on whichever rank they are
// computed: the same counts in the radius table and the same warning.
TEST(MpiRuns, UnconvergedMapsAreCountedAsThePlainRunCountsThem) {
  auto run = [](RunDirectory& d) {
    d.WriteVolume("in.img", Meander(30, 7, 3).volume);
    auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
    keys["IN"] = "in.img";
    keys["ExportCSV"] = "table.csv";
    keys["Directions"] = "x";
    keys["Threads"] = "2";
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 0) << o.error_stream;
    std::string warning;
    if (const std::size_t at = o.error_stream.find("WARNING: "); at != std::string::npos)
      warning = o.error_stream.substr(at, o.error_stream.find('\n', at) - at);
    return std::pair{
        FileBytes(d.File("table.radius.csv")) + FileBytes(d.File("table.directions.csv")), warning};
  };
  RunDirectory plainDir;
  const auto plain = run(plainDir);
  EXPECT_THAT(plain.second, HasSubstr("did not converge within Iterations 10"));
  RunDirectory d(TORTUOSITY_MPI_EXE, "tortuosity-mpi", kMpirun + "-n 3 ");
  const auto other = run(d);
  EXPECT_TRUE(other.first == plain.first) << other.first << "\n" << plain.first;
  EXPECT_EQ(other.second, plain.second);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MpiRuns,
    ::testing::Values(
        Case{"binary",
             [](const RunDirectory& d) { d.WriteVolume("in.img", PorousFixture(30, 26, 20, 4)); }},
        Case{"mask_mode",
             [](const RunDirectory& d) {
               d.WriteVolume("in.img", MaskModeFixture(30, 26, 20, 5, 8));
             }},
        Case{"two_d_input",
             [](const RunDirectory& d) { d.WriteImage2D("in.img", PorousFixture(90, 70, 1, 7)); }}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A small run with the `changed` keys (paths relative to the run's directory), and the
// directory `folder` made in it when given.
std::function<void(RunDirectory&)> SmallRun(const std::map<std::string, std::string>& changed,
                                            const std::string& folder = "") {
  return [changed, folder](RunDirectory& d) {
    d.WriteVolume("in.img", PorousFixture(12, 12, 12, 9));
    auto keys = RunKeys(d, "in.img", "Stratified", 8);
    for (const auto& [key, value] : changed)
      keys[key] = value;
    d.WriteParameters(keys);
    if (!folder.empty()) std::filesystem::create_directory(d.File(folder));
  };
}

// Runs that end before the loop end every rank with rank 0's exit code and nothing measured.
TEST(MpiRuns, RunsThatEndBeforeTheLoopEndEveryRank) {
  struct Ending {
    const char* name;
    std::function<void(RunDirectory&)> setUp;
    int exitCode;
    const char* message;
  };
  const Ending endings[] = {
      {"no parameter file", [](RunDirectory&) {}, 255,
       "ERROR: no parameter file './tortuosity-mpiPAR.xml'"},
      {"refused input",
       [](RunDirectory& d) {
         auto keys = RunKeys(d, "missing.img", "Stratified", 8);
         d.WriteParameters(keys);
       },
       1, ""},
      {"memory for no worker",
       [](RunDirectory& d) {
         d.WriteVolume("in.img", PorousFixture(64, 64, 64, 9));
         auto keys = RunKeys(d, "in.img", "Stratified", 8);
         keys["MemoryLimit"] = "1";
         d.WriteParameters(keys);
       },
       4, "ERROR: not enough memory"},
      {"a directory at a lock path",
       SmallRun({{"ExportCSV", "t.csv"}, {"Directions", "x"}}, ".t.profiles.csv.lock"), 5,
       "cannot be made: a directory stands there; this run writes nothing"},
      {"an output at another output's lock path", SmallRun({{"Export", ".out.img.lock"}}), 5,
       "' is the same file as Export '"},
      {"a table in a missing folder", SmallRun({{"ExportCSV", "nodir/t.csv"}}), 2,
       "its directory does not exist"},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    RunDirectory d(TORTUOSITY_MPI_EXE, "tortuosity-mpi", kMpirun + "-n 3 ");
    ending.setUp(d);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, ending.exitCode) << o.error_stream;
    EXPECT_THAT(o.error_stream, HasSubstr(ending.message));
    EXPECT_THAT(o.console, ::testing::Not(::testing::Contains("Kelvio")));
    // Refused at the start: no result file is created, and a lock path's directory stays.
    if (ending.exitCode == 2 || ending.exitCode == 5) {
      EXPECT_FALSE(o.result_exists);
    }
    if (std::filesystem::exists(d.File(".t.profiles.csv.lock"))) {
      EXPECT_TRUE(std::filesystem::is_directory(d.File(".t.profiles.csv.lock")));
    }
  }
}

// The MPI program takes the plain program's arguments, on every rank count: the other ranks end
// with rank 0 when it stops before the loop.
TEST(MpiRuns, CommandLineIsThePlainPrograms) {
  struct Call {
    const char* name;
    std::string arguments;
    int exitCode;
    std::string consoleStart;  // first console line
    std::string errors;        // in the error stream
  };
  const std::vector<Call> calls = {
      {"help", "--help", 0, "Usage: tortuosity-mpi [--check] [--strict] [PARAMETER_FILE]", ""},
      {"version", "-V", 0, "tortuosity ", ""},
      {"unknown option", "--bogus", 64, "", "tortuosity-mpi: unknown option '--bogus'\nUsage: "},
      {"second file", "a.xml b.xml", 64, "", "tortuosity-mpi: a second parameter file"},
      {"check", "--check sub/job.xml", 0, "Check of the run", ""},
      {"strict", "--strict sub/job.xml", 1, "", "ERROR: --strict: the warning above"},
      {"named file", "sub/job.xml", 0, "Image loading", "Rank 2: Threads: "},
      {"keys by --set, no file, quiet",
       "--quiet --set IN=in.img --set Type=Stratified --set nbStartPts=8 --set Seed=1 "
       "--set Export=result.txt --set OUT=out.img --set Threads=1",
       0, "Image loading", "Rank 2: Threads: "},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    RunDirectory d(TORTUOSITY_MPI_EXE, "tortuosity-mpi", kMpirun + "-n 3 ");
    d.WriteVolume("in.img", PorousFixture(24, 20, 16, 4));
    auto keys = RunKeys(d, "in.img", "Stratified", 8);
    keys["Threads"] = "1";
    d.WriteParameters(keys);
    std::filesystem::create_directories(d.File("sub"));
    std::string xml = FileBytes(d.File("tortuosity-mpiPAR.xml"));
    std::filesystem::remove(d.File("tortuosity-mpiPAR.xml"));
    if (call.name == std::string("strict")) {
      xml.insert(xml.rfind("</Parameters>"), "<seed Value=\"4\"/>");
    }
    std::ofstream(d.File("sub/job.xml"), std::ios::binary) << xml;
    const RunOutcome o = d.Run(call.arguments);
    EXPECT_EQ(o.exit_code, call.exitCode) << o.error_stream;
    if (call.consoleStart.empty()) {
      EXPECT_THAT(o.console, ::testing::ElementsAre());
    } else {
      ASSERT_FALSE(o.console.empty());
      EXPECT_THAT(o.console.front(), ::testing::StartsWith(call.consoleStart));
    }
    EXPECT_THAT(o.error_stream, HasSubstr(call.errors));
    EXPECT_EQ(o.result_exists, call.consoleStart == "Image loading");
    if (call.arguments.starts_with("--quiet")) {
      EXPECT_THAT(o.console, ::testing::Not(::testing::Contains(::testing::StartsWith("Point "))));
      EXPECT_THAT(o.console, ::testing::Contains(::testing::StartsWith("Completed computation")));
    }
  }
}

}  // namespace
}  // namespace tort::testing
