// The CSV tables for other programs: one row per starting point and radius, one per radius.
#include "app/tables.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "output/text_format.h"

namespace tort {

namespace {

constexpr std::string_view kEnd = "\r\n";

// "'<path>': <why>" for the messages.
std::string Named(const TextOutput& file) {
  return Substitute("'{0}': {1}", {file.Path(), file.Problem()});
}

void Append(std::string& row, std::int64_t value) {
  row += std::to_string(value);
  row += ',';
}

}  // namespace

std::string CsvNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::array<char, 32> buffer{};
  // std::to_chars never consults the locale, and without a precision gives the shortest text
  // that reads back exactly.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("nan");
}

std::string RadiusTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".radius.csv");
}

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

void TablePair::Mark() {
  firstMark_ = first_.Committed();
  secondMark_ = second_.Committed();
}

void TablePair::Commit(const std::string& radius) {
  // A stopped run keeps every finished radius; a failed one keeps them whole.
  const bool firstOk = first_.Commit();
  const bool secondOk = second_.Commit();
  if (firstOk && secondOk) return;
  first_.RollbackTo(firstMark_);
  second_.RollbackTo(secondMark_);
  const TextOutput& failed = firstOk ? second_ : first_;
  throw OutputFailure(Substitute("ERROR: cannot write the CSV table '{0}' at radius {1}: {2}",
                                 {failed.Path(), radius, failed.Problem()}));
}

void TablePair::Finish() {
  for (TextOutput* file : {&first_, &second_}) {
    if (!file->IsOpen()) continue;
    if (file->Close()) continue;
    Close();
    throw OutputFailure(Substitute("ERROR: cannot write the CSV table '{0}': {1}",
                                   {file->Path(), file->Problem()}));
  }
}

void TablePair::Close() {
  first_.Close();
  second_.Close();
}

bool CsvTables::Open(const std::string& pointsPath) {
  return tables_.Open(
      pointsPath, "radius,point,x,y,z,distance_from_centre,status,tortuosity,m_coefficient,seed",
      RadiusTablePath(pointsPath),
      "radius,points,points_out,m_scalar,half_length,volume,seed,connected_points,"
      "connected_tortuosity,connected_low,connected_high,m_scalar_low,m_scalar_high");
}

void CsvTables::SetPoints(std::vector<StartingPoint> points, std::uint32_t seed) {
  table_ = std::move(points);
  seed_ = std::to_string(seed);
}

void CsvTables::Radius(const RadiusResult& s) {
  const std::string r = std::to_string(s.r);
  tables_.Mark();
  TextOutput& points = tables_.First();
  TextOutput& radii = tables_.Second();
  std::string row;
  for (std::size_t i = 0; i < s.status.size(); ++i) {
    const StartingPoint p = i < table_.size() ? table_[i] : StartingPoint{};
    row = r;
    row += ',';
    Append(row, std::int64_t(i + 1));
    Append(row, p.x);
    Append(row, p.y);
    Append(row, p.z);
    row += CsvNumber(p.distanceFromCentre);
    row += s.status[i] == PointStatus::kIn ? ",in," : ",out,";
    row += CsvNumber(i < s.reported.size() ? s.reported[i] : 0.0);
    row += ',';
    row += CsvNumber(i < s.mCoefficients.size() ? s.mCoefficients[i] : 0.0);
    row += ',';
    row += seed_;
    row += kEnd;
    points.Write(row);
  }
  row = r;
  row += ',';
  Append(row, std::int64_t(s.status.size()));
  Append(row, s.pointsOut);
  row += CsvNumber(s.mScalar);
  row += ',';
  row += CsvNumber(s.halfLength);
  row += ',';
  Append(row, s.volume);
  row += seed_;
  row += ',';
  Append(row, s.connectedPoints);
  const double reals[] = {s.connectedTortuosity, s.connectedLow, s.connectedHigh, s.mScalarLow,
                          s.mScalarHigh};
  for (const double value : reals) {
    row += CsvNumber(value);
    row += ',';
  }
  row.back() = '\r';
  row += '\n';
  radii.Write(row);
  tables_.Commit(r);
}

}  // namespace tort
