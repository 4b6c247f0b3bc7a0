// Shared machinery of the chamfer and geodesic transforms: weight sets, the raster iteration
// over rows, and the conversion of "294150" distances to voxel units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "containers/image.h"
#include "distance/chamfer.h"
#include "distance/phase_runs.h"

namespace tort::detail {

template <typename T>
struct ChamferWeights {
  T face, edge, vertex;
};

// The integer weight set named `choice` among the first `accepted` sets ("294150" and "123"
// come first), or null.
const ChamferWeights<int>* FindIntegerWeights(std::string_view choice, int accepted);
inline constexpr int kChamferSets = 2;
inline constexpr int kGeodesicSets = 9;

// Resizes `Dist` to Start's grid and runs the forward and backward passes until an iteration
// lowers nothing or `nbIt` iterations ran; returns the iteration count and whether the last
// iteration lowered nothing. With `domain` null every
// voxel is updated, otherwise only those whose `domain` value is non-zero. Up to `threads`
// threads (at most one per plane) share each pass; the map and the count do not depend on it.
template <typename T>
TransformCount RasterTransform(const unsigned char* domain, const F3DTModel<unsigned char>& Start,
                               F3DTModel<T>& Dist, int nbIt, ChamferWeights<T> weights,
                               int threads = 1);

// The same from the one source voxel `source` (0 <= source < W * H * Z) of a W x H x Z grid, as
// if `Start` held a non-zero value there only: the same maps and iteration counts, without a
// start volume.
template <typename T>
TransformCount RasterTransformFrom(const unsigned char* domain, int W, int H, int Z,
                                   std::int64_t source, F3DTModel<T>& Dist, int nbIt,
                                   ChamferWeights<T> weights, int threads = 1);

extern template TransformCount RasterTransformFrom<int>(const unsigned char*, int, int, int,
                                                        std::int64_t, F3DTModel<int>&, int,
                                                        ChamferWeights<int>, int);
extern template TransformCount RasterTransformFrom<double>(const unsigned char*, int, int, int,
                                                           std::int64_t, F3DTModel<double>&, int,
                                                           ChamferWeights<double>, int);

extern template TransformCount RasterTransform<int>(const unsigned char*,
                                                    const F3DTModel<unsigned char>&,
                                                    F3DTModel<int>&, int, ChamferWeights<int>, int);
extern template TransformCount RasterTransform<double>(const unsigned char*,
                                                       const F3DTModel<unsigned char>&,
                                                       F3DTModel<double>&, int,
                                                       ChamferWeights<double>, int);

// The transform from the phase voxel `source` (a linear index, `element` its element) of the
// phase of `runs`, into `values`, one per phase voxel in linear order: the values and the count
// RasterTransformFrom gives with the phase as the domain, at the phase voxels, bit for bit. The
// passes read and write the same values in the same order; a row visit expands the rows it
// reads into a scratch row of the thread, with the marker between the runs as the dense map has.
template <typename T>
TransformCount RasterTransformCompact(const PhaseRuns& runs, std::int64_t source,
                                      std::int64_t element, T* values, int nbIt,
                                      ChamferWeights<T> weights, int threads = 1);
extern template TransformCount RasterTransformCompact<int>(const PhaseRuns&, std::int64_t,
                                                           std::int64_t, int*, int,
                                                           ChamferWeights<int>, int);
extern template TransformCount RasterTransformCompact<double>(const PhaseRuns&, std::int64_t,
                                                              std::int64_t, double*, int,
                                                              ChamferWeights<double>, int);

// The runs of the non-zero voxels of a W x H x Z domain (MakePhaseRuns).
void ListPhaseRuns(const unsigned char* domain, int W, int H, int Z, PhaseRuns& runs, int threads);

// The instruction sets the passes are built for. The best one the processor supports is used;
// all give the same maps bit for bit.
enum class RasterEngine { kBaseline, kAvx2 };
bool RasterEngineSupported(RasterEngine engine);
// Makes later calls use `engine` (the tests compare them); false, and no change, if the
// processor does not support it.
bool UseRasterEngine(RasterEngine engine);

// None for the real weight sets, "Euclidean" and "EuclideanApprox"; otherwise the console line
// that names the accepted ones.
[[nodiscard]] std::optional<std::string> RealChoiceRefusal(std::string_view choice);
// "Euclidean": 1, sqrt 2, sqrt 3.
ChamferWeights<double> EuclideanWeights();

// "EuclideanApprox": the "294150" distances divided by 29, with 0 and the marker both 0.0.
void ToVoxelUnits(const F3DTModel<int>& integer, F3DTModel<double>& Dist);

}  // namespace tort::detail
