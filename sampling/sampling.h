// Centre of mass, complement, and the two ways of choosing starting points inside the phase.
#pragma once

#include <cstdint>
#include <optional>

#include "containers/image.h"

namespace tort {

// Mean x, y, z of the non-zero voxels; (0, 0, 0) for an empty phase. Always true.
bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z);
// The same from blocks of planes on up to `threads` threads: the same values for every count.
bool CenterOfMass(const F3DTModel<unsigned char>& I, double& x, double& y, double& z, int threads);

// 255 where `I` is 0, 0 elsewhere, with the dimensions of `I`.
void Complementary(const F3DTModel<unsigned char>& I, F3DTModel<unsigned char>& Compl);

// `nber` distinct phase voxels drawn uniformly. A negative `nber` gives no point; more than the
// phase holds gives every phase voxel once, in random order. Seeded from the clock without `seed`.
void OneDSampling(const F3DTModel<unsigned char>& I, FDTModel<int>& Index, int nber,
                  std::optional<std::uint32_t> seed = std::nullopt);

// One random phase voxel per non-empty cell of a regular grid sized from `nber`, in cell order
// (z outermost, x innermost). An axis shorter than the number of strata gets cells 1 voxel thick.
void StratifiedSampling(const F3DTModel<unsigned char>& I, FDTModel<int>& Index, int nber,
                        std::optional<std::uint32_t> seed = std::nullopt);

// The cells of that grid along x, y and z over a W x H x Z box: at most one point each.
struct GridCells {
  std::int64_t x = 0, y = 0, z = 0;
};
GridCells StratifiedCells(int W, int H, int Z, int nber);

}  // namespace tort
