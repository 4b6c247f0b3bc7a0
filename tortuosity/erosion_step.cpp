// Erosion step over the whole volume.
#include "tortuosity/erosion_step.h"

#include <cstdint>

namespace tort {

int ErosionStep(F3DTModel<unsigned char>& I, F3DTModel<double>& erosionDistance) {
  const std::int64_t N = static_cast<std::int64_t>(erosionDistance.Size());
  unsigned char* phase = I.Data;
  double* dist = erosionDistance.Data;
  std::int64_t count = 0;
  for (std::int64_t v = 0; v < N; ++v) {
    double d = dist[v];
    if (d > 0.0) {
      ++count;
      d -= 1.0;
      if (!(d > 0.0)) {
        phase[v] = 0;
        d = 0.0;
      }
      dist[v] = d;
    }
  }
  // Volumes hold at most 10^9 voxels, so the count fits.
  return static_cast<int>(count);
}

}  // namespace tort
