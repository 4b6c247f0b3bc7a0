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
  const Placed pair[] = {{"interval", "d", "b"}, {"first", "c", {}}};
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
  for (const auto& c : cases)
    EXPECT_EQ(Described(JsonMembers(names, c.json)), c.members) << c.name;
}

TEST(JsonMembers, ANameThatIsNoColumnIsRefused) {
  const std::string_view names[] = {"a", "b"};
  const Placed placed[] = {{"x", "a", "z"}};
  const std::string_view elsewhere[] = {"y"};
  EXPECT_THROW(JsonMembers(names, {placed, {}}), std::logic_error);
  EXPECT_THROW(JsonMembers(names, {{}, elsewhere}), std::logic_error);
}

template <typename Row>
void ExpectEachColumnOnce(const Table<Row>& table, const char* name) {
  std::set<std::string_view> names, keys;
  for (const Column<Row>& column : table.columns) {
    EXPECT_TRUE(names.insert(column.name).second) << name << ": " << column.name;
    EXPECT_EQ(column.type == ColumnType::kText, column.textWidth > 0)
        << name << ": " << column.name;
  }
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
}

}  // namespace
}  // namespace tort
