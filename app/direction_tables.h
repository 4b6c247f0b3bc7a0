// The CSV tables of the face-to-face measurement beside the ExportCSV ones: one row per axis and
// radius, and one per axis, radius and plane for the profiles.
#pragma once

#include <string>

#include "app/tables.h"
#include "tortuosity/directions.h"

namespace tort {

// result.csv -> result.directions.csv and result.profiles.csv (as RadiusTablePath).
std::string DirectionsTablePath(const std::string& pointsPath);
std::string ProfilesTablePath(const std::string& pointsPath);

// Both files flushed with every axis, written as the other tables are (TablePair).
class DirectionTables {
 public:
  // Creates both files with their header rows; Problem() says why not.
  bool Open(const std::string& pointsPath);
  bool IsOpen() const { return tables_.IsOpen(); }
  // The rows of one axis at one radius, then both files are flushed. Throws OutputFailure,
  // naming the file and the radius, when they do not reach it.
  void Direction(const DirectionResult& result);
  void Finish() { tables_.Finish(); }
  void Close() { tables_.Close(); }
  const std::string& Problem() const { return tables_.Problem(); }

 private:
  TablePair tables_;  // the directions, the profiles
};

}  // namespace tort
