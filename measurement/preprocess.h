// Pre-processing: erosion distances, largest radius, bounding box and crop; then the starting
// points.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/image.h"
#include "containers/voxel_size.h"
#include "measurement/measure.h"
#include "measurement/volume_checks.h"
#include "tortuosity/erosion_step.h"

namespace tort {

// What the erosion loop needs, all cropped to the bounding box of the eroded phase.
struct CroppedVolumes {
  F3DTModel<unsigned char> I;     // phase, 255 / 0
  F3DTModel<unsigned char> mask;  // mask mode only; 1 x 1 x 1 holding 0 otherwise
  // Whole numbers 0 .. R: one byte per voxel while R < 255 (`erosionDistance`), two from 255 on
  // (`wideErosionDistance`); the one not used is 1 x 1 x 1.
  F3DTModel<std::uint8_t> erosionDistance;
  F3DTModel<std::uint16_t> wideErosionDistance;
  F3DTModel<unsigned char> samplingImage;  // `I` without the voxels near the centre of mass
  int R = 0;                               // largest radius
  double cx = 0.0, cy = 0.0, cz = 0.0;     // centre of mass in box coordinates
  int x0 = 0, y0 = 0, z0 = 0;              // the box's corner in the input's coordinates
};

// The erosion distances in the width pre-processing chose.
ErosionDistances ErosionDistancesOf(CroppedVolumes& c);

// The bytes that pre-processing and the sampling hold at their peak for a W x H x Z input
// (the phase and the mask already loaded included), whatever the box.
std::int64_t EstimatePreprocessMemory(int W, int H, int Z, bool maskMode,
                                      const VoxelSize& voxelSize = {});

// Without a second volume the phase itself is eroded: `v.second` becomes a copy of `v.I`.
void UseVolumeAsSecond(InputVolumes& v, int threads = 1);

// From the centre of mass to the crop, once `v.second` is tested, on up to `threads` threads
// (the same volumes for every number). Consumes `v` (its full-size volumes are released). The
// erosion distances count in the smallest edge of `voxelSize`: cubic voxels, of any size, take
// the chamfer distance of steps 29, 41, 50 divided by 29; others the exact Euclidean distance
// with their edge lengths (SquaredSolidDistances); both truncated.
void Preprocess(InputVolumes& v, CroppedVolumes& out, int threads = 1,
                const VoxelSize& voxelSize = {});

// The points of `Index` (linear indices in a W x H x Z box whose corner is (x0, y0, z0) in the
// input) in the input's coordinates.
std::vector<StartingPoint> InputCoordinates(const FDTModel<int>& Index,
                                            const FDTModel<double>& DistFromC, int W, int H, int x0,
                                            int y0, int z0);

// The refusal of a sampling method or a number of points that cannot be used; none when both
// can. Decided from the options alone, so `--check` gives the run's message.
[[nodiscard]] std::optional<std::string> SamplingRefusal(const OrRefusal<SamplingMethod>& method,
                                                         int points);

// The starting points and their distances from the centre of mass (DistancesFromCentre);
// releases the sampling image. The refusal (SamplingRefusal) for a sampling method or a number of
// points that cannot be used.
[[nodiscard]] std::optional<std::string> SampleStartingPoints(
    CroppedVolumes& c, const OrRefusal<SamplingMethod>& method, int points,
    std::optional<std::uint32_t> seed, MeasureObserver& observer, FDTModel<int>& Index,
    FDTModel<double>& DistFromC, const VoxelSize& voxelSize = {});

// The distance of each point of `Index` (in a box W voxels wide and H high) from the centre
// (cx, cy, cz), in physical length counted in the smallest edge, as every length of a run is:
// the voxel distance for cubic voxels of any size.
void DistancesFromCentre(const FDTModel<int>& Index, int W, int H, double cx, double cy, double cz,
                         const VoxelSize& voxelSize, FDTModel<double>& DistFromC);

}  // namespace tort
