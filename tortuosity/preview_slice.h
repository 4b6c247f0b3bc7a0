// The preview slice: one plane of a point's current tortuosity map, chosen by Axe3D and Plan3D,
// with the voxels outside the phase and the phase voxels without a value marked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "containers/image.h"

namespace tort {

// The plane a slice shows: `axis` 0 (z = P), 1 (y = P), 2 (x = P), or -1 for no plane.
struct SlicePlane {
  int axis = -1;
  int P = 0;
  bool operator==(const SlicePlane&) const = default;
};

// Axe3D and Plan3D for the volume `grid`; Plan3D is clamped into the volume, so nothing is
// read outside it. Any Axe3D other than 0, 1, 2 (or an empty volume) gives no plane.
template <typename T>
SlicePlane ResolvePlane(const F3DTModel<T>& grid, int Plan3D, int Axe3D) {
  if (Axe3D < 0 || Axe3D > 2 || grid.Size() == 0) return SlicePlane{};
  const int extent[3] = {grid.GetZ(), grid.GetH(), grid.GetW()};
  return SlicePlane{Axe3D, std::max(0, std::min(Plan3D, extent[Axe3D] - 1))};
}

// Slice width and height: W x H, Z x W, H x Z, or 1 x 1 without a plane.
template <typename T>
void SliceShape(const F3DTModel<T>& grid, SlicePlane plane, int& w, int& h) {
  switch (plane.axis) {
    case 0:
      w = grid.GetW(), h = grid.GetH();
      break;
    case 1:
      w = grid.GetZ(), h = grid.GetW();
      break;
    case 2:
      w = grid.GetH(), h = grid.GetZ();
      break;
    default:
      w = 1, h = 1;
      break;
  }
}

// Calls visit(k, v) for every slice element k (column + width * row) with its voxel v:
// (x, y) from (x, y, P); (z, x) from (x, P, z); (y, z) from (P, y, z). Nothing without a plane.
template <typename T, typename Visit>
void ForEachSliceElement(const F3DTModel<T>& grid, SlicePlane plane, Visit visit) {
  const std::int64_t W = grid.GetW();
  const std::int64_t H = grid.GetH();
  const std::int64_t Z = grid.GetZ();
  const std::int64_t P = plane.P;
  switch (plane.axis) {
    case 0:
      for (std::int64_t y = 0; y < H; ++y) {
        const std::int64_t row = W * (y + H * P);
        for (std::int64_t x = 0; x < W; ++x)
          visit(y * W + x, row + x);
      }
      break;
    case 1:
      for (std::int64_t z = 0; z < Z; ++z) {
        const std::int64_t row = W * (P + H * z);
        for (std::int64_t x = 0; x < W; ++x)
          visit(x * Z + z, row + x);
      }
      break;
    case 2:
      for (std::int64_t z = 0; z < Z; ++z) {
        for (std::int64_t y = 0; y < H; ++y)
          visit(z * H + y, P + W * (y + H * z));
      }
      break;
    default:
      break;
  }
}

// The values of `map` on `plane`, in slice element order; empty without a plane.
template <typename T>
void SliceValues(const F3DTModel<T>& map, SlicePlane plane, std::vector<T>& values) {
  int w = 1;
  int h = 1;
  SliceShape(map, plane, w, h);
  values.clear();
  if (plane.axis < 0) return;
  values.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  T* out = values.data();
  const T* in = map.Data;
  ForEachSliceElement(map, plane, [out, in](std::int64_t k, std::int64_t v) { out[k] = in[v]; });
}

// The preview slice taking the current value of slice element k, voxel v, from currentAt(k, v).
// Voxels of `I` other than 255 show 0.98, phase voxels whose value is 0.0 show 0.99; without a
// plane the slice is 1 x 1 holding 0.0. `slice` keeps its storage when its shape is unchanged.
template <typename CurrentAt>
void PreviewSliceOf(const CurrentAt& currentAt, const F3DTModel<unsigned char>& I, SlicePlane plane,
                    F2DTModel<double>& slice) {
  int w = 1;
  int h = 1;
  SliceShape(I, plane, w, h);
  if (slice.GetW() != w || slice.GetH() != h) Resize(slice, w, h);
  double* out = slice.Data;
  if (plane.axis < 0) {
    out[0] = 0.0;
    return;
  }
  const unsigned char* phase = I.Data;
  ForEachSliceElement(I, plane, [&](std::int64_t k, std::int64_t v) {
    if (phase[v] != 255) {
      out[k] = 0.98;
    } else {
      const double value = currentAt(k, v);
      out[k] = value == 0.0 ? 0.99 : value;
    }
  });
}

// The preview slice of a whole current map.
void PreviewSlice(const F3DTModel<double>& current_map, const F3DTModel<unsigned char>& I,
                  SlicePlane plane, F2DTModel<double>& slice);
// The same for the display keys as read from the parameter file.
void PreviewSlice(const F3DTModel<double>& current_map, const F3DTModel<unsigned char>& I,
                  int Plan3D, int Axe3D, F2DTModel<double>& slice);

// The preview slice of the current map of starting voxel s from the geodesic and reference
// values of the slice's elements, in element order (after a point is computed nothing keeps its
// whole maps).
void PreviewSliceFromValues(const double* geodesic_slice, const double* reference_slice,
                            std::int64_t s, const F3DTModel<unsigned char>& I, SlicePlane plane,
                            F2DTModel<double>& slice);

}  // namespace tort
