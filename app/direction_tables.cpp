// The CSV tables of the face-to-face measurement: per axis and radius, and per plane.
#include "app/direction_tables.h"

#include <cstddef>
#include <cstdint>

#include "app/tables.h"
#include "output/text_format.h"

namespace tort {

namespace {

constexpr std::string_view kEnd = "\r\n";

std::string Named(const TextOutput& file) {
  return Substitute("'{0}': {1}", {file.Path(), file.Problem()});
}

void Append(std::string& row, std::int64_t value) {
  row += std::to_string(value);
  row += ',';
}

}  // namespace

std::string DirectionsTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".directions.csv");
}

std::string ProfilesTablePath(const std::string& pointsPath) {
  return TablePathBeside(pointsPath, ".profiles.csv");
}

bool DirectionTables::Open(const std::string& pointsPath) {
  problem_.clear();
  const std::string directionsPath = DirectionsTablePath(pointsPath);
  const std::string profilesPath = ProfilesTablePath(pointsPath);
  for (const std::string& path : {directionsPath, profilesPath}) {
    if (const std::string why = TextOutputProblem(path); !why.empty()) {
      problem_ = Substitute("'{0}': {1}", {path, why});
      return false;
    }
  }
  if (!directions_.Open(directionsPath)) {
    problem_ = Named(directions_);
    return false;
  }
  if (!profiles_.Open(profilesPath)) {
    problem_ = Named(profiles_);
    directions_.Discard();
    return false;
  }
  directions_.Write(
      "radius,axis,planes,status,percolates,inlet_voxels,outlet_voxels,outlet_reached,"
      "reached_fraction,tortuosity,min_tortuosity");
  directions_.Write(kEnd);
  profiles_.Write("radius,axis,plane,reached_voxels,tortuosity");
  profiles_.Write(kEnd);
  for (TextOutput* file : {&directions_, &profiles_}) {
    if (file->Commit()) continue;
    problem_ = Named(*file);
    directions_.Discard();
    profiles_.Discard();
    return false;
  }
  return true;
}

void DirectionTables::Direction(const DirectionResult& d) {
  const std::string r = std::to_string(d.r);
  const std::string axis(1, AxisName(d.axis));
  const std::int64_t directionsMark = directions_.Committed();
  const std::int64_t profilesMark = profiles_.Committed();
  std::string row = r + ',' + axis + ',';
  Append(row, d.planes);
  row += DirectionStatusName(d.status);
  row += d.Percolates() ? ",true," : ",false,";
  Append(row, d.inletVoxels);
  Append(row, d.outletVoxels);
  Append(row, d.outletReached);
  row += CsvNumber(d.reachedFraction);
  row += ',';
  row += CsvNumber(d.meanTortuosity);
  row += ',';
  row += CsvNumber(d.minTortuosity);
  row += kEnd;
  directions_.Write(row);
  for (std::size_t k = 0; k < d.profile.size(); ++k) {
    row = r + ',' + axis + ',';
    Append(row, std::int64_t(k + 1));
    Append(row, d.profileReached[k]);
    row += CsvNumber(d.profile[k]);
    row += kEnd;
    profiles_.Write(row);
  }
  // A stopped run keeps every finished radius; a failed one keeps its rows whole.
  const bool directionsOk = directions_.Commit();
  const bool profilesOk = profiles_.Commit();
  if (directionsOk && profilesOk) return;
  directions_.RollbackTo(directionsMark);
  profiles_.RollbackTo(profilesMark);
  const TextOutput& failed = directionsOk ? profiles_ : directions_;
  throw OutputFailure(Substitute("ERROR: cannot write the CSV table '{0}' at radius {1}: {2}",
                                 {failed.Path(), r, failed.Problem()}));
}

void DirectionTables::Finish() {
  for (TextOutput* file : {&directions_, &profiles_}) {
    if (!file->IsOpen()) continue;
    if (file->Close()) continue;
    Close();
    throw OutputFailure(Substitute("ERROR: cannot write the CSV table '{0}': {1}",
                                   {file->Path(), file->Problem()}));
  }
}

void DirectionTables::Close() {
  directions_.Close();
  profiles_.Close();
}

}  // namespace tort
