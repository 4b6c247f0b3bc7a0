// Geodesic chamfer distance transform: the raster passes restricted to the voxels of a mask.
#include "distance/geodesic.h"

#include <cmath>

#include "distance/raster_transform.h"
#include "distance/wide_raster.h"

namespace tort {
namespace {

// Runs the distance transform inside a mask I, with the sources given either by a volume Start or
// by one linear index. Each entry point tests the choice first and the grid or source next, and
// writes to Dist only after both pass, so a refused call leaves the map as it was. The real
// transforms then take one of two paths: Euclidean weights work on doubles directly, while the
// approximate choice runs the integer transform into a temporary map and converts it. The
// overloads with a metric fall back to these when its steps are the plain 26 weights, and
// otherwise use the wide raster.
bool SameDimensions(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start) {
  return Start.Z == I.Z && Start.H == I.H && Start.W == I.W;
}

// Shared by both refusal functions that compare volumes, so the two report a mismatch with the
// same text.
constexpr const char* kDimensionRefusal = "ERROR: Dimensions of images Start and I are not equal";

}  // namespace

template <>
std::optional<std::string> GeodesicDistanceRasterRefusal<int>(std::string_view choice) {
  if (detail::FindIntegerWeights(choice, detail::kGeodesicSets) != nullptr) return std::nullopt;
  return "ERROR: Choice " + std::string(choice) +
         " does not correspond to any weights (choice = 294150, 123, 111, 579, 7911)";
}

template <>
std::optional<std::string> GeodesicDistanceRasterRefusal<double>(std::string_view choice) {
  return detail::RealChoiceRefusal(choice);
}

template <typename T>
std::optional<std::string> GeodesicDistanceRasterRefusal(const F3DTModel<unsigned char>& I,
                                                         const F3DTModel<unsigned char>& Start,
                                                         std::string_view choice) {
  // T appears in no parameter, so callers have to name it; it selects the set of choices tested
  // here.
  if (std::optional<std::string> refusal = GeodesicDistanceRasterRefusal<T>(choice)) {
    return refusal;
  }
  if (!SameDimensions(I, Start)) return kDimensionRefusal;
  return std::nullopt;
}

// The template's body is in this source file, so other files can link only to the element types
// instantiated here.
template std::optional<std::string> GeodesicDistanceRasterRefusal<int>(
    const F3DTModel<unsigned char>&, const F3DTModel<unsigned char>&, std::string_view);
template std::optional<std::string> GeodesicDistanceRasterRefusal<double>(
    const F3DTModel<unsigned char>&, const F3DTModel<unsigned char>&, std::string_view);

TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                      const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist,
                                      int nbIt, std::string_view choice, int threads) {
  const detail::ChamferWeights<int>* weights =
      detail::FindIntegerWeights(choice, detail::kGeodesicSets);
  // The null test guards the dereference below. A size mismatch gives 0 here, whereas the real
  // overload gives -1.
  if (weights == nullptr || !SameDimensions(I, Start)) return {0};
  return detail::RasterTransform(I.Data, Start, Dist, nbIt, *weights, threads);
}

TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                      const F3DTModel<unsigned char>& Start,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads) {
  if (GeodesicDistanceRasterRefusal<double>(choice)) return {0};
  const bool euclidean = choice == "Euclidean";
  if (!SameDimensions(I, Start)) return {-1};
  if (euclidean) {
    return detail::RasterTransform(I.Data, Start, Dist, nbIt, detail::EuclideanWeights(), threads);
  }
  // On this path Dist is passed only to the conversion, so it gets its size here.
  Resize(Dist, Start.W, Start.H, Start.Z);
  F3DTModel<int> integer;
  // The int map selects the integer overload, so this is no recursion. The dimensions are already
  // known to match, so a count of 0 cannot mean a mismatch.
  const TransformCount count = GeodesicDistanceRaster(I, Start, integer, nbIt, "294150", threads);
  detail::ToVoxelUnits(integer, Dist);
  return count;
}

TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads) {
  if (GeodesicDistanceRasterRefusal<double>(choice)) return {0};
  const bool euclidean = choice == "Euclidean";
  // Only the range is tested: a 4 x 3 x 2 grid takes 0 to 23, and a source on a zero voxel of the
  // mask passes as well.
  if (source < 0 || source >= static_cast<std::int64_t>(I.Size())) return {-1};
  if (euclidean) {
    return detail::RasterTransformFrom(I.Data, I.W, I.H, I.Z, source, Dist, nbIt,
                                       detail::EuclideanWeights(), threads);
  }
  Resize(Dist, I.W, I.H, I.Z);
  F3DTModel<int> integer;
  // The weights are dereferenced without a null test, which relies on "294150" staying in
  // kGeodesicSets.
  const TransformCount count = detail::RasterTransformFrom(
      I.Data, I.W, I.H, I.Z, source, integer, nbIt,
      *detail::FindIntegerWeights("294150", detail::kGeodesicSets), threads);
  detail::ToVoxelUnits(integer, Dist);
  return count;
}

std::optional<std::string> GeodesicDistanceRasterRefusal(const F3DTModel<unsigned char>& I,
                                                         const F3DTModel<unsigned char>& Start,
                                                         std::string_view choice,
                                                         const DistanceMetric& metric) {
  if (std::optional<std::string> refusal = DistanceRasterRefusal(choice, metric)) return refusal;
  if (!SameDimensions(I, Start)) return kDimensionRefusal;
  return std::nullopt;
}

TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I,
                                      const F3DTModel<unsigned char>& Start,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads, const DistanceMetric& metric) {
  // Decided before any test, because the plain overload does its own and also takes
  // EuclideanApprox, which the metric path refuses.
  if (metric.TwentySixWeights())
    return GeodesicDistanceRaster(I, Start, Dist, nbIt, choice, threads);
  if (DistanceRasterRefusal(choice, metric)) return {0};
  if (!SameDimensions(I, Start)) return {-1};
  // MetricRaster receives a bare pointer and cannot size the map, so this must come before the
  // call.
  Resize(Dist, Start.W, Start.H, Start.Z);
  // The sources come from Start's data, so -1 stands in for the single source index.
  return detail::MetricRaster(I.Data, Start.Data, -1, I.W, I.H, I.Z, Dist.Data, nbIt, metric,
                              threads);
}

TransformCount GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, std::int64_t source,
                                      F3DTModel<double>& Dist, int nbIt, std::string_view choice,
                                      int threads, const DistanceMetric& metric) {
  if (metric.TwentySixWeights())
    return GeodesicDistanceRaster(I, source, Dist, nbIt, choice, threads);
  if (DistanceRasterRefusal(choice, metric)) return {0};
  if (source < 0 || source >= static_cast<std::int64_t>(I.Size())) return {-1};
  Resize(Dist, I.W, I.H, I.Z);
  // The reverse of the volume overload: no start data, and one index as the source.
  return detail::MetricRaster(I.Data, nullptr, source, I.W, I.H, I.Z, Dist.Data, nbIt, metric,
                              threads);
}

}  // namespace tort
