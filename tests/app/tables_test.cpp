// The CSV tables: number text, the per-radius file's name, locale independence, points in the
// input's coordinates, and rows on disk as soon as their radius ends.
#include "app/tables.h"
#include "app/direction_tables.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/loop_text.h"
#include "measurement/measure.h"
#include "measurement/preprocess.h"
#include "output/result_file.h"
#include "output/text_format.h"
#include "tests/app/run_fixture.h"
#include "tortuosity/erosion_loop.h"

namespace tort {
namespace {

using testing::RunDirectory;
using testing::VolumeFromText;

// Opens the file anew at each call, so it sees what has reached the file by then, even while a
// table is still open for writing. Binary mode keeps the CR for Rows to check.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The header line is included as row 0. getline removes the LF and the CR is checked and removed
// here; a row without it is reported but still returned, so the row counts stay meaningful.
std::vector<std::string> Rows(const std::string& path) {
  std::vector<std::string> rows;
  std::istringstream in(Bytes(path));
  for (std::string row; std::getline(in, row);) {
    EXPECT_TRUE(!row.empty() && row.back() == '\r') << row;
    if (!row.empty() && row.back() == '\r') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

TEST(CsvNumber, ShortestTextThatReadsBackExactly) {
  // Includes the ends of the range: 5e-324 is the smallest positive double and
  // 1.7976931348623157e308 the largest finite one. 1.0 + 1e-15 fails if too few digits are
  // written.
  const double values[] = {0.0,    1.0,        0.1,         1.0 / 3.0,
                           -2.5,   1e-300,     5e-324,      1.25e21,
                           1.1e-5, 123456.789, 1.0 + 1e-15, 1.7976931348623157e308};
  for (const double v : values) {
    const std::string text = CsvNumber(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
  }
  // Shortest: no trailing digits of the binary value (%.17g gives 0.10000000000000001).
  EXPECT_EQ(CsvNumber(0.1), "0.1");
  EXPECT_EQ(CsvNumber(1e-300), "1e-300");
  EXPECT_EQ(CsvNumber(0.5), "0.5");
  // NaN is compared as text because it never equals itself, so the read-back check above could not
  // pass for it.
  EXPECT_EQ(CsvNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(CsvNumber(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(CsvNumber(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(CsvField, EachKindOfCellAndEmptyWithoutAValue) {
  // A cell without a value and a NaN must stay distinguishable: the first is an empty field, the
  // second the text nan.
  const struct {
    Cell cell;
    std::string field;
  } cases[] = {
      {Cell(), ""},
      {Cell(std::int64_t{-12}), "-12"},
      {Cell(0.1), "0.1"},
      {Cell(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {Cell(std::string("no inlet")), "no inlet"},
      {Cell(true), "true"},
      {Cell(false), "false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CsvField(c.cell), c.field) << c.field;
}

TEST(RadiusTablePath, CsvEndingReplacedOtherwiseAppended) {
  // The ending is matched without regard to case and comes out in lower case; another ending such
  // as .txt is kept. A .csv in a directory name does not count, and a name that is nothing but
  // .csv is treated as all ending.
  const std::pair<const char*, const char*> cases[] = {
      {"result.csv", "result.radius.csv"},
      {"out/points.CSV", "out/points.radius.csv"},
      {"table", "table.radius.csv"},
      {"run.txt", "run.txt.radius.csv"},
      {"dir.csv/t.csv", "dir.csv/t.radius.csv"},
      {".csv", ".radius.csv"},
  };
  for (const auto& [points, radius] : cases)
    EXPECT_EQ(RadiusTablePath(points), radius) << points;
}

TEST(DirectionTablePaths, NamedLikeTheRadiusTable) {
  const char* const cases[][3] = {{"result.csv", "result.directions.csv", "result.profiles.csv"},
                                  {"out/t.CSV", "out/t.directions.csv", "out/t.profiles.csv"},
                                  {"table", "table.directions.csv", "table.profiles.csv"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DirectionsTablePath(c[0]), c[1]);
    EXPECT_EQ(ProfilesTablePath(c[0]), c[2]);
  }
}

// A numpunct that a German locale would give: ',' for the decimal point and '.' grouping.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the byte value 3, not the digit: groups of three digits, so a stream using
  // this facet writes 1234.5 as 1.234,5.
  std::string do_grouping() const override { return "\3"; }
};

// Writes the same tables twice, first under the ordinary settings and then with a decimal comma
// and grouping, and expects identical bytes. The values are chosen to show a leak: 1234 would be
// grouped and 1234.5 would gain a comma that splits its field.
TEST(CsvTables, RowsIgnoreTheLocale) {
  RunDirectory d;
  auto write = [&d](const std::string& name) {
    CsvTables tables;
    EXPECT_TRUE(tables.Open(d.File(name)));
    // The seed 4000000000 is above 2147483647, so the text would come out wrong if it passed
    // through a signed 32-bit int.
    tables.SetPoints({StartingPoint{1234, 5, 6, 1234.5}, StartingPoint{7, 8, 9, 0.25}},
                     4000000000u);
    // The values are matched to RadiusResult by position, so a member added or moved there has to
    // be followed here.
    tables.Radius(RadiusResult{0,
                               3,
                               {PointStatus::kIn, PointStatus::kOut},
                               {1.5, 0.0},
                               {1.0 / 1.5, 0.0},
                               1,
                               1.25,
                               0.125,
                               12345});
    tables.Close();
    return Bytes(d.File(name)) + Bytes(RadiusTablePath(d.File(name)));
  };
  const std::string plain = write("plain.csv");
  // The new locale owns the facet and deletes it, so there is no delete here. The global locale
  // belongs to the whole process and is put back before the checks, so later tests do not inherit
  // it.
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  SetDecimalPoint(',');
  const std::string comma = write("comma.csv");
  SetDecimalPoint('.');
  std::locale::global(saved);
  EXPECT_EQ(comma, plain);
  // Read from the left: radius 0, point 1 (points count from 1), its coordinates 1234, 5, 6, its
  // distance 1234.5, its status and its tortuosity 1.5.
  EXPECT_NE(plain.find("0,1,1234,5,6,1234.5,in,1.5,"), std::string::npos) << plain;
  // No connected point: no connected tortuosity and no intervals, empty fields; the point out
  // has no tortuosity either.
  EXPECT_NE(plain.find("0,2,7,8,9,0.25,out,,0,4000000000\r\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("0,2,1,1.25,0.125,12345,4000000000,0,,,,,,true,0,\r\n"), std::string::npos)
      << plain;
}

// The straight channel of the result-file example; a second radius leaves every point out.
InputVolumes Channel() {
  InputVolumes v;
  v.I = VolumeFromText({".........", ".#######.", "........."});
  EXPECT_EQ(TestInputVolume(v, false, false), std::nullopt);
  return v;
}

// Runs the real erosion loop on the channel and reads both tables back inside the callback that
// ends each radius, while they are still open. Rows held in a buffer until Close would make the
// counts fail.
TEST(CsvTables, EveryRadiusIsOnDiskWhenItEnds) {
  RunDirectory d;
  InputVolumes v = Channel();
  CroppedVolumes c;
  UseVolumeAsSecond(v);
  Preprocess(v, c);
  ResultFile result;
  ASSERT_TRUE(result.Open(d.File("result.txt")));
  FDTModel<int> Index;
  FDTModel<double> DistFromC;
  MeasureObserver quiet;
  // A false result means that sampling succeeded; Index then has one column per starting point,
  // which the next check relies on.
  ASSERT_FALSE(
      SampleStartingPoints(c, SamplingMethod::kStratified, 2, 1u, quiet, Index, DistFromC));
  ASSERT_EQ(Index.GetW(), 2);

  CsvTables tables;
  const std::string path = d.File("t.csv");
  ASSERT_TRUE(tables.Open(path));
  // Sampling worked on the cropped volume, so the crop's origin x0, y0, z0 is passed along to get
  // back to input coordinates. The points must be set before the first Radius call.
  tables.SetPoints(InputCoordinates(Index, DistFromC, c.I.GetW(), c.I.GetH(), c.x0, c.y0, c.z0),
                   1u);
  LoopTextSinks io;
  io.console = [](std::string_view) {};
  io.resultLine = [&result](std::string_view line) { result.Line(line); };
  std::vector<int> seen;  // radii whose rows were read back at the end of the radius
  io.radiusDone = [&](const RadiusResult& s) {
    tables.Radius(s);
    const std::vector<std::string> points = Rows(path), radii = Rows(RadiusTablePath(path));
    // One header plus two points per radius: 3 lines after radius 0 and 5 after radius 1. The
    // radius table has 2 and then 3.
    EXPECT_EQ(points.size(), 1 + 2 * std::size_t(s.r + 1));
    ASSERT_EQ(radii.size(), 1 + std::size_t(s.r + 1));
    EXPECT_EQ(radii.back().substr(0, radii.back().find(',')), std::to_string(s.r));
    seen.push_back(s.r);
  };
  const ErosionLoopInput in{c.I,  ErosionDistancesOf(c), c.mask, false, c.R, Index, DistFromC,
                            false};
  LoopText text(io);
  ErosionLoop(in, text);
  // Also proves that the callback ran at all; without this, a loop that ended no radius would skip
  // the checks inside it unnoticed.
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));

  // The channel is row y = 1 of the input, cropped to x 1..7: the points are back on it.
  const std::vector<std::string> points = Rows(path);
  // Header, then points 1 and 2 at radius 0 (rows 1 and 2) and the same points at radius 1 (rows 3
  // and 4); the status check below depends on this order.
  ASSERT_EQ(points.size(), 5u);
  for (std::size_t k = 1; k < points.size(); ++k) {
    std::istringstream row(points[k]);
    std::vector<std::string> f;
    for (std::string field; std::getline(row, field, ',');)
      f.push_back(field);
    ASSERT_EQ(f.size(), 10u) << points[k];
    const int x = std::stoi(f[2]);
    EXPECT_TRUE(x >= 1 && x <= 7) << points[k];
    EXPECT_EQ(f[3], "1");
    EXPECT_EQ(f[4], "0");
    EXPECT_EQ(f[6], k <= 2 ? "in" : "out");
  }
}

// Joined to the point tables, the direction tables' rows reach their files with the rows of
// their radius, and the rows of a radius that never ends are dropped when the run ends early.
TEST(DirectionTables, RowsReachTheFilesWithTheirRadiusOrNever) {
  RunDirectory d;
  const std::string path = d.File("t.csv");
  CsvTables tables;
  DirectionTables directions;
  ASSERT_TRUE(tables.Open(path));
  ASSERT_TRUE(directions.Open(path));
  // From here on, a Radius call on the point tables also releases the direction rows waiting for
  // that radius.
  directions.JoinTo(tables.Files());
  tables.SetPoints({}, 1u);
  // One profile entry per result, so each radius adds a single row to the directions table and a
  // single row to the profiles table.
  const auto axis = [](int r) {
    DirectionResult x;
    x.r = r;
    x.status = DirectionStatus::kPercolates;
    x.profile = {1.5};
    x.profileReached = {3};
    return x;
  };
  const auto radius = [](int r) {
    RadiusResult s;
    s.r = r;
    return s;
  };
  const auto radii = [](const std::string& table) {
    std::vector<std::string> first;
    const std::vector<std::string> rows = Rows(table);
    // Starts at 1 to skip the header; a file that is still empty also gives an empty list.
    for (std::size_t i = 1; i < rows.size(); ++i)
      first.push_back(rows[i].substr(0, rows[i].find(',')));
    return first;
  };
  using Radii = std::vector<std::string>;
  // Handing over a direction alone must not show in the files; its rows wait for the Radius call
  // below.
  directions.Direction(axis(0));
  EXPECT_EQ(radii(DirectionsTablePath(path)), Radii{});
  EXPECT_EQ(radii(ProfilesTablePath(path)), Radii{});
  tables.Radius(radius(0));
  EXPECT_EQ(radii(DirectionsTablePath(path)), Radii{"0"});
  EXPECT_EQ(radii(ProfilesTablePath(path)), Radii{"0"});
  EXPECT_EQ(radii(RadiusTablePath(path)), Radii{"0"});
  // Radius 1 gets its direction but no Radius call, as in a run stopped midway, so closing must
  // drop its rows and leave those of radius 0.
  directions.Direction(axis(1));
  tables.Close();
  directions.Close();
  EXPECT_EQ(radii(DirectionsTablePath(path)), Radii{"0"});
  EXPECT_EQ(radii(ProfilesTablePath(path)), Radii{"0"});
}

}  // namespace
}  // namespace tort
