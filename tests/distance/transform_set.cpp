/*
 * Builds the two tables of function pointers through which the same examples run against the
 * production transforms and the reference ones, plus the small masks those examples use.
 * Captureless lambdas and casts give both implementations the plain signatures that TransformSet
 * stores, once for int maps and once for double maps. In the masks 0 is a wall and 255 an open
 * voxel.
 */
#include "tests/distance/transform_set.h"

#include "distance/chamfer.h"
#include "distance/geodesic.h"
#include "tests/distance/reference_transforms.h"

namespace tort::testing_support {

template <typename Out>
using Chamfer = int (*)(const Mask&, F3DTModel<Out>&, int, std::string_view);
template <typename Out>
using Geodesic = int (*)(const Mask&, const Mask&, F3DTModel<Out>&, int, std::string_view);

// The initialisers must follow the member order of TransformSet. The int and double refusal
// entries share one pointer type, so a swapped pair would still compile.
TransformSet ProductionTransforms() {
  return {"Production",
          // The transforms' counts read as the iterations the oracle returns.
          [](const Mask& start, F3DTModel<int>& dist, int nbIt, std::string_view choice) -> int {
            return tort::DistanceRaster(start, dist, nbIt, choice);
          },
          [](const Mask& start, F3DTModel<double>& dist, int nbIt, std::string_view choice) -> int {
            return tort::DistanceRaster(start, dist, nbIt, choice);
          },
          [](const Mask& I, const Mask& start, F3DTModel<int>& dist, int nbIt,
             std::string_view choice) -> int {
            return tort::GeodesicDistanceRaster(I, start, dist, nbIt, choice);
          },
          [](const Mask& I, const Mask& start, F3DTModel<double>& dist, int nbIt,
             std::string_view choice) -> int {
            return tort::GeodesicDistanceRaster(I, start, dist, nbIt, choice);
          },
          [](std::string_view choice) { return DistanceRasterRefusal<int>(choice); },
          [](std::string_view choice) { return DistanceRasterRefusal<double>(choice); },
          [](const Mask& I, const Mask& start, std::string_view choice) {
            return GeodesicDistanceRasterRefusal<int>(I, start, choice);
          },
          [](const Mask& I, const Mask& start, std::string_view choice) {
            return GeodesicDistanceRasterRefusal<double>(I, start, choice);
          }};
}

// Each cast picks one overload by its exact signature. The refusals have no map argument to tell
// the types apart, so a flag does it: false for int, true for double.
TransformSet ReferenceTransforms() {
  return {"Reference",
          static_cast<Chamfer<int>>(&reference::DistanceRaster),
          static_cast<Chamfer<double>>(&reference::DistanceRaster),
          static_cast<Geodesic<int>>(&reference::GeodesicDistanceRaster),
          static_cast<Geodesic<double>>(&reference::GeodesicDistanceRaster),
          [](std::string_view choice) { return reference::DistanceRasterRefusal(choice, false); },
          [](std::string_view choice) { return reference::DistanceRasterRefusal(choice, true); },
          [](const Mask& I, const Mask& start, std::string_view choice) {
            return reference::GeodesicDistanceRasterRefusal(I, start, choice, false);
          },
          [](const Mask& I, const Mask& start, std::string_view choice) {
            return reference::GeodesicDistanceRasterRefusal(I, start, choice, true);
          }};
}

Mask FromRows(const std::vector<std::string>& rows) {
  const int H = static_cast<int>(rows.size());
  // The first row sets the width, so no later row may be shorter. Rows "#." and ".." give W = H =
  // 2 and the voxels 0, 255, 255, 255.
  const int W = H == 0 ? 0 : static_cast<int>(rows[0].size());
  Mask m = Filled<unsigned char>(W, H, 1, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      At(m, x, y, 0) = rows[y][x] == '#' ? 0 : 255;
  return m;
}

Mask Serpentine(int W, int H, int Z) {
  Mask I = Filled<unsigned char>(W, H, Z, 255);
  // Walls stand at odd x with an open layer between them. For H = 5 and Z = 4, walls 0 to 3 have
  // their one-voxel gaps at (y, z) = (4, 3), (0, 3), (4, 0) and (0, 0).
  for (int x = 1, wall = 0; x < W; x += 2, ++wall) {
    const int gap_y = wall % 2 == 0 ? H - 1 : 0;
    const int gap_z = (wall / 2) % 2 == 0 ? Z - 1 : 0;
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < H; ++y)
        if (y != gap_y || z != gap_z) At(I, x, y, z) = 0;
  }
  return I;
}

}  // namespace tort::testing_support
