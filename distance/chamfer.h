// Chamfer distance transform: forward and backward raster passes over the 3x3x3 neighbourhood.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "containers/image.h"
#include "distance/metric.h"

namespace tort {

// Markers of a voxel no source has reached yet; marker + largest weight never overflows.
inline constexpr int kUnreachedInt = 2147473647;
inline constexpr double kUnreachedReal = 1.7976931348623157e+308;

// A budget no transform reaches: every iteration but the last lowers some voxel, and a shortest
// path of a grid of at most 2^31-2 voxels is complete after that many iterations, so with this
// `nbIt` a transform stops only once an iteration has lowered nothing.
inline constexpr int kUntilConverged = std::numeric_limits<int>::max();

// What a transform ran: its iterations of forward and backward passes, and whether the last of
// them lowered nothing, so that the map is final. A budget that ends while an iteration still
// lowered a value leaves `converged` false. It reads as the iteration count, the value the
// transforms have always returned (0 and -1 for refused arguments, never converged).
struct TransformCount {
  int iterations = 0;
  bool converged = false;
  constexpr operator int() const { return iterations; }  // NOLINT(google-explicit-constructor)
};

// Why DistanceRaster refuses `choice`, as the console line the program prints for it; none for an
// accepted one. `T` is the map's element: int for the integer weight sets, double for the real.
// The transforms print nothing: a caller that shows the refusal asks for it here.
template <typename T>
[[nodiscard]] std::optional<std::string> DistanceRasterRefusal(std::string_view choice);
template <>
[[nodiscard]] std::optional<std::string> DistanceRasterRefusal<int>(std::string_view choice);
template <>
[[nodiscard]] std::optional<std::string> DistanceRasterRefusal<double>(std::string_view choice);

// Integer transform, weight sets "294150" and "123". Returns the iterations performed, or 0
// (`Dist` untouched) for a rejected `choice`.
TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                              std::string_view choice);
// Real transform, "Euclidean" (1, sqrt 2, sqrt 3) and "EuclideanApprox" ("294150" / 29).
TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice);
// The same on up to `threads` threads (at most one per plane): the same map and count for every
// number.
TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                              std::string_view choice, int threads);
TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads);

// The real transform of a W x H x Z grid from the one voxel `source` (a linear index), as if
// `Start` were all 0 but 255 there. 0 for a rejected `choice`, -1 for a source outside the grid.
// On up to `threads` threads (at most one per plane): the same map and count for every number.
TransformCount DistanceRaster(int W, int H, int Z, std::int64_t source, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads);
inline TransformCount DistanceRaster(int W, int H, int Z, std::int64_t source,
                                     F3DTModel<double>& Dist, int nbIt, std::string_view choice) {
  return DistanceRaster(W, H, Z, source, Dist, nbIt, choice, 1);
}

// The real transforms with the steps of `metric`: Metric::k3x3x3 on cubic voxels is the
// transform above, bit for bit; the others (Metric::k5x5x5, and both on non-cubic voxels) take
// "Euclidean" only, their steps having their Euclidean lengths in the smallest edge.
[[nodiscard]] std::optional<std::string> DistanceRasterRefusal(std::string_view choice,
                                                               const DistanceMetric& metric);
TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads,
                              const DistanceMetric& metric);
TransformCount DistanceRaster(int W, int H, int Z, std::int64_t source, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads,
                              const DistanceMetric& metric);

}  // namespace tort
