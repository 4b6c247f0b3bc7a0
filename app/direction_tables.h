// The CSV tables of the face-to-face measurement beside the ExportCSV ones: one row per axis and
// radius, and one per axis, radius and plane for the profiles.
#pragma once

#include <optional>
#include <string>

#include "app/tables.h"
#include "tortuosity/directions.h"

namespace tort {

// result.csv -> result.directions.csv and result.profiles.csv (as RadiusTablePath).
std::string DirectionsTablePath(const std::string& pointsPath);
std::string ProfilesTablePath(const std::string& pointsPath);

// Both files written as the other tables are (TablePair), their rows committed with the point
// tables' rows of the same radius once joined to them.
class DirectionTables {
 public:
  // Creates both files with their header rows; Problem() says why not. `radiusStep` as for
  // CsvTables::Open.
  bool Open(const std::string& pointsPath, std::optional<double> radiusStep = std::nullopt);
  bool IsOpen() const { return tables_.IsOpen(); }
  // The rows of one axis at one radius; they reach the files with the radius's rows of the
  // tables joined (JoinTo), or at once when none are.
  void Direction(const DirectionResult& result);
  // Makes these tables one set with `pointTables`: committed and cut back with them.
  void JoinTo(TablePair& pointTables) { pointTables.Join(tables_); }
  // The sample every axis's row names.
  void SetSample(std::string sample) { sample_ = std::move(sample); }
  void Finish() { tables_.Finish(); }
  void Close() { tables_.Close(); }
  void Discard() { tables_.Discard(); }
  const std::string& Problem() const { return tables_.Problem(); }

 private:
  TablePair tables_;  // the directions, the profiles
  std::string sample_;
  std::optional<double> radiusStep_;
};

}  // namespace tort
