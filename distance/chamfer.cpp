// Chamfer distance transform over the whole grid.
#include "distance/chamfer.h"

#include <algorithm>
#include <cmath>

#include "distance/raster_transform.h"
#include "distance/wide_raster.h"

namespace tort {

// Checks a choice of weights and runs the matching distance transform, either from a volume of
// starting voxels or from a single source index. Integer maps use the integer weights found for
// the choice. Double maps use the Euclidean weights directly, or are computed as an integer map
// with the 294150 weights and converted by ToVoxelUnits. The overloads taking a metric forward to
// these when TwentySixWeights() holds and otherwise go to MetricRaster. A refused choice returns a
// count of 0, a source outside the grid -1, and both leave the output map as it was.
template <>
std::optional<std::string> DistanceRasterRefusal<int>(std::string_view choice) {
  if (detail::FindIntegerWeights(choice, detail::kChamferSets) != nullptr) return std::nullopt;
  return "ERROR: Choice " + std::string(choice) +
         " does not correspond to any weights (choice = 294150, 123)";
}

template <>
std::optional<std::string> DistanceRasterRefusal<double>(std::string_view choice) {
  return detail::RealChoiceRefusal(choice);
}

TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                              std::string_view choice) {
  return DistanceRaster(Start, Dist, nbIt, choice, 1);
}

TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                              std::string_view choice, int threads) {
  const detail::ChamferWeights<int>* weights =
      detail::FindIntegerWeights(choice, detail::kChamferSets);
  if (weights == nullptr) return {0};
  return detail::RasterTransform(nullptr, Start, Dist, nbIt, *weights, threads);
}

TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice) {
  return DistanceRaster(Start, Dist, nbIt, choice, 1);
}

TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads) {
  if (DistanceRasterRefusal<double>(choice)) return {0};
  if (choice == "Euclidean") {
    return detail::RasterTransform(nullptr, Start, Dist, nbIt, detail::EuclideanWeights(), threads);
  }
  // Sizing the output first makes a failed allocation surface before the transform has run. Both
  // maps are then alive together: with 4-byte ints and 8-byte doubles, a 1000^3 volume takes about
  // 12 GB for the two.
  Resize(Dist, Start.W, Start.H, Start.Z);
  F3DTModel<int> integer;
  // Every accepted choice other than "Euclidean" ends here, whatever its text, with the 294150
  // weights.
  const TransformCount count = DistanceRaster(Start, integer, nbIt, "294150", threads);
  detail::ToVoxelUnits(integer, Dist);
  return count;
}

TransformCount DistanceRaster(int W, int H, int Z, std::int64_t source, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads) {
  if (DistanceRasterRefusal<double>(choice)) return {0};
  const bool euclidean = choice == "Euclidean";
  // Clamping keeps two negative dimensions from multiplying into a positive count: -2, -3 and 4
  // would give 24, but give 0 here, so that every source is rejected. The first factor is widened
  // so that the product is formed in 64 bits; 2000^3 is already past 2^31.
  const std::int64_t N = std::int64_t(std::max(W, 0)) * std::max(H, 0) * std::max(Z, 0);
  // Tested after the choice, so a call wrong in both returns 0, not -1. In a 10x10x10 grid the
  // last valid source is 999.
  if (source < 0 || source >= N) return {-1};
  if (euclidean) {
    return detail::RasterTransformFrom(nullptr, W, H, Z, source, Dist, nbIt,
                                       detail::EuclideanWeights(), threads);
  }
  Resize(Dist, W, H, Z);
  F3DTModel<int> integer;
  // The lookup is dereferenced without a null test, so kChamferSets has to keep an entry named
  // 294150.
  const TransformCount count = detail::RasterTransformFrom(
      nullptr, W, H, Z, source, integer, nbIt,
      *detail::FindIntegerWeights("294150", detail::kChamferSets), threads);
  detail::ToVoxelUnits(integer, Dist);
  return count;
}

std::optional<std::string> DistanceRasterRefusal(std::string_view choice,
                                                 const DistanceMetric& metric) {
  // Outside the 26-weight case only "Euclidean" gets through to the plain check; any other choice
  // is refused with a line naming the neighbourhood and, if the edges differ, the non-cubic
  // voxels.
  if (metric.TwentySixWeights() || choice == "Euclidean")
    return DistanceRasterRefusal<double>(choice);
  return "ERROR: Choice " + std::string(choice) + " does not correspond to any weights of metric " +
         std::string(MetricName(metric.neighbourhood)) +
         (metric.voxel.Cubic() ? "" : " with non-cubic voxels") + " (choice = Euclidean)";
}

TransformCount DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads,
                              const DistanceMetric& metric) {
  // Comes before the refusal test because the forwarded overload checks the choice itself. Past
  // both tests the choice can only be "Euclidean", which is why MetricRaster isn't given it.
  if (metric.TwentySixWeights()) return DistanceRaster(Start, Dist, nbIt, choice, threads);
  if (DistanceRasterRefusal(choice, metric)) return {0};
  // MetricRaster receives bare pointers and dimensions, so the buffer must have its final size
  // before Dist.Data is read.
  Resize(Dist, Start.W, Start.H, Start.Z);
  return detail::MetricRaster(nullptr, Start.Data, -1, Start.W, Start.H, Start.Z, Dist.Data, nbIt,
                              metric, threads);
}

TransformCount DistanceRaster(int W, int H, int Z, std::int64_t source, F3DTModel<double>& Dist,
                              int nbIt, std::string_view choice, int threads,
                              const DistanceMetric& metric) {
  if (metric.TwentySixWeights())
    return DistanceRaster(W, H, Z, source, Dist, nbIt, choice, threads);
  if (DistanceRasterRefusal(choice, metric)) return {0};
  const std::int64_t N = std::int64_t(std::max(W, 0)) * std::max(H, 0) * std::max(Z, 0);
  if (source < 0 || source >= N) return {-1};
  Resize(Dist, W, H, Z);
  // The starting set is passed either as a volume with source -1, as in the overload above, or as
  // here by a null volume and a source index.
  return detail::MetricRaster(nullptr, nullptr, source, W, H, Z, Dist.Data, nbIt, metric, threads);
}

}  // namespace tort
