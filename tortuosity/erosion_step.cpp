// Erosion step over the whole volume.
#include "tortuosity/erosion_step.h"

#include <cstdint>
#include <vector>

#include "containers/parallel_parts.h"

namespace tort {
// Works in place, and each voxel depends only on its own distance. A voxel at 3 drops to 2, then
// 1, and the third call takes it to 0 and clears its phase. Skipping 0 keeps the unsigned distance
// from wrapping round to its maximum.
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

// Reads `before` unchanged but lowers the distances in place, so each call moves the map on by one
// radius: call it once per step, in radius order.
template <typename T>
int ErodedCopy(const F3DTModel<unsigned char>& before, F3DTModel<unsigned char>& next,
               F3DTModel<T>& erosionDistance, int threads) {
  Resize(next, before.GetW(), before.GetH(), before.GetZ());
  const std::int64_t N = static_cast<std::int64_t>(erosionDistance.Size());
  const unsigned char* from = before.Data;
  // Taken after Resize, so that the pointer belongs to the resized volume.
  unsigned char* phase = next.Data;
  T* dist = erosionDistance.Data;
  // Each part counts its own voxels; the sum of whole numbers does not depend on the cut.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(PartCount(N, threads, kPartGrain)), 0);
  ForEachPart(N, threads, kPartGrain, [&](std::int64_t begin, std::int64_t end, int part) {
    std::int64_t count = 0;
    for (std::int64_t v = begin; v < end; ++v) {
      const T d = dist[v];
      // Written for every voxel, including those at distance 0, because `next` may still hold
      // another radius's phase.
      phase[v] = d == 1 ? 0 : from[v];
      if (d != 0) {
        ++count;
        dist[v] = static_cast<T>(d - 1);
      }
    }
    counts[std::size_t(part)] = count;
  });
  std::int64_t count = 0;
  for (const std::int64_t c : counts)
    count += c;
  return static_cast<int>(count);
}

// The templates are defined in this source file, so another distance width needs its own
// instantiations here to link.
template int ErosionStep(F3DTModel<unsigned char>&, F3DTModel<std::uint8_t>&);
template int ErosionStep(F3DTModel<unsigned char>&, F3DTModel<std::uint16_t>&);
template int ErodedCopy(const F3DTModel<unsigned char>&, F3DTModel<unsigned char>&,
                        F3DTModel<std::uint8_t>&, int);
template int ErodedCopy(const F3DTModel<unsigned char>&, F3DTModel<unsigned char>&,
                        F3DTModel<std::uint16_t>&, int);

}  // namespace tort
