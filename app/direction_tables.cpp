// The CSV tables of the face-to-face measurement: per axis and radius, and per plane.
#include "app/direction_tables.h"

#include <cstddef>
#include <locale>

#include "app/tables.h"

namespace tort {

namespace {

constexpr std::string_view kEnd = "\r\n";

}  // namespace

std::string DirectionsTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".directions.csv");
}

std::string ProfilesTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".profiles.csv");
}

bool DirectionTables::Open(const std::string& pointsPath) {
  directions_.open(DirectionsTablePath(pointsPath), std::ios::binary | std::ios::trunc);
  profiles_.open(ProfilesTablePath(pointsPath), std::ios::binary | std::ios::trunc);
  if (!directions_ || !profiles_) return false;
  directions_.imbue(std::locale::classic());
  profiles_.imbue(std::locale::classic());
  directions_ << "radius,axis,planes,status,percolates,inlet_voxels,outlet_voxels,outlet_reached,"
                 "reached_fraction,tortuosity,min_tortuosity"
              << kEnd;
  profiles_ << "radius,axis,plane,reached_voxels,tortuosity" << kEnd;
  directions_.flush();
  profiles_.flush();
  return bool(directions_) && bool(profiles_);
}

void DirectionTables::Direction(const DirectionResult& d) {
  const std::string r = std::to_string(d.r);
  const char axis = AxisName(d.axis);
  directions_ << r << ',' << axis << ',' << d.planes << ',' << DirectionStatusName(d.status) << ','
              << (d.Percolates() ? "true" : "false") << ',' << d.inletVoxels << ','
              << d.outletVoxels << ',' << d.outletReached << ',' << CsvNumber(d.reachedFraction)
              << ',' << CsvNumber(d.meanTortuosity) << ',' << CsvNumber(d.minTortuosity) << kEnd;
  for (std::size_t k = 0; k < d.profile.size(); ++k) {
    profiles_ << r << ',' << axis << ',' << k + 1 << ',' << d.profileReached[k] << ','
              << CsvNumber(d.profile[k]) << kEnd;
  }
  // A stopped run keeps every finished radius.
  directions_.flush();
  profiles_.flush();
}

void DirectionTables::Close() {
  if (directions_.is_open()) directions_.close();
  if (profiles_.is_open()) profiles_.close();
}

}  // namespace tort
