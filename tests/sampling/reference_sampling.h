// Plain implementations the fast sampling code must match bit for bit: one voxel at a time,
// with full lists and sets instead of counts, bitmaps and skipping.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "containers/image.h"

namespace tort::reference {

// Coordinates summed in double, voxel by voxel.
void CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z);

// The list of every phase voxel, ranks chosen with std::set / std::vector<bool>, the same draws.
std::vector<int> OneDSampling(const F3DTModel<unsigned char>& I, int nber,
                              std::optional<std::uint32_t> seed);

// A list of the phase voxels of each cell, grid sized with the floating-point power and quotient.
std::vector<int> StratifiedSampling(const F3DTModel<unsigned char>& I, int nber,
                                    std::optional<std::uint32_t> seed);

}  // namespace tort::reference
