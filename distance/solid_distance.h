// The exact Euclidean distance from every voxel to the nearest solid voxel with the voxel's own
// edge lengths: the erosion distance of voxels that are not cubic.
#pragma once

#include <cstdint>

#include "containers/image.h"
#include "containers/parallel_parts.h"
#include "containers/voxel_size.h"

namespace tort {

// The squares of the edge lengths in units of the smallest edge (one of them is exactly 1).
struct EdgeSquares {
  double x = 1.0, y = 1.0, z = 1.0;
};
EdgeSquares EdgeSquaresOf(const VoxelSize& size);

// The squared distance of an offset of whole voxels in units of the smallest edge, summed in the
// order x, y, z: the value the transform below gives, bit for bit, for its nearest solid voxel.
inline double SquaredLength(const EdgeSquares& e, std::int64_t dx, std::int64_t dy,
                            std::int64_t dz) {
  return (double(dx * dx) * e.x + double(dy * dy) * e.y) + double(dz * dz) * e.z;
}

// For every voxel, the least SquaredLength to a voxel where `solid` is non-zero (0 on the solid
// itself, +infinity when there is none: the image faces are not solid). A separable transform
// (lower envelopes of parabolas along x, then y, then z) in parts on up to `threads` threads;
// every voxel's value is the same for any number of them. A part takes at least `grain` voxels.
void SquaredSolidDistances(const F3DTModel<unsigned char>& solid, const VoxelSize& size,
                           F3DTModel<double>& out, int threads, std::int64_t grain = kPartGrain);

// The largest whole number k with k^2 <= squared (0 for +infinity, the voxel that nothing
// erodes), and at most 65535: exact, whatever the rounding of the square root.
int WholeDistanceBelow(double squared);
// The smallest whole number k with k^2 >= squared (0 for +infinity), at most 65534.
int WholeDistanceAbove(double squared);

}  // namespace tort
