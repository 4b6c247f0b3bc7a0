// The CSV tables of the face-to-face measurement beside the ExportCSV ones: one row per axis and
// radius, and one per axis, radius and plane for the profiles.
#pragma once

#include <string>

#include "output/text_output.h"
#include "tortuosity/directions.h"

namespace tort {

// result.csv -> result.directions.csv and result.profiles.csv (as RadiusTablePath).
std::string DirectionsTablePath(const std::string& pointsPath);
std::string ProfilesTablePath(const std::string& pointsPath);

// Both files, RFC 4180: a header row, CR LF line ends, flushed with every axis. Written as the
// other tables are: regular files only, every write checked, whole rows kept after a failure.
class DirectionTables {
 public:
  // Creates both files and writes their header rows; false when either cannot be created or
  // take its header, and then neither is left behind. Problem() says why.
  bool Open(const std::string& pointsPath);
  bool IsOpen() const { return directions_.IsOpen(); }
  // The rows of one axis at one radius, then both files are flushed. Throws OutputFailure,
  // naming the file and the radius, when they do not reach it.
  void Direction(const DirectionResult& result);
  // Closes both files; throws OutputFailure when the last bytes or the close failed.
  void Finish();
  // Closes both files, ignoring failures (the run ends for another reason).
  void Close();
  // "'<path>': <why>" of the file that could not be created.
  const std::string& Problem() const { return problem_; }

 private:
  TextOutput directions_;
  TextOutput profiles_;
  std::string problem_;
};

}  // namespace tort
