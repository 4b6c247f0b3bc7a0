// Geometries whose chamfer geodesic length is known exactly: the validation of the face-to-face
// and point tortuosities, shared by the tests and the table of docs/validation.md.
#pragma once

#include <string>
#include <vector>

#include "containers/image.h"

namespace tort {

struct ValidationFixture {
  std::string name;
  F3DTModel<unsigned char> volume;  // 255 phase, 0 solid; mask mode: 0 outside, 128 phase
  int axis = 0;                     // the axis tabled, 0 x, 1 y, 2 z
  // The chamfer ("Euclidean" weights 1, sqrt 2, sqrt 3) length of the shortest path from the
  // inlet face to the outlet face, over the planes crossed.
  double chamferTortuosity = 1.0;
  // The tortuosity of the ideal continuous channel the voxels draw.
  double euclideanTortuosity = 1.0;
  // Every pair of phase voxels has its unobstructed chamfer distance as geodesic distance, so
  // every point tortuosity is exactly 1.
  bool pointsExact = false;
};

// Straight channels along each axis, 45-degree channels in a plane, a body diagonal, slopes 1:2
// and 1:3, a serpentine, and a straight channel in a cylinder core (mask mode).
std::vector<ValidationFixture> ValidationFixtures();

// A one-voxel corridor across x through `planes` planes: from (0, 0) to (2, 0), then up and down
// the columns x = 2, 4, .., 2 * columns in turn, joined along y = 0 and y = height - 1, out to
// x = 2 * columns + 2. Voxel lengths 2 (columns + 1) along x and columns (height - 1) along y;
// each of the 2 * columns corners is cut by one edge step (sqrt 2 instead of 2). Every column
// that runs against a raster pass costs the transform about one more iteration.
ValidationFixture Meander(int columns, int height, int planes);

// A 7 x 7 channel along x of a 21 x 11 x 11 volume, narrowed to 3 x 3 for x in 8 .. 12: the
// narrow part's centre line has erosion distance 2, so x percolates at radii 0 and 1 (straight
// along the centre line: minimum tortuosity 1) and is blocked from radius 2.
inline constexpr int kConstrictionClosingRadius = 2;
void ConstrictedChannel(F3DTModel<unsigned char>& volume);

}  // namespace tort
