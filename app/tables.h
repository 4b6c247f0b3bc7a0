// The CSV tables for other programs: one row per starting point and radius, and beside it one
// row per radius, both written as each radius ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/measure.h"
#include "measurement/result_tables.h"
#include "output/text_output.h"
#include "tortuosity/loop_events.h"

namespace tort {

// Shortest text that reads back as the same double, '.' as separator whatever the locale;
// "nan", "inf", "-inf" for the values that are not finite.
std::string CsvNumber(double value);

// A cell as a CSV field: integers in decimal, reals as CsvNumber, texts as they are, flags as
// "true" or "false", nothing for a cell without a value; a text holding a comma, a quote or a
// line end in quotes, its quotes doubled.
std::string CsvField(const Cell& cell);

// Appends `cells` as one CSV line: comma-separated, with the line end.
void AppendCsvFields(std::string& line, const std::vector<Cell>& cells);
// Appends `row` as one CSV line, its fields in `table`'s column order.
template <typename Row>
void AppendCsvRow(std::string& line, const Table<Row>& table, const Row& row) {
  std::vector<Cell> cells;
  cells.reserve(table.columns.size());
  for (const Column<Row>& column : table.columns)
    cells.push_back(column.read(row));
  AppendCsvFields(line, cells);
}

// The column names, comma-separated, without the line end.
template <typename Row>
std::string CsvHeader(const Table<Row>& table) {
  std::string header;
  for (const Column<Row>& column : table.columns) {
    if (!header.empty()) header += ',';
    header += column.name;
  }
  return header;
}

// The name of a run's sample in its tables: `fileName`, or when it is empty the file name of
// `input` without its folder and its extension (data/s01.img -> s01).
std::string SampleName(std::string_view fileName, std::string_view input);

// The per-radius table of `pointsPath`: its ".csv" ending (any case) replaced by ".radius.csv",
// or ".radius.csv" appended when it has none (result.csv -> result.radius.csv).
std::string RadiusTablePath(const std::string& pointsPath);

// The table named `ending` beside `pointsPath`, as RadiusTablePath with ".radius.csv".
std::string TablePathBeside(const std::string& pointsPath, std::string_view ending);

// Two CSV tables created, written radius by radius and closed together, RFC 4180: a header row,
// CR LF line ends. Only regular files are written; neither is left behind alone when the other
// cannot be created, and a failed write ends the run naming the file and the radius, with both
// tables cut back to their whole radii. A second pair joined to it (the direction tables) is one
// set with it: its rows are committed and cut back with this pair's.
class TablePair {
 public:
  // Creates both files and writes their header rows (without the line end); false when either
  // cannot be created or take its header, and then neither is left behind. Both paths are
  // checked before either file is created, so nothing is created beside a FIFO or a device.
  bool Open(const std::string& firstPath, std::string_view firstHeader,
            const std::string& secondPath, std::string_view secondHeader);
  TextOutput& First() { return first_; }
  TextOutput& Second() { return second_; }
  bool IsOpen() const { return first_.IsOpen(); }
  // Commits `other` with this pair from now on; `other` commits nothing itself.
  void Join(TablePair& other);
  // Rows written since the last Commit are the radius's; kept for the calls of the row writers.
  void Mark() {}
  // Flushes the files of the set; when any fails, cuts every one back to where the radius began
  // and throws OutputFailure naming the file and `radius`.
  void Commit(const std::string& radius);
  // Closes both files; throws OutputFailure when the last bytes or the close failed.
  void Finish();
  // Closes the files of the set, ignoring failures (the run ends for another reason); rows not
  // committed are dropped.
  void Close();
  // Closes and removes both files, which this run created.
  void Discard();
  // "'<path>': <why>" of the file that could not be created.
  const std::string& Problem() const { return problem_; }

 private:
  std::vector<TextOutput*> Files();

  TextOutput first_;
  TextOutput second_;
  TablePair* joined_ = nullptr;
  bool joinedToAnother_ = false;
  std::string problem_;
};

// The table of every point and radius and beside it the table of every radius, every row
// flushed with its radius.
class CsvTables {
 public:
  // Creates both files with their header rows (TablePair::Open). Problem() says why not. With
  // `radiusStep` (a run given a voxel size: the shortest edge), the radius table has the column
  // radius_length.
  bool Open(const std::string& pointsPath, std::optional<double> radiusStep = std::nullopt);
  // The points and the seed the rows of every radius repeat.
  void SetPoints(std::vector<StartingPoint> points, std::uint32_t seed);
  // The sample every radius's row names.
  void SetSample(std::string sample) { sample_ = std::move(sample); }
  // The rows of one radius, then both files are flushed. Throws OutputFailure, naming the file
  // and the radius, when they do not reach it.
  void Radius(const RadiusResult& result);
  void Finish() { tables_.Finish(); }
  void Close() { tables_.Close(); }
  void Discard() { tables_.Discard(); }
  const std::string& Problem() const { return tables_.Problem(); }
  // The pair whose commits carry the direction tables' rows (TablePair::Join).
  TablePair& Files() { return tables_; }

 private:
  TablePair tables_;       // the points, the radii
  SampledPoints sampled_;  // the points and seed every radius's rows repeat
  std::string sample_;
  std::optional<double> radiusStep_;
};

}  // namespace tort
