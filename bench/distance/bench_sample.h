// The seeded porous volume of the distance benchmarks: pores, their complement and one source.
#pragma once

#include <cstdint>
#include <map>

#include "containers/image.h"
#include "tools/sample_volume.h"

namespace tort::bench {

using Mask = F3DTModel<unsigned char>;

struct Sample {
  Mask pores;               // 255 in the kept pore component
  Mask solid;               // the complement: sources of the whole-volume transform
  Mask seed;                // one source: the pore voxel nearest the centre
  std::int64_t source = 0;  // its linear index
};

// The n^3 sample (seed 12345), built once per size.
inline const Sample& SampleOfSize(int n) {
  static std::map<int, Sample> samples;
  auto found = samples.find(n);
  if (found != samples.end()) return found->second;
  Sample& s = samples[n];
  PorousSampleOptions options;
  options.W = options.H = options.Z = n;
  options.seed = 12345;
  MakePorousSample(options, s.pores);
  Resize(s.solid, n, n, n);
  Resize(s.seed, n, n, n);
  std::int64_t best = -1, best_d2 = INT64_MAX;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const std::int64_t i = x + std::int64_t(n) * (y + std::int64_t(n) * z);
        s.solid[i] = s.pores[i] != 0 ? 0 : 255;
        s.seed[i] = 0;
        const std::int64_t dx = 2 * x - (n - 1), dy = 2 * y - (n - 1), dz = 2 * z - (n - 1);
        const std::int64_t d2 = dx * dx + dy * dy + dz * dz;
        if (s.pores[i] != 0 && d2 < best_d2) best_d2 = d2, best = i;
      }
  s.seed[best] = 255;
  s.source = best;
  return s;
}

}  // namespace tort::bench
