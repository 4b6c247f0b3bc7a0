// The CSV tables for other programs: one row per starting point and radius, one per radius.
#include "app/tables.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "output/text_format.h"

namespace tort {

namespace {

// Formats results as CSV rows and keeps two files in step. CsvTables turns each RadiusResult into
// rows, and TablePair takes both files through the same stages: Open commits the headers, Mark
// notes where a radius begins, and Commit flushes both files or cuts both back to the marks and
// throws. SetPoints has to come before Radius, whose rows take their coordinates and seed from it.
// At the end Finish reports a failed close, while Close ignores it.
constexpr std::string_view kEnd = "\r\n";

// "'<path>': <why>" for the messages.
std::string Named(const TextOutput& file) {
  return Substitute("'{0}': {1}", {file.Path(), file.Problem()});
}

}  // namespace

std::string CsvNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
  // so 32 are enough.
  std::array<char, 32> buffer{};
  // std::to_chars never consults the locale, and without a precision gives the shortest text
  // that reads back exactly.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

std::string CsvField(const Cell& cell) {
  struct Field {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return CsvNumber(value); }
    std::string operator()(const std::string& text) const {
      // RFC 4180: a text holding a separator, a quote or a line end is quoted, quotes doubled.
      if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
      std::string quoted(1, '"');
      for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      quoted += '"';
      return quoted;
    }
    std::string operator()(bool value) const { return value ? "true" : "false"; }
  };
  return std::visit(Field{}, cell);
}

void AppendCsvFields(std::string& line, const std::vector<Cell>& cells) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0) line += ',';
    line += CsvField(cells[c]);
  }
  line += kEnd;
}

std::string RadiusTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".radius.csv");
}

// Only the last four characters are compared, lowered as ASCII in a copy, so the rest of the name
// keeps its case: "Run.CSV" with ".radius.csv" gives "Run.radius.csv", and "run.txt" gives
// "run.txt.radius.csv". The length test keeps size() - 4 from wrapping around on shorter names.
std::string TablePathBeside(const std::string& pointsPath, std::string_view ending) {
  std::string base = pointsPath;
  if (base.size() >= 4) {
    std::string last = base.substr(base.size() - 4);
    for (char& c : last)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (last == ".csv") base.resize(base.size() - 4);
  }
  return base + std::string(ending);
}

bool TablePair::Open(const std::string& firstPath, std::string_view firstHeader,
                     const std::string& secondPath, std::string_view secondHeader) {
  problem_.clear();
  for (const std::string& path : {firstPath, secondPath}) {
    if (const std::optional<std::string> why = TextOutputProblem(path)) {
      problem_ = Substitute("'{0}': {1}", {path, *why});
      return false;
    }
  }
  if (!first_.Open(firstPath)) {
    problem_ = Named(first_);
    return false;
  }
  if (!second_.Open(secondPath)) {
    problem_ = Named(second_);
    first_.Discard();
    return false;
  }
  // std::to_chars and std::to_string never consult the locale: the numbers read the same
  // whatever the process's locale.
  first_.Write(firstHeader);
  first_.Write(kEnd);
  second_.Write(secondHeader);
  second_.Write(kEnd);
  for (TextOutput* file : {&first_, &second_}) {
    if (file->Commit()) continue;
    problem_ = Named(*file);
    first_.Discard();
    second_.Discard();
    return false;
  }
  return true;
}

void TablePair::Join(TablePair& other) {
  joined_ = &other;
  other.joinedToAnother_ = true;
}

std::vector<TextOutput*> TablePair::Files() {
  std::vector<TextOutput*> files = {&first_, &second_};
  if (joined_ != nullptr) files.insert(files.end(), {&joined_->first_, &joined_->second_});
  return files;
}

void TablePair::Commit(const std::string& radius) {
  // The pair that commits for this one does it with its own radius.
  if (joinedToAnother_) return;
  const std::vector<TextOutput*> files = Files();
  std::vector<std::int64_t> marks;
  const TextOutput* failed = nullptr;
  for (TextOutput* file : files) {
    marks.push_back(file->Committed());
    if (!file->Commit() && failed == nullptr) failed = file;
  }
  if (failed == nullptr) return;
  // A stopped run keeps every finished radius; a failed one keeps them whole, in every file.
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i]->RollbackTo(marks[i]);
  throw OutputFailure(Substitute("ERROR: cannot write the CSV table '{0}' at radius {1}: {2}",
                                 {failed->Path(), radius, failed->Problem()}));
}

void TablePair::Finish() {
  for (TextOutput* file : {&first_, &second_}) {
    // Tables that were not opened pass through without an error, so a run without CSV output can
    // call this too.
    if (!file->IsOpen()) continue;
    if (file->Close()) continue;
    // Shuts the other file as well before the exception leaves.
    Close();
    throw OutputFailure(Substitute("ERROR: cannot write the CSV table '{0}': {1}",
                                   {file->Path(), file->Problem()}));
  }
}

void TablePair::Close() {
  // Rows of a radius that did not end (an axis written before a failure) never reach a file.
  for (TextOutput* file : Files()) {
    file->Rollback();
    file->Close();
  }
}

void TablePair::Discard() {
  for (TextOutput* file : Files())
    file->Discard();
}

std::string SampleName(std::string_view fileName, std::string_view input) {
  if (!fileName.empty()) return std::string(fileName);
  const std::size_t slash = input.rfind('/');
  if (slash != std::string_view::npos) input.remove_prefix(slash + 1);
  const std::size_t dot = input.rfind('.');
  // A leading dot starts a hidden file's name, not an extension.
  if (dot != std::string_view::npos && dot > 0) input = input.substr(0, dot);
  return std::string(input);
}

bool CsvTables::Open(const std::string& pointsPath, std::optional<double> radiusStep) {
  radiusStep_ = radiusStep;
  return tables_.Open(pointsPath, CsvHeader(PointTable()), RadiusTablePath(pointsPath),
                      CsvHeader(RadiusTable(radiusStep_.has_value())));
}

void CsvTables::SetPoints(std::vector<StartingPoint> points, std::uint32_t seed) {
  sampled_.points = std::move(points);
  sampled_.seed = seed;
}

void CsvTables::Radius(const RadiusResult& s) {
  tables_.Mark();
  std::string line;
  for (const PointRow& row : PointRows(s, sampled_)) {
    line.clear();
    AppendCsvRow(line, PointTable(), row);
    tables_.First().Write(line);
  }
  line.clear();
  AppendCsvRow(line, RadiusTable(radiusStep_.has_value()),
               RadiusRow{s, sampled_, sample_, radiusStep_.value_or(1.0)});
  tables_.Second().Write(line);
  tables_.Commit(std::to_string(s.r));
}

}  // namespace tort
