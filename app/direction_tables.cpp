// The CSV tables of the face-to-face measurement: per axis and radius, and per plane.
#include "app/direction_tables.h"

#include "app/tables.h"

namespace tort {

// Writes face-to-face results to two CSV files named after the points table. Open must come before
// Direction, as it stores the radius step that picks the directions table's columns for header and
// rows alike.
std::string DirectionsTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".directions.csv");
}

std::string ProfilesTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".profiles.csv");
}

bool DirectionTables::Open(const std::string& pointsPath, std::optional<double> radiusStep) {
  radiusStep_ = radiusStep;
  return tables_.Open(DirectionsTablePath(pointsPath),
                      CsvHeader(DirectionTable(radiusStep_.has_value())),
                      ProfilesTablePath(pointsPath), CsvHeader(ProfileTable()));
}

void DirectionTables::Direction(const DirectionResult& d) {
  // Mark precedes the rows and Commit follows them, so a directions row and its profile rows form
  // one group.
  tables_.Mark();
  std::string line;
  AppendCsvRow(line, DirectionTable(radiusStep_.has_value()),
               DirectionRow{d, sample_, radiusStep_.value_or(1.0)});
  tables_.First().Write(line);
  for (const ProfileRow& row : ProfileRows(d)) {
    // The buffer is reused, and AppendCsvRow adds to what it holds.
    line.clear();
    AppendCsvRow(line, ProfileTable(), row);
    tables_.Second().Write(line);
  }
  tables_.Commit(std::to_string(d.r));
}

}  // namespace tort
