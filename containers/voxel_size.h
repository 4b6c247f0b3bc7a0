// The physical edge lengths of a voxel, in the run's unit.
#pragma once

#include <algorithm>

namespace tort {

// x, y, z in the image's axis order (x the fastest-varying index). Cubic voxels of any size
// measure as the unit cube does: lengths inside a run are counted in the smallest edge.
struct VoxelSize {
  double x = 1.0, y = 1.0, z = 1.0;

  double Smallest() const { return std::min({x, y, z}); }
  double Largest() const { return std::max({x, y, z}); }
  bool Cubic() const { return x == y && y == z; }
  friend bool operator==(const VoxelSize&, const VoxelSize&) = default;
};

}  // namespace tort
