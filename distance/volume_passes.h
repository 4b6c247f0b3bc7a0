// Passes over whole volumes that pre-processing makes before the loop, on several threads: each
// thread takes a block of planes and the blocks' results are joined in plane order, so every
// result is the one of a single thread, for any thread count.
#pragma once

#include <cstdint>

#include "containers/image.h"

namespace tort {

// The smallest box holding every non-zero voxel, corners inclusive; without any, the empty box
// (0, 0, 0) to (-1, -1, -1).
struct VoxelBox {
  int x0 = 0, y0 = 0, z0 = 0;
  int x1 = -1, y1 = -1, z1 = -1;
  bool operator==(const VoxelBox&) const = default;
};
VoxelBox NonZeroBox(const F3DTModel<unsigned char>& volume, int threads);

// 255 where the volume holds 0, 0 elsewhere, in the volume's own memory.
void ComplementVolume(F3DTModel<unsigned char>& volume, int threads);

// The largest "294150" distance in voxel units (divided by 29; 0 and the unreached marker count
// 0), rounded up: the largest erosion radius.
int LargestApproxRadius(const F3DTModel<int>& units, int threads);

// The "294150" distances of `box` in voxel units, truncated to whole numbers of type T (one or
// two bytes): the erosion distances of the cropped volume.
template <typename T>
void CropWholeDistances(const F3DTModel<int>& units, const VoxelBox& box, F3DTModel<T>& out,
                        int threads);

// The same from the squared distances of SquaredSolidDistances (distance/solid_distance.h): the
// largest rounded up, and each truncated (WholeDistanceBelow, WholeDistanceAbove).
int LargestEuclideanRadius(const F3DTModel<double>& squared, int threads);
template <typename T>
void CropWholeDistances(const F3DTModel<double>& squared, const VoxelBox& box, F3DTModel<T>& out,
                        int threads);

}  // namespace tort
