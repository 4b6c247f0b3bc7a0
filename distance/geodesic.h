// Geodesic chamfer distance transform: the raster transform restricted to the non-zero voxels of a
// mask.
#pragma once

#include <cstdint>
#include <string_view>

#include "containers/image.h"
#include "distance/chamfer.h"

namespace tort {

// Each transform runs on up to `threads` threads (at most one per plane of the grid); the map
// and the count are the same for every thread count. The overloads without it run on one.

// Integer transform, nine weight sets. 0 for a rejected `choice` or mismatched dimensions.
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<int>& Dist, int nbIt, std::string_view choice, int threads);
// Real transform, "Euclidean" and "EuclideanApprox". 0 for a rejected `choice`, -1 for
// mismatched dimensions.
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<double>& Dist, int nbIt, std::string_view choice, int threads);

// The real transform from the one voxel `source` of `I` (a linear index), as if `Start` were all
// 0 but 255 there: the same map and iteration count without a start volume. 0 for a rejected
// `choice`, -1 for a source outside the grid.
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                           F3DTModel<double>& Dist, int nbIt, std::string_view choice, int threads);

inline int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                  const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist,
                                  int nbIt, std::string_view choice) {
  return GeodesicDistanceRaster(I, Start, Dist, nbIt, choice, 1);
}
inline int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                  const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                                  int nbIt, std::string_view choice) {
  return GeodesicDistanceRaster(I, Start, Dist, nbIt, choice, 1);
}
inline int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                                  F3DTModel<double>& Dist, int nbIt, std::string_view choice) {
  return GeodesicDistanceRaster(I, source, Dist, nbIt, choice, 1);
}

}  // namespace tort
