// Geodesic chamfer distance transform: the raster transform restricted to the non-zero voxels of a
// mask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "containers/image.h"
#include "distance/chamfer.h"

namespace tort {

// Why GeodesicDistanceRaster refuses its arguments, as the console line the program prints for
// it: the choice is tested first, then Start's dimensions against I's; none when it accepts them.
// `T` is the map's element: int for the integer weight sets, double for the real ones. The
// transforms print nothing: a caller that shows the refusal asks for it here.
template <typename T>
[[nodiscard]] std::optional<std::string> GeodesicDistanceRasterRefusal(
    const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
    std::string_view choice);
// The choice alone, for the transforms from one source voxel.
template <typename T>
[[nodiscard]] std::optional<std::string> GeodesicDistanceRasterRefusal(std::string_view choice);
template <>
[[nodiscard]] std::optional<std::string> GeodesicDistanceRasterRefusal<int>(
    std::string_view choice);
template <>
[[nodiscard]] std::optional<std::string> GeodesicDistanceRasterRefusal<double>(
    std::string_view choice);

// Each transform runs on up to `threads` threads (at most one per plane of the grid); the map
// and the count are the same for every thread count. The overloads without it run on one.

// Integer transform, nine weight sets. 0 for a rejected `choice` or mismatched dimensions.
TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                      const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist,
                                      int nbIt, std::string_view choice, int threads);
// Real transform, "Euclidean" and "EuclideanApprox". 0 for a rejected `choice`, -1 for
// mismatched dimensions.
TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                      const F3DTModel<unsigned char>& Start,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads);

// The real transform from the one voxel `source` of `I` (a linear index), as if `Start` were all
// 0 but 255 there: the same map and iteration count without a start volume. 0 for a rejected
// `choice`, -1 for a source outside the grid.
TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads);

inline TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                             const F3DTModel<unsigned char>& Start,
                                             F3DTModel<int>& Dist, int nbIt,
                                             std::string_view choice) {
  return GeodesicDistanceRaster(I, Start, Dist, nbIt, choice, 1);
}
inline TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                             const F3DTModel<unsigned char>& Start,
                                             F3DTModel<double>& Dist, int nbIt,
                                             std::string_view choice) {
  return GeodesicDistanceRaster(I, Start, Dist, nbIt, choice, 1);
}
inline TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                                             F3DTModel<double>& Dist, int nbIt,
                                             std::string_view choice) {
  return GeodesicDistanceRaster(I, source, Dist, nbIt, choice, 1);
}

// The real transforms with the steps of `metric` (DistanceRaster's rule): Metric::k3x3x3 on cubic
// voxels is the transform above, bit for bit; the others take "Euclidean" only, and a step
// counts only when the voxels it crosses are in the mask as well.
[[nodiscard]] std::optional<std::string> GeodesicDistanceRasterRefusal(
    const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
    std::string_view choice, const DistanceMetric& metric);
TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                      const F3DTModel<unsigned char>& Start,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads, const DistanceMetric& metric);
TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads, const DistanceMetric& metric);

}  // namespace tort
