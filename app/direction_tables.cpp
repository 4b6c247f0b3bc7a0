// The CSV tables of the face-to-face measurement: per axis and radius, and per plane.
#include "app/direction_tables.h"

#include <cstddef>
#include <cstdint>

#include "app/tables.h"
#include "output/text_format.h"

namespace tort {

namespace {

// Writes the face-to-face results as two CSV files held in one TablePair. Open creates both with
// their header rows; each call of Direction then adds one row to the first and a row per plane to
// the second, between a Mark and a Commit that cover both files.
constexpr std::string_view kEnd = "\r\n";

// The comma follows the value, so a row's last column is written without Append.
void Append(std::string& row, std::int64_t value) {
  row += std::to_string(value);
  row += ',';
}

}  // namespace

std::string DirectionsTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".directions.csv");
}

std::string ProfilesTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".profiles.csv");
}

bool DirectionTables::Open(const std::string& pointsPath) {
  // The column order must match the order in which Direction builds its rows.
  return tables_.Open(DirectionsTablePath(pointsPath),
                      "radius,axis,planes,status,percolates,inlet_voxels,outlet_voxels,"
                      "outlet_reached,reached_fraction,tortuosity,min_tortuosity",
                      ProfilesTablePath(pointsPath), "radius,axis,plane,reached_voxels,tortuosity");
}

void DirectionTables::Direction(const DirectionResult& d) {
  const std::string r = std::to_string(d.r);
  const std::string axis(1, AxisName(d.axis));
  tables_.Mark();
  TextOutput& directions = tables_.First();
  TextOutput& profiles = tables_.Second();
  std::string row = r + ',' + axis + ',';
  Append(row, d.planes);
  row += DirectionStatusName(d.status);
  row += d.Percolates() ? ",true," : ",false,";
  Append(row, d.inletVoxels);
  Append(row, d.outletVoxels);
  Append(row, d.outletReached);
  row += CsvNumber(d.reachedFraction);
  row += ',';
  row += CsvNumber(d.meanTortuosity);
  row += ',';
  row += CsvNumber(d.minTortuosity);
  row += kEnd;
  directions.Write(row);
  // profileReached is read with profile's index, so it needs at least as many entries; an empty
  // profile adds no rows. Planes are numbered from 1.
  for (std::size_t k = 0; k < d.profile.size(); ++k) {
    row = r + ',' + axis + ',';
    Append(row, std::int64_t(k + 1));
    Append(row, d.profileReached[k]);
    row += CsvNumber(d.profile[k]);
    row += kEnd;
    profiles.Write(row);
  }
  tables_.Commit(r);
}

}  // namespace tort
