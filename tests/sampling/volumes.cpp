// Small binary volumes for the sampling tests.
#include "tests/sampling/volumes.h"

#include <algorithm>
#include <random>

namespace tort::testing {

// Builds binary volumes and reads phases and samples back as plain vectors that tests can compare.
// RandomVolume takes one engine draw per voxel in index order, so extents, fill and seed fix its
// content.
F3DTModel<unsigned char> RandomVolume(int W, int H, int Z, double fill, std::uint32_t seed) {
  F3DTModel<unsigned char> I(W, H, Z);
  std::mt19937 engine(seed);
  // Maps a 32-bit draw into [0, 1), so fill 1.0 sets every voxel and fill 0 none.
  const double scale = 1.0 / 4294967296.0;
  for (std::size_t i = 0; i < I.Size(); ++i)
    I[i] = engine() * scale < fill ? 255 : 0;
  return I;
}

F3DTModel<unsigned char> VolumeWith(int W, int H, int Z, const std::vector<int>& phase,
                                    unsigned char value) {
  F3DTModel<unsigned char> I(W, H, Z);
  std::fill(I.Data, I.Data + I.Size(), 0);
  // Repeated indices are harmless; each must lie inside the volume.
  for (int i : phase)
    I[i] = value;
  return I;
}

std::vector<int> PhaseIndices(const F3DTModel<unsigned char>& I) {
  std::vector<int> out;
  for (std::size_t i = 0; i < I.Size(); ++i) {
    if (I[i] != 0) out.push_back(static_cast<int>(i));
  }
  return out;
}

std::vector<int> ToVector(const FDTModel<int>& Index) {
  return std::vector<int>(Index.Data, Index.Data + Index.Size());
}

}  // namespace tort::testing
