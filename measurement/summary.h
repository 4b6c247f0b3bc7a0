// The few lines at the end of a run that say what it measured, on the error stream.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "measurement/measure.h"

namespace tort {

// A voxel size as the console and the summary name it: "0.5 x 0.5 x 2 um (x y z), from the key
// VoxelSize"; `source` is MeasureOptions::voxelSizeSource ("key", "tiff", "spacing").
std::string VoxelSizeText(const VoxelSize& voxelSize, std::string_view unit,
                          std::string_view source);

// The phase fraction, the points and seed, the tortuosity of radius 0 with its interval beside
// the M-scalar, and the radius from which fewer than half of the points stay connected.
// With a voxel size given, a line after the first names it and the length of one radius.
std::vector<std::string> SummaryLines(const Measurement& m, int iterations);

}  // namespace tort
