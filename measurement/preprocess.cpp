// Pre-processing and starting points. Full-size volumes are given back as early as the order
// allows.
#include "measurement/preprocess.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "containers/parallel_parts.h"
#include "distance/chamfer.h"
#include "distance/iterations.h"
#include "distance/solid_distance.h"
#include "distance/volume_passes.h"
#include "measurement/measure.h"
#include "output/text_format.h"
#include "sampling/sampling.h"

namespace tort {

namespace {

// The planes a part of a pass by planes takes at least: kPartGrain voxels, or one plane.
std::int64_t PlaneGrain(int W, int H) {
  return std::max<std::int64_t>(1, kPartGrain / std::max<std::int64_t>(std::int64_t(W) * H, 1));
}

// The distances of the box, in the width that the largest radius asks for.
template <typename Distances>
void CropErosionDistances(const Distances& distances, const VoxelBox& box, CroppedVolumes& out,
                          int threads) {
  if (ErosionDistanceBytes(out.R) == 1) {
    CropWholeDistances(distances, box, out.erosionDistance, threads);
    Resize(out.wideErosionDistance, 1, 1, 1);
  } else {
    CropWholeDistances(distances, box, out.wideErosionDistance, threads);
    Resize(out.erosionDistance, 1, 1, 1);
  }
}

}  // namespace

ErosionDistances ErosionDistancesOf(CroppedVolumes& c) {
  if (ErosionDistanceBytes(c.R) == 1) return c.erosionDistance;
  return c.wideErosionDistance;
}

std::int64_t EstimatePreprocessMemory(int W, int H, int Z, bool maskMode,
                                      const VoxelSize& voxelSize) {
  const std::int64_t N = std::int64_t(W) * H * Z;
  // The phase, the mask, the second volume turned into its complement and the distances (whole
  // chamfer lengths of 4 bytes, or squares of 8 for voxels that are not cubic); then the same
  // with the cropped erosion distances (at most 2 bytes) in place of the complement; then the
  // crop and the sampling image beside the full-size phase and mask.
  const std::int64_t mask = maskMode ? 1 : 0;
  const std::int64_t distance = voxelSize.Cubic() ? 4 : 8;
  const std::int64_t distances = 1 + mask + 1 + distance;
  const std::int64_t erosion = 1 + mask + distance + 2;
  const std::int64_t crop = 1 + mask + 2 + 1 + 1 + mask;
  return N * std::max({distances, erosion, crop});
}

void UseVolumeAsSecond(InputVolumes& v, int threads) {
  Resize(v.second, v.I.W, v.I.H, v.I.Z);
  const unsigned char* from = v.I.Data;
  unsigned char* to = v.second.Data;
  // On the threads that will read it, which also spreads the first touch of its pages.
  ForEachPart(std::int64_t(v.I.Size()), threads, kPartGrain,
              [from, to](std::int64_t begin, std::int64_t end, int) {
                std::copy(from + begin, from + end, to + begin);
              });
}

void Preprocess(InputVolumes& v, CroppedVolumes& out, int threads, const VoxelSize& voxelSize) {
  double cx, cy, cz;
  CenterOfMass(v.I, cx, cy, cz, threads);

  // The box is all the second volume is needed for besides its complement, which then takes its
  // place.
  const VoxelBox box = NonZeroBox(v.second, threads);
  ComplementVolume(v.second, threads);
  if (voxelSize.Cubic()) {
    // Cubic voxels of any size keep the chamfer erosion, in voxels.
    F3DTModel<int> units;
    // The integer transform gives exactly what "EuclideanApprox" would, at half the memory.
    DistanceRaster(v.second, units, kDistanceIterations, "294150", threads);
    Release(v.second);
    out.R = LargestApproxRadius(units, threads);
    CropErosionDistances(units, box, out, threads);
  } else {
    F3DTModel<double> squared;
    SquaredSolidDistances(v.second, voxelSize, squared, threads);
    Release(v.second);
    out.R = LargestEuclideanRadius(squared, threads);
    CropErosionDistances(squared, box, out, threads);
  }

  const int W = box.x1 - box.x0 + 1, H = box.y1 - box.y0 + 1, Z = box.z1 - box.z0 + 1;
  Resize(out.I, W, H, Z);
  Resize(out.samplingImage, W, H, Z);
  if (v.maskMode) {
    Resize(out.mask, W, H, Z);
  } else {
    Resize(out.mask, 1, 1, 1);
    out.mask[0] = 0;
  }
  ForEachPart(Z, threads, PlaneGrain(W, H), [&](std::int64_t z0, std::int64_t z1, int) {
    for (std::int64_t z = z0; z < z1; ++z) {
      const double dz = double(z + box.z0) - cz;
      for (int y = 0; y < H; ++y) {
        const double dy = double(y + box.y0) - cy;
        const std::int64_t src =
            (std::int64_t(v.I.H) * (z + box.z0) + (y + box.y0)) * v.I.W + box.x0;
        const std::int64_t dst = (std::int64_t(H) * z + y) * W;
        for (int x = 0; x < W; ++x) {
          const unsigned char value = v.I[src + x];
          // Only phase voxels can be cleared, so only they pay for the distance.
          bool nearCentre = false;
          if (value != 0) {
            const double dx = double(x + box.x0) - cx;
            nearCentre = std::sqrt(dx * dx + dy * dy + dz * dz) <= 2.0;
          }
          out.samplingImage[dst + x] = nearCentre ? 0 : value;
          out.I[dst + x] = value;
          if (v.maskMode) out.mask[dst + x] = v.mask[src + x];
        }
      }
    }
  });
  Release(v.I);
  Release(v.mask);
  out.cx = cx - box.x0;
  out.cy = cy - box.y0;
  out.cz = cz - box.z0;
  out.x0 = box.x0;
  out.y0 = box.y0;
  out.z0 = box.z0;
}

OrRefusal<SamplingMethod> SamplingMethodNamed(std::string_view name) {
  if (name == "1D") return SamplingMethod::kOneD;
  if (name == "Stratified") return SamplingMethod::kStratified;
  return Substitute("ERROR SAMPLING METHOD: TYPE '{0}' IS NEITHER '1D' NOR 'Stratified'",
                    {std::string(name)});
}

std::optional<std::string> SamplingRefusal(const OrRefusal<SamplingMethod>& method, int points) {
  if (const std::string* refused = std::get_if<std::string>(&method)) return *refused;
  if (points < 0) {
    return Substitute("ERROR STARTING POINTS: NUMBER {0} IS NEGATIVE", {FormatInt(points)});
  }
  return std::nullopt;
}

std::optional<std::string> SampleStartingPoints(CroppedVolumes& c,
                                                const OrRefusal<SamplingMethod>& method, int points,
                                                std::optional<std::uint32_t> seed,
                                                MeasureObserver& observer, FDTModel<int>& Index,
                                                FDTModel<double>& DistFromC,
                                                const VoxelSize& voxelSize) {
  if (std::optional<std::string> refusal = SamplingRefusal(method, points)) return refusal;
  if (std::get<SamplingMethod>(method) == SamplingMethod::kOneD) {
    observer.SamplingStarted(SamplingMethod::kOneD);
    std::int64_t phase = 0;
    for (std::size_t i = 0; i < c.samplingImage.Size(); ++i)
      phase += c.samplingImage[i] != 0;
    if (points > phase) observer.AllVoxelsTaken(points, phase);
    OneDSampling(c.samplingImage, Index, points, seed);
  } else {
    observer.SamplingStarted(SamplingMethod::kStratified);
    StratifiedSampling(c.samplingImage, Index, points, seed);
  }
  const int W = c.samplingImage.W, H = c.samplingImage.H;
  Release(c.samplingImage);
  DistancesFromCentre(Index, W, H, c.cx, c.cy, c.cz, voxelSize, DistFromC);
  return std::nullopt;
}

void DistancesFromCentre(const FDTModel<int>& Index, int W, int H, double cx, double cy, double cz,
                         const VoxelSize& voxelSize, FDTModel<double>& DistFromC) {
  // Cubic voxels scale by exactly 1: the voxel distance, to the bit.
  const double smallest = voxelSize.Smallest();
  const double ex = voxelSize.x / smallest, ey = voxelSize.y / smallest,
               ez = voxelSize.z / smallest;
  const int n = Index.W;
  Resize(DistFromC, n);
  const std::int64_t WH = std::int64_t(W) * H;
  for (int i = 0; i < n; ++i) {
    const std::int64_t k = Index[i];
    const std::int64_t z = k / WH, y = (k - z * WH) / W, x = k - z * WH - y * W;
    const double dx = (double(x) - cx) * ex, dy = (double(y) - cy) * ey, dz = (double(z) - cz) * ez;
    DistFromC[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
  }
}

std::vector<StartingPoint> InputCoordinates(const FDTModel<int>& Index,
                                            const FDTModel<double>& DistFromC, int W, int H, int x0,
                                            int y0, int z0) {
  std::vector<StartingPoint> points;
  points.reserve(Index.Size());
  const std::int64_t WH = std::int64_t(W) * H;
  for (std::size_t i = 0; i < Index.Size(); ++i) {
    const std::int64_t k = Index[i];
    const std::int64_t z = k / WH, y = (k - z * WH) / W, x = k - z * WH - y * W;
    points.push_back(StartingPoint{x + x0, y + y0, z + z0, DistFromC[i]});
  }
  return points;
}

}  // namespace tort
