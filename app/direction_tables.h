// The CSV tables of the face-to-face measurement beside the ExportCSV ones: one row per axis and
// radius, and one per axis, radius and plane for the profiles.
#pragma once

#include <fstream>
#include <string>

#include "tortuosity/directions.h"

namespace tort {

// result.csv -> result.directions.csv and result.profiles.csv (as RadiusTablePath).
std::string DirectionsTablePath(const std::string& pointsPath);
std::string ProfilesTablePath(const std::string& pointsPath);

// Both files, RFC 4180: a header row, CR LF line ends, flushed with every axis.
class DirectionTables {
 public:
  // Creates both files and writes their header rows; false when either cannot be created.
  bool Open(const std::string& pointsPath);
  bool IsOpen() const { return directions_.is_open(); }
  void Direction(const DirectionResult& result);
  void Close();

 private:
  std::ofstream directions_;
  std::ofstream profiles_;
};

}  // namespace tort
