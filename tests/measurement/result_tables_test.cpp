// The tables' JSON placement: placed members first, the other columns after them, and a name
// that is no column refused; every table of the measurement resolves with each column once.
#include "measurement/result_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tort {
namespace {

using Placed = JsonPlacement::Placed;

// Column indices are written without a separator, so "interval=31" means columns 3 and 1, in that
// order. This stays readable only while the tables described have at most ten columns.
std::string Described(const std::vector<JsonMember>& members) {
  std::string text;
  for (const JsonMember& m : members) {
    text += std::string(m.key) + "=";
    for (const std::size_t c : m.columns)
      text += std::to_string(c);
    text += " ";
  }
  return text;
}

TEST(JsonMembers, PlacedFirstThenTheOtherColumnsInTheirOrder) {
  const std::string_view names[] = {"a", "b", "c", "d", "e"};
  // A placement is a key and one or two column names; the empty second name makes "first" a single
  // value. "d" stands before "b" to show that the order given here is kept, not the order of the
  // columns.
  const Placed pair[] = {{"interval", "d", "b"}, {"first", "c", {}}};
  // The names listed here are left out of the document.
  const std::string_view none[] = {"e"};
  const struct {
    const char* name;
    JsonPlacement json;
    std::string members;
  } cases[] = {
      {"as the columns", {}, "a=0 b=1 c=2 d=3 e=4 "},
      {"one left out", {{}, none}, "a=0 b=1 c=2 d=3 "},
      {"a pair and a value placed", {pair, none}, "interval=31 first=2 a=0 "},
  };
  // In the last case the placements use up d, b and c, and e is left out, so only a remains to
  // follow them under its own name.
  for (const auto& c : cases)
    EXPECT_EQ(Described(JsonMembers(names, c.json)), c.members) << c.name;
}

TEST(JsonMembers, ANameThatIsNoColumnIsRefused) {
  const std::string_view names[] = {"a", "b"};
  const Placed placed[] = {{"x", "a", "z"}};
  const std::string_view elsewhere[] = {"y"};
  // The first column of the pair exists and only the second is unknown, so both names have to be
  // looked up. The next check puts the unknown name in the list of columns left out.
  EXPECT_THROW(JsonMembers(names, {placed, {}}), std::logic_error);
  EXPECT_THROW(JsonMembers(names, {{}, elsewhere}), std::logic_error);
}

template <typename Row>
void ExpectEachColumnOnce(const Table<Row>& table, const char* name) {
  std::set<std::string_view> names, keys;
  for (const Column<Row>& column : table.columns) {
    // The insertion reports false when the name is already in the set, which is how a repeated
    // column shows up.
    EXPECT_TRUE(names.insert(column.name).second) << name << ": " << column.name;
    // The check works both ways: a text column needs a width, and a column of another type must
    // not have one.
    EXPECT_EQ(column.type == ColumnType::kText, column.textWidth > 0)
        << name << ": " << column.name;
  }
  // A column that no member uses is allowed, because a table may leave it out of the document;
  // using one twice is not.
  std::set<std::size_t> used;
  for (const JsonMember& member : JsonMembers(table)) {
    EXPECT_TRUE(keys.insert(member.key).second) << name << ": " << member.key;
    EXPECT_TRUE(member.columns.size() == 1 || member.columns.size() == 2) << member.key;
    for (const std::size_t c : member.columns)
      EXPECT_TRUE(used.insert(c).second) << name << ": column " << table.columns[c].name;
  }
}

TEST(ResultTables, EveryColumnNamedOnceAndPlacedInTheDocumentAtMostOnce) {
  ExpectEachColumnOnce(RadiusTable(), "radii");
  ExpectEachColumnOnce(PointTable(), "points");
  ExpectEachColumnOnce(StartingPointTable(), "starting points");
  ExpectEachColumnOnce(DirectionTable(), "directions");
  ExpectEachColumnOnce(ProfileTable(), "profiles");
  // The forms with lengths have one more column, whose name or key could clash with one already
  // there.
  ExpectEachColumnOnce(RadiusTable(true), "radii with lengths");
  ExpectEachColumnOnce(DirectionTable(true), "directions with lengths");
}

template <typename Row>
std::vector<std::string_view> Names(const Table<Row>& table) {
  std::vector<std::string_view> names;
  for (const Column<Row>& column : table.columns)
    names.push_back(column.name);
  return names;
}

// The tables of a run given a voxel size: radius_length after radius, the rest as without.
template <typename Row>
void ExpectRadiusLengthAfterRadius(const Table<Row>& without, const Table<Row>& with) {
  std::vector<std::string_view> names = Names(without);
  // Position 1 is straight after the radius, and the columns behind it move up by one.
  names.insert(names.begin() + 1, "radius_length");
  EXPECT_EQ(Names(with), names);
  EXPECT_EQ(Names(with).back(), "sample");
}

TEST(ResultTables, AVoxelSizeAddsTheRadiusInTheUnitAfterTheRadius) {
  ExpectRadiusLengthAfterRadius(RadiusTable(), RadiusTable(true));
  ExpectRadiusLengthAfterRadius(DirectionTable(), DirectionTable(true));

  Measurement m;
  // The shortest edge is y, neither the first nor the last, so taking the wrong edge would show:
  // radius 3 would give 2.25 with x or 6 with z instead of 1.5.
  m.voxelSize = VoxelSize{0.75, 0.5, 2};
  m.voxelSizeSource = "key";
  m.sample = "s";
  for (const int r : {0, 3}) {
    RadiusResult radius;
    radius.r = r;
    m.radii.push_back(radius);
    DirectionResult axis;
    axis.r = r;
    m.directions.push_back(axis);
  }
  const std::vector<RadiusRow> radii = RadiusRows(m);
  const std::vector<DirectionRow> axes = DirectionRows(m);
  // These stop the test on a wrong count, since the rows are indexed below.
  ASSERT_EQ(radii.size(), 2u);
  ASSERT_EQ(axes.size(), 2u);
  const Column<RadiusRow>& radiusLength = RadiusTable(true).columns[1];
  const Column<DirectionRow>& axisLength = DirectionTable(true).columns[1];
  EXPECT_EQ(radiusLength.read(radii[0]), Cell(0.0));
  EXPECT_EQ(radiusLength.read(radii[1]), Cell(1.5)) << "radius 3 of the shortest edge 0.5";
  EXPECT_EQ(axisLength.read(axes[1]), Cell(1.5));
  // The column after the added one must read the same cell as column 1 of the table without
  // lengths, so the shift changes positions but no values.
  EXPECT_EQ(RadiusTable(true).columns[2].read(radii[1]), RadiusTable().columns[1].read(radii[1]));
}

}  // namespace
}  // namespace tort
