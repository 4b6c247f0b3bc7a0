// Whole runs with ExportCSV: the tables are the same bytes with every thread count, say what the
// result file says, place the points in the input's coordinates, and carry a clock-drawn seed
// that repeats the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "output/text_format.h"
#include "tests/app/run_fixture.h"
#include "tools/sample_volume.h"

namespace tort::testing {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Row = std::vector<std::string>;

// The data rows of a CSV text (the header checked), split at the commas (no field is quoted).
std::vector<Row> Parse(const std::string& bytes, const std::string& header) {
  std::vector<Row> rows;
  std::istringstream in(bytes);
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, header + "\r");
  while (std::getline(in, line)) {
    EXPECT_EQ(line.back(), '\r');
    line.pop_back();
    Row row;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');)
      row.push_back(f);
    if (!line.empty() && line.back() == ',') row.emplace_back();  // an empty last field
    rows.push_back(row);
  }
  return rows;
}

const char* kPointsHeader =
    "radius,point,x,y,z,distance_from_centre,status,tortuosity,m_coefficient,seed";
const char* kRadiusHeader =
    "radius,points,points_out,m_scalar,half_length,volume,seed,connected_points,"
    "connected_tortuosity,connected_low,connected_high,m_scalar_low,m_scalar_high,few_connected,"
    "unconverged_maps,sample";

// A porous sample inside a margin of solid, so the cropped box lies off the input's origin.
F3DTModel<unsigned char> PaddedPorous(int W, int H, int Z, int margin) {
  PorousSampleOptions options;
  options.W = W;
  options.H = H;
  options.Z = Z;
  options.seed = 4;
  options.min_radius = 2;
  options.max_radius = 5;
  F3DTModel<unsigned char> core;
  MakePorousSample(options, core);
  F3DTModel<unsigned char> v(W + 2 * margin, H + 2 * margin, Z + 2 * margin);
  for (std::size_t k = 0; k < v.Size(); ++k)
    v[k] = 0;
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        v(z + margin, y + margin, x + margin) = core(z, y, x);
  return v;
}

struct Tables {
  RunOutcome outcome;
  std::string points;
  std::string radii;
};

Tables RunWithTables(const F3DTModel<unsigned char>& input,
                     const std::map<std::string, std::string>& extra, bool seeded = true) {
  RunDirectory d;
  d.WriteVolume("in.img", input);
  auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
  if (!seeded) keys.erase("Seed");
  keys["ExportCSV"] = "t.csv";
  for (const auto& [k, v] : extra)
    keys[k] = v;
  d.WriteParameters(keys);
  Tables t;
  t.outcome = d.Run();
  EXPECT_EQ(t.outcome.exit_code, 0) << t.outcome.error_stream;
  // The directory goes at the end of the scope; the bytes stay.
  t.points = Bytes(d.File("t.csv"));
  t.radii = Bytes(d.File("t.radius.csv"));
  return t;
}

TEST(CsvRun, SameBytesWithEveryThreadCountAndTheResultFileValues) {
  const int margin = 3;
  const F3DTModel<unsigned char> input = PaddedPorous(30, 26, 20, margin);
  const Tables serial = RunWithTables(input, {{"Threads", "1"}});
  for (const char* threads : {"3", "0"}) {
    SCOPED_TRACE(threads);
    const Tables other = RunWithTables(input, {{"Threads", threads}});
    EXPECT_TRUE(other.points == serial.points);
    EXPECT_TRUE(other.radii == serial.radii);
  }

  // The result file by radius: points out, coefficients, M-scalar, half-length, volume.
  struct Block {
    std::string out;
    std::vector<std::string> coefficients;
    std::string mScalar, halfLength, volume;
  };
  std::vector<Block> blocks;
  const std::vector<std::string>& result = serial.outcome.result;
  int n = 0;
  for (std::size_t k = 0; k < result.size(); ++k) {
    const std::string& line = result[k];
    if (line.rfind("Starting points number = ", 0) == 0) {
      n = std::stoi(line.substr(25));
    } else if (line.rfind("Radius = ", 0) == 0) {
      blocks.emplace_back();
    } else if (line.ends_with(" points out")) {
      blocks.back().out = line.substr(0, line.find('/'));
    } else if (line == "M-coefficients:") {
      for (int i = 0; i < n; ++i)
        blocks.back().coefficients.push_back(result[++k]);
    } else if (line.rfind("M-scalar = ", 0) == 0) {
      blocks.back().mScalar = line.substr(11);
    } else if (line.rfind("Half length confidence interval = ", 0) == 0) {
      blocks.back().halfLength = line.substr(34);
    } else if (line.rfind("Volume = ", 0) == 0) {
      blocks.back().volume = line.substr(9);
    }
  }
  ASSERT_GT(n, 1);
  ASSERT_GE(blocks.size(), 3u);  // later radii, some with points out

  const std::vector<Row> radii = Parse(serial.radii, kRadiusHeader);
  ASSERT_EQ(radii.size(), blocks.size());
  bool sawNoneConnected = false;
  for (std::size_t r = 0; r < radii.size(); ++r) {
    const Row& row = radii[r];
    ASSERT_EQ(row.size(), 16u);
    EXPECT_EQ(row[0], std::to_string(r));
    EXPECT_EQ(row[1], std::to_string(n));
    EXPECT_EQ(row[2], blocks[r].out);
    // The result file's 0 for an M-scalar that does not exist is an empty field here.
    EXPECT_EQ(row[3].empty() ? "0" : FormatReal(std::stod(row[3]), '.'), blocks[r].mScalar);
    EXPECT_EQ(FormatReal(std::stod(row[4]), '.'), blocks[r].halfLength);
    EXPECT_EQ(row[5], blocks[r].volume);
    EXPECT_EQ(row[6], "3");
    EXPECT_EQ(row[15], "fixture");  // the FileName
    // Connected: the points whose listed coefficient is not 0.
    const long connected =
        std::count_if(blocks[r].coefficients.begin(), blocks[r].coefficients.end(),
                      [](const std::string& c) { return c != "0"; });
    EXPECT_EQ(row[7], std::to_string(connected));
    // With every point connected the two figures are one; with none, no interval.
    if (connected == n) {
      EXPECT_EQ(row[8], row[3]);
    }
    EXPECT_EQ(row[8].empty(), connected == 0);
    EXPECT_EQ(row[3].empty(), connected == 0);
    if (connected < 2) {
      EXPECT_EQ(row[9], "");
      EXPECT_EQ(row[10], "");
    } else {
      EXPECT_LE(1.0, std::stod(row[9]));
      EXPECT_LE(std::stod(row[9]), std::stod(row[10]));
    }
    // The M-scalar's interval: both bounds or neither, never below 1.
    EXPECT_EQ(row[11].empty(), row[12].empty());
    if (!row[11].empty()) {
      EXPECT_LE(1.0, std::stod(row[11]));
      EXPECT_LE(std::stod(row[11]), std::stod(row[12]));
    }
    EXPECT_EQ(row[13], connected < 10 || connected * 10 < n ? "true" : "false");
    if (connected == 0) sawNoneConnected = true;
  }
  EXPECT_TRUE(sawNoneConnected);  // a radius whose passages all closed

  // The centre of mass of the input's phase, which the distances are measured from.
  double cx = 0, cy = 0, cz = 0, count = 0;
  for (int z = 0; z < input.Z; ++z)
    for (int y = 0; y < input.H; ++y)
      for (int x = 0; x < input.W; ++x)
        if (input(z, y, x) != 0) {
          cx += x;
          cy += y;
          cz += z;
          ++count;
        }
  cx /= count;
  cy /= count;
  cz /= count;

  const std::vector<Row> points = Parse(serial.points, kPointsHeader);
  ASSERT_EQ(points.size(), blocks.size() * std::size_t(n));
  bool anyOut = false;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Row& row = points[k];
    ASSERT_EQ(row.size(), 10u);
    const std::size_t r = k / n, i = k % n;
    SCOPED_TRACE(::testing::Message() << "radius " << r << " point " << i + 1);
    EXPECT_EQ(row[0], std::to_string(r));
    EXPECT_EQ(row[1], std::to_string(i + 1));
    const int x = std::stoi(row[2]), y = std::stoi(row[3]), z = std::stoi(row[4]);
    ASSERT_TRUE(x >= margin && y >= margin && z >= margin);
    EXPECT_NE(input(z, y, x), 0);
    const double d = std::hypot(x - cx, y - cy, z - cz);
    EXPECT_NEAR(std::stod(row[5]), d, 1e-9 * (1 + d));
    // The same point at every radius.
    EXPECT_EQ(Row(row.begin() + 1, row.begin() + 6),
              Row(points[i].begin() + 1, points[i].begin() + 6));
    // No tortuosity for a point reaching no other: empty, where the result file lists 0.
    EXPECT_EQ(row[7].empty(), blocks[r].coefficients[i] == "0");
    const double reported = row[7].empty() ? 0.0 : std::stod(row[7]), raw = std::stod(row[8]);
    EXPECT_EQ(FormatReal(reported, '.'), blocks[r].coefficients[i]);
    if (row[6] == "out") {
      anyOut = true;
      EXPECT_EQ(reported, 0.0);
      EXPECT_EQ(raw, 0.0);
    } else {
      ASSERT_EQ(row[6], "in");
      if (r > 0) {
        EXPECT_EQ(points[k - n][6], "in");  // out stays out
      }
      if (raw != 0.0) {
        EXPECT_DOUBLE_EQ(reported, 1.0 / raw);
      }
    }
  }
  EXPECT_TRUE(anyOut);
}

TEST(CsvRun, ClockSeedIsReportedAndRepeatsTheRun) {
  const F3DTModel<unsigned char> input = PaddedPorous(24, 20, 16, 1);
  const Tables drawn = RunWithTables(input, {}, false);
  // The first line of the error stream, "Seed: S (...)".
  const std::string& err = drawn.outcome.error_stream;
  ASSERT_EQ(err.rfind("Seed: ", 0), 0u) << err;
  const std::string seed = err.substr(6, err.find(' ', 6) - 6);
  ASSERT_FALSE(seed.empty());
  ASSERT_EQ(seed.find_first_not_of("0123456789"), std::string::npos) << seed;
  for (const Row& row : Parse(drawn.radii, kRadiusHeader))
    EXPECT_EQ(row[6], seed);
  for (const Row& row : Parse(drawn.points, kPointsHeader))
    EXPECT_EQ(row.back(), seed);
  const Tables again = RunWithTables(input, {{"Seed", seed}});
  EXPECT_EQ(again.outcome.error_stream.find("Seed: "), std::string::npos);
  EXPECT_TRUE(again.points == drawn.points);
  EXPECT_TRUE(again.radii == drawn.radii);
}

TEST(CsvRun, UncreatableTableEndsTheRunWithExitCodeTwo) {
  RunDirectory d;
  d.WriteVolume("in.img", PaddedPorous(12, 12, 12, 0));
  auto keys = RunKeys(d, "in.img", "Stratified", 4, 3);
  keys["ExportCSV"] = d.File("missing/t.csv");
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_THAT(o.error_stream, ::testing::HasSubstr("missing/t.csv"));
  EXPECT_TRUE(o.console.empty());
}

// Directions: two more tables beside the others, one console line per axis and radius, the
// result file and the point tables unchanged, the same bytes with every thread count.
TEST(CsvRun, DirectionsTablesBesideTheOthers) {
  const F3DTModel<unsigned char> input = PaddedPorous(24, 22, 20, 0);
  const Tables plain = RunWithTables(input, {{"Threads", "1"}});
  struct Directions {
    Tables tables;
    std::string directions, profiles;
  };
  auto run = [&](const char* threads) {
    RunDirectory d;
    d.WriteVolume("in.img", input);
    auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
    keys["ExportCSV"] = "t.csv";
    keys["Threads"] = threads;
    keys["Directions"] = "zx";
    d.WriteParameters(keys);
    Directions out;
    out.tables.outcome = d.Run();
    EXPECT_EQ(out.tables.outcome.exit_code, 0) << out.tables.outcome.error_stream;
    out.tables.points = Bytes(d.File("t.csv"));
    out.tables.radii = Bytes(d.File("t.radius.csv"));
    out.directions = Bytes(d.File("t.directions.csv"));
    out.profiles = Bytes(d.File("t.profiles.csv"));
    return out;
  };
  const Directions serial = run("1");
  EXPECT_TRUE(serial.tables.points == plain.points);
  EXPECT_TRUE(serial.tables.radii == plain.radii);
  // The result file's lines but the time of the last.
  ASSERT_EQ(serial.tables.outcome.result.size(), plain.outcome.result.size());
  EXPECT_TRUE(std::equal(plain.outcome.result.begin(), plain.outcome.result.end() - 1,
                         serial.tables.outcome.result.begin()));
  const Directions threaded = run("4");
  EXPECT_TRUE(threaded.directions == serial.directions);
  EXPECT_TRUE(threaded.profiles == serial.profiles);

  const std::vector<Row> radii = Parse(serial.tables.radii, kRadiusHeader);
  const std::vector<Row> rows =
      Parse(serial.directions,
            "radius,axis,planes,status,percolates,inlet_voxels,outlet_voxels,outlet_reached,"
            "reached_fraction,tortuosity,min_tortuosity,converged,sample");
  ASSERT_EQ(rows.size(), 2 * radii.size());
  std::size_t consoleLines = 0;
  for (const std::string& line : serial.tables.outcome.console)
    consoleLines += line.rfind("Direction ", 0) == 0;
  EXPECT_EQ(consoleLines, rows.size());
  std::size_t profileRows = 0;
  bool sawShut = false;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(row[0], radii[k / 2][0]);
    EXPECT_EQ(row[1], k % 2 == 0 ? "x" : "z");
    EXPECT_EQ(row[2], k % 2 == 0 ? "24" : "20");
    EXPECT_EQ(row[4], row[3] == "percolates" ? "true" : "false");
    // An axis that does not percolate (blocked, closed) has no tortuosity: empty fields.
    EXPECT_EQ(row[9].empty(), row[3] != "percolates");
    EXPECT_EQ(row[10].empty(), row[3] != "percolates");
    if (row[3] != "percolates") sawShut = true;
    EXPECT_EQ(row[11], "true") << "the axes run until their maps are final";
    if (row[3] != "closed") profileRows += std::stoul(row[2]) - 1;
  }
  EXPECT_TRUE(sawShut);
  // Radius 0 of a connected sample percolates in both directions.
  EXPECT_EQ(rows[0][3], "percolates");
  EXPECT_GE(std::stod(rows[0][9]), std::stod(rows[0][10]));
  EXPECT_GE(std::stod(rows[0][10]), 1.0);
  const std::vector<Row> profiles =
      Parse(serial.profiles, "radius,axis,plane,reached_voxels,tortuosity");
  EXPECT_EQ(profiles.size(), profileRows);
  // The last plane of radius 0 along x is the outlet: its mean is the table's tortuosity.
  for (const Row& p : profiles) {
    if (p[0] == "0" && p[1] == "x" && p[2] == "23") {
      EXPECT_EQ(p[3], rows[0][7]);
      EXPECT_EQ(p[4], rows[0][9]);
    }
  }
}

// A directions table that cannot be created ends the run before anything is measured, as the
// other tables do.
TEST(CsvRun, DirectionsTableThatCannotBeCreatedIsRefusedAtTheStart) {
  RunDirectory d;
  d.WriteVolume("in.img", PaddedPorous(12, 12, 12, 0));
  auto keys = RunKeys(d, "in.img", "Stratified", 4, 3);
  keys["ExportCSV"] = "t.csv";
  keys["Directions"] = "x";
  d.WriteParameters(keys);
  std::filesystem::create_directory(d.File("t.profiles.csv"));
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_THAT(o.error_stream, ::testing::HasSubstr("ERROR: cannot create the CSV tables '"));
  EXPECT_THAT(o.error_stream, ::testing::HasSubstr("t.profiles.csv"));
  EXPECT_FALSE(std::filesystem::exists(d.File("t.directions.csv")));
  EXPECT_FALSE(std::filesystem::exists(d.File("result.txt")));
}

}  // namespace
}  // namespace tort::testing
