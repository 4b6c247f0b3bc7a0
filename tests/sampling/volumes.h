// Small binary volumes for the sampling tests.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/image.h"

namespace tort::testing {

// Voxels are phase (255) with probability fill, from a fixed engine so fixtures never change.
F3DTModel<unsigned char> RandomVolume(int W, int H, int Z, double fill, std::uint32_t seed);

// A W x H x Z volume of zeros with `value` at the given linear indices.
F3DTModel<unsigned char> VolumeWith(int W, int H, int Z, const std::vector<int>& phase,
                                    unsigned char value = 255);

// Linear indices of the non-zero voxels, in increasing order.
std::vector<int> PhaseIndices(const F3DTModel<unsigned char>& I);

std::vector<int> ToVector(const FDTModel<int>& Index);

}  // namespace tort::testing
