// The voxel size of a run and where it came from: the key VoxelSize with Unit, else the TIFF
// input's own calibration, else none (unit voxels, every output as without a voxel size).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/parameter_file.h"
#include "containers/voxel_size.h"

namespace tort {

struct RunVoxelSize {
  VoxelSize size;
  std::string unit = "voxel";
  std::string source;              // "key" or "tiff"; empty: none was given
  std::vector<std::string> notes;  // the file's calibration notes, for the error stream
};

// The key's voxel size when given (its text checked: a refusal line otherwise, before anything is
// read); else the calibration of `IN` when it is a regular file that starts as a TIFF.
[[nodiscard]] OrRefusal<RunVoxelSize> ChooseVoxelSize(const Parameters& p);

// The one line that says which voxel size the run uses and where it came from, for instance
// "Voxel size: 0.5 x 0.5 x 2 um (x y z), from the key VoxelSize"; none without a voxel size.
std::optional<std::string> VoxelSizeLine(const RunVoxelSize& voxel);

}  // namespace tort
