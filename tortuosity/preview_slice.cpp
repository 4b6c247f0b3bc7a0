// Preview slices from a whole current map or from the values of the slice's elements.
#include "tortuosity/preview_slice.h"

#include "tortuosity/tortuosity_maps.h"

namespace tort {

// Builds preview slices by giving PreviewSliceOf a function that returns one value for element k
// of the slice, which is voxel v of the volume. The whole-map versions read by v; the version from
// values reads its two buffers by k, so both must hold the same plane in element order.
void PreviewSlice(const F3DTModel<double>& current_map, const F3DTModel<unsigned char>& I,
                  SlicePlane plane, F2DTModel<double>& slice) {
  const double* current = current_map.Data;
  PreviewSliceOf([current](std::int64_t, std::int64_t v) { return current[v]; }, I, plane, slice);
}

void PreviewSlice(const F3DTModel<double>& current_map, const F3DTModel<unsigned char>& I,
                  int Plan3D, int Axe3D, F2DTModel<double>& slice) {
  PreviewSlice(current_map, I, ResolvePlane(I, Plan3D, Axe3D), slice);
}

void PreviewSliceFromValues(const double* geodesic_slice, const double* reference_slice,
                            std::int64_t s, const F3DTModel<unsigned char>& I, SlicePlane plane,
                            F2DTModel<double>& slice) {
  PreviewSliceOf(
      [geodesic_slice, reference_slice, s](std::int64_t k, std::int64_t v) {
        // The starting voxel `s` is set to 1.0 directly, without using its slice values.
        return v == s ? 1.0 : CurrentTortuosity(geodesic_slice[k], reference_slice[k]);
      },
      I, plane, slice);
}

}  // namespace tort
