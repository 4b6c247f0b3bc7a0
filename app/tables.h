// The CSV tables for other programs: one row per starting point and radius, and beside it one
// row per radius, both written as each radius ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/measure.h"
#include "output/text_output.h"
#include "tortuosity/loop_events.h"

namespace tort {

// Shortest text that reads back as the same double, '.' as separator whatever the locale;
// "nan", "inf", "-inf" for the values that are not finite.
std::string CsvNumber(double value);

// The per-radius table of `pointsPath`: its ".csv" ending (any case) replaced by ".radius.csv",
// or ".radius.csv" appended when it has none (result.csv -> result.radius.csv).
std::string RadiusTablePath(const std::string& pointsPath);

// The table named `ending` beside `pointsPath`, as RadiusTablePath with ".radius.csv".
std::string TablePathBeside(const std::string& pointsPath, std::string_view ending);

// Both files, RFC 4180: a header row, CR LF line ends, every row flushed with its radius. Only
// regular files are written; a failed write ends the run naming the file and the radius, with
// each table cut back to its whole radii.
class CsvTables {
 public:
  // Creates both files and writes their header rows; false when either cannot be created or
  // take its header, and then neither is left behind. Both paths are checked before either file
  // is created, so nothing is created beside a FIFO or a device. Problem() says why.
  bool Open(const std::string& pointsPath);
  // The points and the seed the rows of every radius repeat.
  void SetPoints(std::vector<StartingPoint> points, std::uint32_t seed);
  // The rows of one radius, then both files are flushed. Throws OutputFailure, naming the file
  // and the radius, when they do not reach it.
  void Radius(const RadiusResult& result);
  // Closes both files; throws OutputFailure when the last bytes or the close failed.
  void Finish();
  // Closes both files, ignoring failures (the run ends for another reason).
  void Close();
  // "'<path>': <why>" of the file that could not be created.
  const std::string& Problem() const { return problem_; }

 private:
  TextOutput points_;
  TextOutput radii_;
  std::vector<StartingPoint> table_;
  std::string seed_;
  std::string problem_;
};

}  // namespace tort
