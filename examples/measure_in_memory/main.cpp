// Measures a volume built in memory through tort::Measure and prints the M-scalar of radius 0.
// The volume: a 32^3 block of pore (1) with solid pillars (0) standing along z, so paths
// between points detour around them.
#include <cstdint>
#include <cstdio>
#include <variant>
#include <vector>

#include "measurement/measure.h"

int main() {
  constexpr int n = 32;
  std::vector<std::uint8_t> voxels(std::size_t(n) * n * n, 1);
  for (int z = 0; z < n; ++z)
    for (int y = 4; y < n; y += 8)
      for (int x = 4; x < n; x += 8)
        for (int dy = 0; dy < 3; ++dy)
          for (int dx = 0; dx < 3; ++dx)
            voxels[(std::size_t(z) * n + y + dy) * n + x + dx] = 0;

  tort::MeasureInput input;
  input.volume.view = {voxels.data(), tort::VoxelType::kUint8, n, n, n};  // x fastest
  tort::MeasureOptions options;
  options.points = 16;
  options.seed = 1;             // the same points every run
  tort::MeasureObserver quiet;  // every event's default does nothing

  const tort::MeasureOutcome outcome = tort::Measure(std::move(input), options, quiet);
  if (const auto* error = std::get_if<tort::MeasureError>(&outcome)) {
    std::fprintf(stderr, "refused: %s\n", error->message.c_str());
    return 1;
  }
  const tort::Measurement& m = std::get<tort::Measurement>(outcome);
  if (m.radii.empty()) {
    std::fprintf(stderr, "no radius was measured\n");
    return 1;
  }
  std::printf("M-scalar of radius 0: %.6f over %zu starting points\n", m.radii[0].mScalar,
              m.sampled.points.size());
  return 0;
}
