// The per-point step of a radius: geodesic and reference distance maps from one starting point,
// its rows of the two distance tables, its map of tortuosities, and the preview slice of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "containers/image.h"

namespace tort {

// Where the per-point step sends its progress lines (the console, or a buffer).
using LineSink = std::function<void(std::string_view)>;

// Every per-point transform runs with this budget and weight set.
inline constexpr int kPointTransformIterations = 10;
inline constexpr std::string_view kPointTransformChoice = "Euclidean";

// What the per-point step reads; none of it changes while a radius is measured, so the points of
// one radius can be computed in any order.
struct PointStepState {
  const F3DTModel<unsigned char>& I;     // 255 = phase
  const F3DTModel<unsigned char>& mask;  // reference domain in mask mode
  bool maskMode = false;
  const FDTModel<int>& Index;  // starting points, linear indices
  int r = 0;
  int R = 0;
};

// Volumes of one point, kept from point to point: the seed volume stays all 0 between points.
struct PointVolumes {
  F3DTModel<unsigned char> seed;
  F3DTModel<double> geodesic_map;
  F3DTModel<double> reference_map;
  F3DTModel<double> current_map;  // filled at radius 0 only, where the mean map needs all of it
};

// Sizes the seed volume like `I` and clears it once.
void PreparePointVolumes(const F3DTModel<unsigned char>& I, PointVolumes& volumes);
void ReleasePointVolumes(PointVolumes& volumes);

enum class PointStatus { kIn, kOut };

// Starting point i at radius state.r. Prints its progress lines up to the current map, writes
// row i of both tables into `geoRow` and `euclRow` (n entries each) and, for a point that is in,
// leaves its geodesic and reference maps in `volumes` and, at r = 0, its current map.
// `pointsOutBefore` is the number of points out among 0 .. i - 1.
PointStatus PointStep(const PointStepState& state, int i, int pointsOutBefore,
                      PointVolumes& volumes, std::span<double> geoRow, std::span<double> euclRow,
                      const LineSink& say);

// Current tortuosity of a voxel other than the starting one: geo / ref where the geodesic map
// reached it and the reference is not 0.0, otherwise 0.0. All tests are exact.
inline double CurrentTortuosity(double geo, double ref) {
  return geo != 0.0 && ref != 0.0 ? geo / ref : 0.0;
}

// The current map of starting voxel s: geo / ref where the geodesic map reached the voxel and the
// reference is not 0.0, 1.0 at s, 0.0 elsewhere.
void CurrentTortuosityMap(const F3DTModel<double>& geodesic_map,
                          const F3DTModel<double>& reference_map, std::int64_t s,
                          F3DTModel<double>& current_map);

// Radius 0: every reached voxel (and s) is counted once and receives its current value.
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map, const F3DTModel<double>& current_map,
                       std::int64_t s, F3DTModel<double>& meanMap, F3DTModel<int>& visits);

// End of radius 0: divides every non-zero value with a non-zero count by that count.
void FinaliseMeanMap(F3DTModel<double>& meanMap, const F3DTModel<int>& visits);

// `Plan3D` brought into 0 .. extent - 1.
inline int ClampPlane(int Plan3D, int extent) {
  return std::max(0, std::min(Plan3D, extent - 1));
}

// The preview slice of a current map: plane z = P (W x H) for Axe3D 0, y = P (Z x W) for 1,
// x = P (H x Z) for 2, a 1 x 1 slice of 0.0 otherwise. Voxels outside the phase show 0.98,
// phase voxels without a value 0.99. `Plan3D` is clamped to the volume.
void PreviewSlice(const F3DTModel<double>& current_map, const F3DTModel<unsigned char>& I,
                  int Plan3D, int Axe3D, F2DTModel<double>& slice);

// The preview slice of the current map of starting voxel s, computed from its geodesic and
// reference maps on the slice's voxels only (after radius 0 nothing needs the whole map).
void PreviewSliceFromMaps(const F3DTModel<double>& geodesic_map,
                          const F3DTModel<double>& reference_map, std::int64_t s,
                          const F3DTModel<unsigned char>& I, int Plan3D, int Axe3D,
                          F2DTModel<double>& slice);

// The preview slice taking the current value of voxel v from `currentAt(v)`.
template <typename CurrentAt>
void PreviewSliceOf(const CurrentAt& currentAt, const F3DTModel<unsigned char>& I, int Plan3D,
                    int Axe3D, F2DTModel<double>& slice) {
  const std::int64_t W = I.GetW();
  const std::int64_t H = I.GetH();
  const std::int64_t Z = I.GetZ();
  const unsigned char* phase = I.Data;
  auto element = [&](std::int64_t v) {
    if (phase[v] != 255) return 0.98;
    const double value = currentAt(v);
    return value == 0.0 ? 0.99 : value;
  };
  auto shape = [&slice](int w, int h) {
    if (slice.GetW() != w || slice.GetH() != h) Resize(slice, w, h);
  };
  switch (Axe3D) {
    case 0: {
      const std::int64_t P = ClampPlane(Plan3D, I.GetZ());
      shape(I.GetW(), I.GetH());
      double* out = slice.Data;
      for (std::int64_t y = 0; y < H; ++y) {
        const std::int64_t row = W * (y + H * P);
        for (std::int64_t x = 0; x < W; ++x)
          out[y * W + x] = element(row + x);
      }
      break;
    }
    case 1: {
      const std::int64_t P = ClampPlane(Plan3D, I.GetH());
      shape(I.GetZ(), I.GetW());
      double* out = slice.Data;
      for (std::int64_t z = 0; z < Z; ++z) {
        const std::int64_t row = W * (P + H * z);
        for (std::int64_t x = 0; x < W; ++x)
          out[x * Z + z] = element(row + x);
      }
      break;
    }
    case 2: {
      const std::int64_t P = ClampPlane(Plan3D, I.GetW());
      shape(I.GetH(), I.GetZ());
      double* out = slice.Data;
      for (std::int64_t z = 0; z < Z; ++z) {
        for (std::int64_t y = 0; y < H; ++y)
          out[z * H + y] = element(P + W * (y + H * z));
      }
      break;
    }
    default:
      shape(1, 1);
      slice.Data[0] = 0.0;
      break;
  }
}

}  // namespace tort
