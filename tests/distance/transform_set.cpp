#include "tests/distance/transform_set.h"

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "tests/distance/reference_transforms.h"

namespace tort::testing_support {

template <typename Out>
using Chamfer = int (*)(const Mask&, F3DTModel<Out>&, int, std::string_view);
template <typename Out>
using Geodesic = int (*)(const Mask&, const Mask&, F3DTModel<Out>&, int, std::string_view);

TransformSet ProductionTransforms() {
  return {"Production", static_cast<Chamfer<int>>(&tort::DistanceRaster),
          static_cast<Chamfer<double>>(&tort::DistanceRaster),
          static_cast<Geodesic<int>>(&tort::GeodesicDistanceRaster),
          static_cast<Geodesic<double>>(&tort::GeodesicDistanceRaster)};
}

TransformSet ReferenceTransforms() {
  return {"Reference", static_cast<Chamfer<int>>(&reference::DistanceRaster),
          static_cast<Chamfer<double>>(&reference::DistanceRaster),
          static_cast<Geodesic<int>>(&reference::GeodesicDistanceRaster),
          static_cast<Geodesic<double>>(&reference::GeodesicDistanceRaster)};
}

Mask FromRows(const std::vector<std::string>& rows) {
  const int H = static_cast<int>(rows.size());
  const int W = H == 0 ? 0 : static_cast<int>(rows[0].size());
  Mask m = Filled<unsigned char>(W, H, 1, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      At(m, x, y, 0) = rows[y][x] == '#' ? 0 : 255;
  return m;
}

}  // namespace tort::testing_support
