// Erosion step over the whole volume.
#include "tortuosity/erosion_step.h"

#include <cstdint>

namespace tort {

template <typename T>
int ErosionStep(F3DTModel<unsigned char>& I, F3DTModel<T>& erosionDistance) {
  const std::int64_t N = static_cast<std::int64_t>(erosionDistance.Size());
  unsigned char* phase = I.Data;
  T* dist = erosionDistance.Data;
  std::int64_t count = 0;
  for (std::int64_t v = 0; v < N; ++v) {
    const T d = dist[v];
    if (d != 0) {
      ++count;
      dist[v] = static_cast<T>(d - 1);
      if (d == 1) phase[v] = 0;
    }
  }
  // Volumes hold at most 10^9 voxels, so the count fits.
  return static_cast<int>(count);
}

template int ErosionStep(F3DTModel<unsigned char>&, F3DTModel<std::uint8_t>&);
template int ErosionStep(F3DTModel<unsigned char>&, F3DTModel<std::uint16_t>&);

}  // namespace tort
