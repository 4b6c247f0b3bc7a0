// Seeded synthetic porous volumes: random overlapping solid spheres in a pore phase.
#pragma once

#include <cstdint>

#include "containers/image.h"

namespace tort {

struct PorousSampleOptions {
  int W = 64;
  int H = 64;
  int Z = 64;
  std::uint32_t seed = 1;
  double porosity = 0.45;  // target pore fraction before the largest component is kept
  int min_radius = 3;      // sphere radii, in voxels, drawn uniformly in [min_radius, max_radius]
  int max_radius = 8;
};

// Writes 255 on the pore phase and 0 on the solid spheres into `volume` (resized). Spheres are
// added until the pore fraction falls to `porosity`; then only the largest 26-connected pore
// component is kept as pore, so every pore voxel reaches every other.
void MakePorousSample(const PorousSampleOptions& options, F3DTModel<unsigned char>& volume);

// MakePorousSample of a W x H x Z box with spheres of radii minRadius to maxRadius, the other
// options at their defaults: the small fixtures of the tests.
F3DTModel<unsigned char> PorousSample(int W, int H, int Z, std::uint32_t seed, int minRadius,
                                      int maxRadius);

// Turns a porous sample into a mask-mode one, as a scan of a core gives it: inside the largest
// cylinder along z (centred in the W x H section) pores become 128 and solid 255; outside, 0.
void CutToCylinder(F3DTModel<unsigned char>& volume);

}  // namespace tort
