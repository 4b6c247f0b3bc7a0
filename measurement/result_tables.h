// The tables a measurement leaves, column by column: each column's name, its type and how its
// value is read from a row. The CSV tables, the JSON document and the Python tables are all
// written from these lists, so that a column is added in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measurement/measure.h"

namespace tort {

// One value of a row: none (std::monostate) where the measurement has no value, written empty
// in CSV, null in JSON and NaN in Python (declare such a column kReal, a count included).
using Cell = std::variant<std::monostate, std::int64_t, double, std::string, bool>;

enum class ColumnType { kInteger, kReal, kText, kFlag };

// The rows, each made of records that both the finished Measurement and a writer that follows
// the run's events hold: a radius's result with the sampled points, an axis's result.
struct RadiusRow {
  const RadiusResult& radius;
  const SampledPoints& sampled;
  std::string_view sample;  // the name every row of a run carries
  double radiusStep = 1.0;  // one radius in the run's unit: the voxel's shortest edge
};
struct PointRow {
  const RadiusResult& radius;
  const SampledPoints& sampled;
  std::size_t i;  // the starting point, from 0
};
struct StartingPointRow {
  const SampledPoints& sampled;
  std::size_t i;
};
struct DirectionRow {
  const DirectionResult& direction;
  std::string_view sample;
  double radiusStep = 1.0;  // as RadiusRow's
};
struct ProfileRow {
  const DirectionResult& direction;
  std::size_t k;  // plane k + 1
};

template <typename Row>
struct Column {
  std::string_view name;  // the CSV header's, the Python dict's and (by default) the JSON key
  ColumnType type;
  Cell (*read)(const Row&);
  // kText: the longest text it holds, or the least width of a text of any length (NumPy's
  // fixed-width "<U" dtype, widened to the longest text of the rows)
  int textWidth = 0;
};

// One member of a table's JSON object: `key` and the columns it holds, one as a value or two
// as a [first, second] pair.
struct JsonMember {
  std::string_view key;
  std::vector<std::size_t> columns;  // indices into the table's columns
};

// How the JSON document holds a row: the members `placed`, in their order, then every column
// neither placed nor `elsewhere`, in column order, each under its own name.
struct JsonPlacement {
  struct Placed {
    std::string_view key;
    std::string_view first, second;  // `second` empty for a member of one column
  };
  std::span<const Placed> placed;
  std::span<const std::string_view> elsewhere;  // held by an enclosing object, or not at all
};

template <typename Row>
struct Table {
  std::span<const Column<Row>> columns;
  JsonPlacement json;
};

// Per radius. With `radiusLength` (a run given a voxel size), the column radius_length after
// radius: the radius in the run's unit.
const Table<RadiusRow>& RadiusTable(bool radiusLength = false);
// Per radius and starting point; in the JSON document, the points of each radius's object.
const Table<PointRow>& PointTable();
// The sampled points once.
const Table<StartingPointRow>& StartingPointTable();
// Per radius and axis measured face to face; `radiusLength` as for RadiusTable.
const Table<DirectionRow>& DirectionTable(bool radiusLength = false);
// Per radius, axis and plane 1 .. N - 1; in the JSON document, arrays of each axis's object.
const Table<ProfileRow>& ProfileTable();

// The members of `table`'s JSON objects, in document order.
std::vector<JsonMember> JsonMembers(std::span<const std::string_view> names,
                                    const JsonPlacement& json);
template <typename Row>
std::vector<JsonMember> JsonMembers(const Table<Row>& table) {
  std::vector<std::string_view> names;
  for (const Column<Row>& c : table.columns)
    names.push_back(c.name);
  return JsonMembers(names, table.json);
}

// The rows of one radius and one axis, as a writer that follows the run has them.
std::vector<PointRow> PointRows(const RadiusResult& radius, const SampledPoints& sampled);
std::vector<ProfileRow> ProfileRows(const DirectionResult& direction);

// The rows of a finished measurement: radius-major, points and planes from the first.
std::vector<RadiusRow> RadiusRows(const Measurement& m);
std::vector<PointRow> PointRows(const Measurement& m);
std::vector<StartingPointRow> StartingPointRows(const Measurement& m);
std::vector<DirectionRow> DirectionRows(const Measurement& m);
std::vector<ProfileRow> ProfileRows(const Measurement& m);

}  // namespace tort
