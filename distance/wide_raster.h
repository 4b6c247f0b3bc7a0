// The raster transform over a metric's step table (distance/metric.h): the passes of the
// 26-neighbour transform, each voxel taking the least of its value and its steps' candidates, a
// step counted only when the voxels it crosses are in the domain.
#pragma once

#include <cstdint>

#include "distance/chamfer.h"
#include "distance/metric.h"
#include "distance/phase_runs.h"

namespace tort::detail {

// How the passes visit a row: the plain visit over any step table, or the one built for the
// cubic 5x5x5 table (baseline or AVX2 build), which gives the same maps bit for bit and is
// used for that table unless a test asks for another. False, and no change, where the processor
// lacks the instructions.
enum class WideKernel { kPlain, kCubeFive, kCubeFiveAvx2 };
bool UseWideKernel(WideKernel kernel);

// The "Euclidean" map of a W x H x Z grid into `dist` (W * H * Z values), from the non-zero
// voxels of `start`, or with `start` null from the one voxel `source`. With `domain` null every
// voxel is updated and every step is open; otherwise only voxels whose `domain` value is non-zero
// are updated, and a step only when the voxels it crosses are non-zero too. Forward and backward
// passes repeat until an iteration lowers nothing or `nbIt` ran; returns the iteration count and
// whether the last iteration lowered nothing.
// Up to `threads` threads share each pass (a plane waits for the rows of the planes before it
// that its steps read); the map and the count do not depend on the number.
TransformCount MetricRaster(const unsigned char* domain, const unsigned char* start,
                            std::int64_t source, int W, int H, int Z, double* dist, int nbIt,
                            const DistanceMetric& metric, int threads);

// The same in the phase of `runs` from its phase voxel `source` (a linear index), into `values`,
// one per phase voxel in linear order: the values the dense transform with the phase as domain
// leaves at the phase voxels, and its count.
TransformCount MetricRasterCompact(const PhaseRuns& runs, std::int64_t source, double* values,
                                   int nbIt, const DistanceMetric& metric, int threads);

}  // namespace tort::detail
