// The CSV tables for other programs: one row per starting point and radius, one per radius.
#include "app/tables.h"

#include <array>
#include <charconv>
#include <cmath>
#include <locale>
#include <utility>

namespace tort {

namespace {

constexpr std::string_view kEnd = "\r\n";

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

bool CsvTables::Open(const std::string& pointsPath) {
  points_.open(pointsPath, std::ios::binary | std::ios::trunc);
  radii_.open(RadiusTablePath(pointsPath), std::ios::binary | std::ios::trunc);
  if (!points_ || !radii_) return false;
  // Whatever locale the process has, the numbers are written the same way.
  points_.imbue(std::locale::classic());
  radii_.imbue(std::locale::classic());
  points_ << "radius,point,x,y,z,distance_from_centre,status,tortuosity,m_coefficient,seed" << kEnd;
  radii_ << "radius,points,points_out,m_scalar,half_length,volume,seed,connected_points,"
            "connected_tortuosity,connected_low,connected_high,m_scalar_low,m_scalar_high"
         << kEnd;
  points_.flush();
  radii_.flush();
  return bool(points_) && bool(radii_);
}

void CsvTables::SetPoints(std::vector<StartingPoint> points, std::uint32_t seed) {
  table_ = std::move(points);
  seed_ = std::to_string(seed);
}

void CsvTables::Radius(const RadiusResult& s) {
  const std::string r = std::to_string(s.r);
  for (std::size_t i = 0; i < s.status.size(); ++i) {
    const StartingPoint p = i < table_.size() ? table_[i] : StartingPoint{};
    points_ << r << ',' << i + 1 << ',' << p.x << ',' << p.y << ',' << p.z << ','
            << CsvNumber(p.distanceFromCentre) << ','
            << (s.status[i] == PointStatus::kIn ? "in" : "out") << ','
            << CsvNumber(i < s.reported.size() ? s.reported[i] : 0.0) << ','
            << CsvNumber(i < s.mCoefficients.size() ? s.mCoefficients[i] : 0.0) << ',' << seed_
            << kEnd;
  }
  radii_ << r << ',' << s.status.size() << ',' << s.pointsOut << ',' << CsvNumber(s.mScalar) << ','
         << CsvNumber(s.halfLength) << ',' << s.volume << ',' << seed_ << ',' << s.connectedPoints
         << ',' << CsvNumber(s.connectedTortuosity) << ',' << CsvNumber(s.connectedLow) << ','
         << CsvNumber(s.connectedHigh) << ',' << CsvNumber(s.mScalarLow) << ','
         << CsvNumber(s.mScalarHigh) << kEnd;
  // A stopped run keeps every finished radius.
  points_.flush();
  radii_.flush();
}

void CsvTables::Close() {
  if (points_.is_open()) points_.close();
  if (radii_.is_open()) radii_.close();
}

}  // namespace tort
