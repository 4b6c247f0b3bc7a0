// The columns of the result tables and the rows of a measurement.
#include "measurement/result_tables.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tortuosity/m_coefficients.h"

namespace tort {

namespace {

using T = ColumnType;

// The alternative is named rather than deduced, so the argument's type has no say in the choice:
// an int count widens to std::int64_t and lands in the integer alternative.
Cell Integer(std::int64_t value) {
  return Cell(std::in_place_type<std::int64_t>, value);
}
Cell Real(double value) {
  return Cell(std::in_place_type<double>, value);
}
// No value where the measurement has none: the tables never write the formulas' stand-ins.
Cell Absent() {
  return Cell(std::in_place_type<std::monostate>);
}
// A value unless NaN (an interval or a half-length over too few points).
Cell Known(double value) {
  return std::isnan(value) ? Absent() : Real(value);
}
// A tortuosity or M-scalar, at least 1 wherever it exists: 0.0 stands for none.
Cell Tortuosity(double value) {
  return value == 0.0 ? Absent() : Known(value);
}
Cell Text(std::string value) {
  return Cell(std::in_place_type<std::string>, std::move(value));
}
Cell Flag(bool value) {
  return Cell(std::in_place_type<bool>, value);
}

// A vector's element, 0 past its end (a radius's rows never read past it).
template <typename V>
auto At(const V& values, std::size_t i) {
  // The plain auto return type makes a copy of the element, so the temporary used past the end
  // does not dangle.
  return i < values.size() ? values[i] : typename V::value_type{};
}

// Gives a value-initialised point when there are fewer sampled points than statuses, since the
// point rows are counted by the statuses and not by the points.
StartingPoint PointOf(const SampledPoints& sampled, std::size_t i) {
  return At(sampled.points, i);
}

// The order here is the column order of the table, and radius must stay first because AfterRadius
// inserts behind it. The names are looked up again from kRadiusPlaced and kRadiusElsewhere, so
// renaming a column means renaming it there too, or JsonMembers throws. The columns in neither
// list, few_connected, unconverged_maps and sample, follow the placed members in the document. The
// lambdas capture nothing, which lets them convert to the plain function pointer Column::read.
const Column<RadiusRow> kRadiusColumns[] = {
    {"radius", T::kInteger, [](const RadiusRow& r) { return Integer(r.radius.r); }},
    {"points", T::kInteger,
     [](const RadiusRow& r) { return Integer(std::int64_t(r.radius.status.size())); }},
    {"points_out", T::kInteger, [](const RadiusRow& r) { return Integer(r.radius.pointsOut); }},
    {"m_scalar", T::kReal, [](const RadiusRow& r) { return Tortuosity(r.radius.mScalar); }},
    {"half_length", T::kReal, [](const RadiusRow& r) { return Known(r.radius.halfLength); }},
    {"volume", T::kInteger, [](const RadiusRow& r) { return Integer(r.radius.volume); }},
    {"seed", T::kInteger, [](const RadiusRow& r) { return Integer(r.sampled.seed); }},
    {"connected_points", T::kInteger,
     [](const RadiusRow& r) { return Integer(r.radius.connectedPoints); }},
    {"connected_tortuosity", T::kReal,
     [](const RadiusRow& r) { return Tortuosity(r.radius.connectedTortuosity); }},
    {"connected_low", T::kReal, [](const RadiusRow& r) { return Known(r.radius.connectedLow); }},
    {"connected_high", T::kReal, [](const RadiusRow& r) { return Known(r.radius.connectedHigh); }},
    {"m_scalar_low", T::kReal, [](const RadiusRow& r) { return Known(r.radius.mScalarLow); }},
    {"m_scalar_high", T::kReal, [](const RadiusRow& r) { return Known(r.radius.mScalarHigh); }},
    {"few_connected", T::kFlag,
     [](const RadiusRow& r) {
       // The status vector holds one entry per starting point, so its size is the total that the
       // connected points are judged against, the same number the column points writes.
       return Flag(
           FewConnectedPoints(r.radius.connectedPoints, static_cast<int>(r.radius.status.size())));
     }},
    {"unconverged_maps", T::kInteger,
     [](const RadiusRow& r) { return Integer(r.radius.unconvergedMaps); }},
    {"sample", T::kText, [](const RadiusRow& r) { return Text(std::string(r.sample)); }, 1},
};
// The document keeps each interval's bounds together, beside the value they bound.
const JsonPlacement::Placed kRadiusPlaced[] = {
    {"radius", "radius", {}},
    {"points_out", "points_out", {}},
    {"m_scalar", "m_scalar", {}},
    {"m_scalar_interval", "m_scalar_low", "m_scalar_high"},
    {"half_length", "half_length", {}},
    {"connected_points", "connected_points", {}},
    {"connected_tortuosity", "connected_tortuosity", {}},
    {"connected_interval", "connected_low", "connected_high"},
    {"volume", "volume", {}},
};
// The length of the radius's points array, and the document's own seed.
const std::string_view kRadiusElsewhere[] = {"points", "seed"};

// Points are numbered from 1 in the table and from 0 in the row. With nothing placed and six
// columns held elsewhere, a point's JSON object is left with point, status, tortuosity and
// m_coefficient, in that order. A 0 is written as a number in m_coefficient, but as no value in
// tortuosity.
const Column<PointRow> kPointColumns[] = {
    {"radius", T::kInteger, [](const PointRow& p) { return Integer(p.radius.r); }},
    {"point", T::kInteger, [](const PointRow& p) { return Integer(std::int64_t(p.i) + 1); }},
    {"x", T::kInteger, [](const PointRow& p) { return Integer(PointOf(p.sampled, p.i).x); }},
    {"y", T::kInteger, [](const PointRow& p) { return Integer(PointOf(p.sampled, p.i).y); }},
    {"z", T::kInteger, [](const PointRow& p) { return Integer(PointOf(p.sampled, p.i).z); }},
    {"distance_from_centre", T::kReal,
     [](const PointRow& p) { return Real(PointOf(p.sampled, p.i).distanceFromCentre); }},
    {"status", T::kText,
     [](const PointRow& p) {
       // Indexed without At because AppendPointRows counts its rows by this very vector. The text
       // width of 3 given below is the length of "out".
       return Text(p.radius.status[p.i] == PointStatus::kIn ? "in" : "out");
     },
     3},
    {"tortuosity", T::kReal,
     [](const PointRow& p) { return Tortuosity(At(p.radius.reported, p.i)); }},
    {"m_coefficient", T::kReal,
     [](const PointRow& p) { return Real(At(p.radius.mCoefficients, p.i)); }},
    {"seed", T::kInteger, [](const PointRow& p) { return Integer(p.sampled.seed); }},
};
// The enclosing radius, the document's points list and its seed hold these.
const std::string_view kPointElsewhere[] = {"radius", "x", "y", "z", "distance_from_centre",
                                            "seed"};

// These columns index the points directly, so a row is valid only for i below points.size(), the
// bound StartingPointRows keeps.
const Column<StartingPointRow> kStartingPointColumns[] = {
    {"point", T::kInteger,
     [](const StartingPointRow& p) { return Integer(std::int64_t(p.i) + 1); }},
    {"x", T::kInteger, [](const StartingPointRow& p) { return Integer(p.sampled.points[p.i].x); }},
    {"y", T::kInteger, [](const StartingPointRow& p) { return Integer(p.sampled.points[p.i].y); }},
    {"z", T::kInteger, [](const StartingPointRow& p) { return Integer(p.sampled.points[p.i].z); }},
    {"distance_from_centre", T::kReal,
     [](const StartingPointRow& p) { return Real(p.sampled.points[p.i].distanceFromCentre); }},
};

// As in kRadiusColumns, radius must come first for AfterRadius. The table has no placement, so
// each column becomes a JSON member of its own, under its own name and in this order.
const Column<DirectionRow> kDirectionColumns[] = {
    {"radius", T::kInteger, [](const DirectionRow& d) { return Integer(d.direction.r); }},
    {"axis", T::kText,
     [](const DirectionRow& d) { return Text(std::string(1, AxisName(d.direction.axis))); }, 1},
    {"planes", T::kInteger, [](const DirectionRow& d) { return Integer(d.direction.planes); }},
    {"status", T::kText,
     [](const DirectionRow& d) {
       return Text(std::string(DirectionStatusName(d.direction.status)));
     },
     10},
    {"percolates", T::kFlag, [](const DirectionRow& d) { return Flag(d.direction.Percolates()); }},
    {"inlet_voxels", T::kInteger,
     [](const DirectionRow& d) { return Integer(d.direction.inletVoxels); }},
    {"outlet_voxels", T::kInteger,
     [](const DirectionRow& d) { return Integer(d.direction.outletVoxels); }},
    {"outlet_reached", T::kInteger,
     [](const DirectionRow& d) { return Integer(d.direction.outletReached); }},
    {"reached_fraction", T::kReal,
     [](const DirectionRow& d) {
       // Without outlet voxels there is nothing to take a fraction of, so no value is written. An
       // outlet that exists but is not reached still writes its fraction.
       return d.direction.outletVoxels != 0 ? Real(d.direction.reachedFraction) : Absent();
     }},
    {"tortuosity", T::kReal,
     [](const DirectionRow& d) {
       return d.direction.Percolates() ? Real(d.direction.meanTortuosity) : Absent();
     }},
    {"min_tortuosity", T::kReal,
     [](const DirectionRow& d) {
       return d.direction.Percolates() ? Real(d.direction.minTortuosity) : Absent();
     }},
    // False only for a map whose transform stopped while it still lowered a value.
    {"converged", T::kFlag,
     [](const DirectionRow& d) { return Flag(d.direction.converged.value_or(true)); }},
    {"sample", T::kText, [](const DirectionRow& d) { return Text(std::string(d.sample)); }, 1},
};

// Both value columns read their vectors at the same k, while AppendProfileRows counts rows by
// profile alone: profileReached must be at least as long as profile.
const Column<ProfileRow> kProfileColumns[] = {
    {"radius", T::kInteger, [](const ProfileRow& p) { return Integer(p.direction.r); }},
    {"axis", T::kText,
     [](const ProfileRow& p) { return Text(std::string(1, AxisName(p.direction.axis))); }, 1},
    {"plane", T::kInteger, [](const ProfileRow& p) { return Integer(std::int64_t(p.k) + 1); }},
    {"reached_voxels", T::kInteger,
     [](const ProfileRow& p) { return Integer(p.direction.profileReached[p.k]); }},
    {"tortuosity", T::kReal,
     [](const ProfileRow& p) {
       // A plane that no path reached has no tortuosity to give, though its reached_voxels column
       // still writes the count 0.
       return p.direction.profileReached[p.k] != 0 ? Real(p.direction.profile[p.k]) : Absent();
     }},
};
// Each axis's object holds its profile as arrays over the planes, the tortuosities first.
const JsonPlacement::Placed kProfilePlaced[] = {
    {"profile", "tortuosity", {}},
    {"profile_reached_voxels", "reached_voxels", {}},
};
// Together with kProfilePlaced this names all five profile columns, so JsonMembers appends nothing
// after the two arrays. A column added to the table but to neither list would appear there as a
// further member.
const std::string_view kProfileElsewhere[] = {"radius", "axis", "plane"};

// The radius in the run's unit, for a run given a voxel size.
const Column<RadiusRow> kRadiusLength = {"radius_length", T::kReal, [](const RadiusRow& r) {
                                           // The radius counts steps of the shortest voxel edge:
                                           // radius 3 with a step of 0.5 gives 1.5.
                                           return Real(double(r.radius.r) * r.radiusStep);
                                         }};
// The same column for the other row type; it has to be repeated because a Column's read function
// takes one particular Row.
const Column<DirectionRow> kDirectionRadiusLength = {
    "radius_length", T::kReal,
    [](const DirectionRow& d) { return Real(double(d.direction.r) * d.radiusStep); }};

// `columns` with `inserted` after their first (the radius).
template <typename Row>
std::vector<Column<Row>> AfterRadius(std::span<const Column<Row>> columns,
                                     const Column<Row>& inserted) {
  // The copy leaves the constant array as it is, so the tables with and without the length can
  // exist side by side.
  std::vector<Column<Row>> with(columns.begin(), columns.end());
  // Needs at least one column: begin() + 1 is not a valid position in an empty vector.
  with.insert(with.begin() + 1, inserted);
  return with;
}

// Returns the position of the first match, which is also the column's index because the names are
// collected in column order.
std::size_t IndexOf(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t c = 0; c < names.size(); ++c)
    if (names[c] == name) return c;
  // A name that matches nothing is a mistake in the constant lists, not in the input, hence a
  // logic_error. It stops the JSON layout from silently dropping a renamed column.
  throw std::logic_error("no column '" + std::string(name) + "' to place in the JSON document");
}

// The rows keep references to `radius` and `sampled`, so both must outlive `rows`. Rows are added
// behind those already there, which lets one vector gather several radii.
void AppendPointRows(std::vector<PointRow>& rows, const RadiusResult& radius,
                     const SampledPoints& sampled) {
  for (std::size_t i = 0; i < radius.status.size(); ++i)
    rows.push_back({radius, sampled, i});
}

// An axis with an empty profile adds no rows. Each row refers to `direction`, which must stay
// alive as long as the rows do.
void AppendProfileRows(std::vector<ProfileRow>& rows, const DirectionResult& direction) {
  for (std::size_t k = 0; k < direction.profile.size(); ++k)
    rows.push_back({direction, k});
}

}  // namespace

// The tables are local statics, built once at the first call, so the returned reference stays
// valid until the program ends and can be kept by callers.
const Table<RadiusRow>& RadiusTable(bool radiusLength) {
  static const Table<RadiusRow> table{kRadiusColumns, {kRadiusPlaced, kRadiusElsewhere}};
  // A Table holds only a span of its columns, so the lengthened list needs storage that lasts as
  // long as the table. It must be declared before withLength, which looks into it.
  static const std::vector<Column<RadiusRow>> lengthColumns =
      AfterRadius<RadiusRow>(kRadiusColumns, kRadiusLength);
  static const Table<RadiusRow> withLength{lengthColumns, {kRadiusPlaced, kRadiusElsewhere}};
  // Both tables share one placement, which does not name radius_length. In the document that
  // column therefore comes as the first member after the placed ones, since its index, 1, is the
  // lowest left over.
  return radiusLength ? withLength : table;
}

const Table<PointRow>& PointTable() {
  static const Table<PointRow> table{kPointColumns, {{}, kPointElsewhere}};
  return table;
}

const Table<StartingPointRow>& StartingPointTable() {
  static const Table<StartingPointRow> table{kStartingPointColumns, {}};
  return table;
}

const Table<DirectionRow>& DirectionTable(bool radiusLength) {
  static const Table<DirectionRow> table{kDirectionColumns, {}};
  // Static for the same reason as in RadiusTable: withLength keeps a span into this vector.
  static const std::vector<Column<DirectionRow>> lengthColumns =
      AfterRadius<DirectionRow>(kDirectionColumns, kDirectionRadiusLength);
  static const Table<DirectionRow> withLength{lengthColumns, {}};
  return radiusLength ? withLength : table;
}

const Table<ProfileRow>& ProfileTable() {
  static const Table<ProfileRow> table{kProfileColumns, {kProfilePlaced, kProfileElsewhere}};
  return table;
}

// Turns column names into indices, so that a writer can pick cells by position. In the radius
// table without lengths, m_scalar_interval becomes the columns {11, 12}; with radius_length
// inserted it becomes {12, 13}. The keys are views of the names and of the placement, and no text
// is copied.
std::vector<JsonMember> JsonMembers(std::span<const std::string_view> names,
                                    const JsonPlacement& json) {
  std::vector<JsonMember> members;
  // Marks the columns already dealt with, either placed or held elsewhere; the last loop adds the
  // rest.
  std::vector<bool> taken(names.size(), false);
  for (const std::string_view name : json.elsewhere)
    taken[IndexOf(names, name)] = true;
  for (const JsonPlacement::Placed& placed : json.placed) {
    JsonMember member{placed.key, {IndexOf(names, placed.first)}};
    // An empty `second` means a single value. Looking it up regardless would make IndexOf throw.
    if (!placed.second.empty()) member.columns.push_back(IndexOf(names, placed.second));
    for (const std::size_t c : member.columns)
      taken[c] = true;
    // Moved only after its columns have been marked as taken, because the move empties the list
    // that the loop above reads.
    members.push_back(std::move(member));
  }
  for (std::size_t c = 0; c < names.size(); ++c)
    if (!taken[c]) members.push_back({names[c], {c}});
  return members;
}

// The rows refer to both arguments, so neither may be a temporary that ends before the rows are
// used.
std::vector<PointRow> PointRows(const RadiusResult& radius, const SampledPoints& sampled) {
  std::vector<PointRow> rows;
  AppendPointRows(rows, radius, sampled);
  return rows;
}

std::vector<ProfileRow> ProfileRows(const DirectionResult& direction) {
  std::vector<ProfileRow> rows;
  AppendProfileRows(rows, direction);
  return rows;
}

// Every row refers into `m`, which must outlive the rows and keep its radii in place. The step is
// the shortest voxel edge, used only by the radius_length column.
std::vector<RadiusRow> RadiusRows(const Measurement& m) {
  std::vector<RadiusRow> rows;
  for (const RadiusResult& radius : m.radii)
    rows.push_back({radius, m.sampled, m.sample, m.voxelSize.Smallest()});
  return rows;
}

// All points of one radius come before the next radius: two radii over three points give six rows,
// the first three from the first radius.
std::vector<PointRow> PointRows(const Measurement& m) {
  std::vector<PointRow> rows;
  for (const RadiusResult& radius : m.radii)
    AppendPointRows(rows, radius, m.sampled);
  return rows;
}

std::vector<StartingPointRow> StartingPointRows(const Measurement& m) {
  std::vector<StartingPointRow> rows;
  for (std::size_t i = 0; i < m.sampled.points.size(); ++i)
    rows.push_back({m.sampled, i});
  return rows;
}

// Keeps the order of m.directions, as ProfileRows does, so the two tables list the axes alike.
std::vector<DirectionRow> DirectionRows(const Measurement& m) {
  std::vector<DirectionRow> rows;
  for (const DirectionResult& direction : m.directions)
    rows.push_back({direction, m.sample, m.voxelSize.Smallest()});
  return rows;
}

std::vector<ProfileRow> ProfileRows(const Measurement& m) {
  std::vector<ProfileRow> rows;
  for (const DirectionResult& direction : m.directions)
    AppendProfileRows(rows, direction);
  return rows;
}

}  // namespace tort
