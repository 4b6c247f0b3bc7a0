// Seeded porous samples: solid spheres stamped until the pore fraction is reached, then the
// largest 26-connected pore component is kept so that every pore voxel can reach every other.
#include "tools/sample_volume.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace tort {

namespace {

// Uniform integer in [lo, hi] from a fully specified engine, identical on every platform.
int UniformInt(std::mt19937_64& rng, int lo, int hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
  // Draws at or above the largest usable multiple of span are thrown away, since they would favour
  // the low remainders. For lo = 3 and hi = 8, span is 6 and the top four 64-bit values are
  // redrawn, which leaves every remainder equally frequent.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t x;
  do {
    x = rng();
  } while (x >= limit);
  return lo + static_cast<int>(x % span);
}

// Stamps a solid sphere; returns how many pore voxels it turned solid.
std::int64_t StampSphere(F3DTModel<unsigned char>& v, int cx, int cy, int cz, int r) {
  std::int64_t turned = 0;
  const int r2 = r * r;
  // The loop bounds are clipped to the volume, so a centre near a face stamps only the part of the
  // sphere that lies inside. A radius of 0 stamps the centre voxel alone.
  for (int z = std::max(0, cz - r); z <= std::min(v.Z - 1, cz + r); ++z) {
    for (int y = std::max(0, cy - r); y <= std::min(v.H - 1, cy + r); ++y) {
      const int dyz2 = (z - cz) * (z - cz) + (y - cy) * (y - cy);
      if (dyz2 > r2) continue;
      unsigned char* row = &v(z, y, 0);
      for (int x = std::max(0, cx - r); x <= std::min(v.W - 1, cx + r); ++x) {
        // Voxels already solid are skipped, so overlapping spheres are not counted twice and the
        // caller's running pore count stays exact.
        if (dyz2 + (x - cx) * (x - cx) <= r2 && row[x] != 0) {
          row[x] = 0;
          ++turned;
        }
      }
    }
  }
  return turned;
}

// Keeps only the largest 26-connected component of non-zero voxels.
void KeepLargestComponent(F3DTModel<unsigned char>& v) {
  const std::int64_t n = static_cast<std::int64_t>(v.Size());
  std::vector<std::int32_t> label(static_cast<std::size_t>(n), 0);
  std::vector<std::int64_t> queue;
  std::int32_t best_label = 0;
  std::int64_t best_size = 0;
  std::int32_t next_label = 0;
  const std::int64_t W = v.W, WH = std::int64_t(v.W) * v.H;
  for (std::int64_t seed = 0; seed < n; ++seed) {
    if (v[seed] == 0 || label[seed] != 0) continue;
    ++next_label;
    std::int64_t size = 0;
    queue.clear();
    queue.push_back(seed);
    // A voxel is labelled when it is queued, not when it is taken out; otherwise several
    // neighbours could queue it and inflate the component's size.
    label[seed] = next_label;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::int64_t i = queue[head];
      ++size;
      // Inverts index = z * WH + y * W + x. With W = 4 and H = 3, index 17 gives z = 1, y = 1, x =
      // 1.
      const int z = int(i / WH), y = int((i - z * WH) / W), x = int(i - z * WH - y * W);
      for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy, nz = z + dz;
            // Without this test a step to x = -1 would land on the last voxel of the previous row
            // and join unconnected pores.
            if (nx < 0 || ny < 0 || nz < 0 || nx >= v.W || ny >= v.H || nz >= v.Z) continue;
            const std::int64_t j = nz * WH + ny * W + nx;
            if (v[j] != 0 && label[j] == 0) {
              label[j] = next_label;
              queue.push_back(j);
            }
          }
        }
      }
    }
    // The strict comparison lets the first component in scan order win a tie, which keeps the
    // result determined by the input.
    if (size > best_size) {
      best_size = size;
      best_label = next_label;
    }
  }
  // Without any pore voxel best_label stays 0 and matches every label; the second test then keeps
  // the volume solid.
  for (std::int64_t i = 0; i < n; ++i)
    v[i] = (label[i] == best_label && best_label != 0) ? 255 : 0;
}

}  // namespace

void MakePorousSample(const PorousSampleOptions& o, F3DTModel<unsigned char>& volume) {
  Resize(volume, o.W, o.H, o.Z);
  const std::int64_t n = static_cast<std::int64_t>(volume.Size());
  // An empty box must leave here: the draws below would otherwise get an empty range such as [0,
  // -1], whose span is 0.
  if (n == 0) return;
  std::memset(volume.Data, 255, static_cast<std::size_t>(n));
  std::mt19937_64 rng(o.seed);
  const std::int64_t target_pores = static_cast<std::int64_t>(o.porosity * double(n));
  std::int64_t pores = n;
  const bool flat = o.Z == 1;
  // The last sphere may carry the count below the target. The order of the draws is part of what a
  // seed means: reordering them, or drawing cz for a flat sample too, would change the samples.
  while (pores > target_pores) {
    const int cx = UniformInt(rng, 0, o.W - 1);
    const int cy = UniformInt(rng, 0, o.H - 1);
    const int cz = flat ? 0 : UniformInt(rng, 0, o.Z - 1);
    const int r = UniformInt(rng, o.min_radius, std::max(o.min_radius, o.max_radius));
    pores -= StampSphere(volume, cx, cy, cz, r);
  }
  KeepLargestComponent(volume);
}

F3DTModel<unsigned char> PorousSample(int W, int H, int Z, std::uint32_t seed, int minRadius,
                                      int maxRadius) {
  PorousSampleOptions options;
  options.W = W;
  options.H = H;
  options.Z = Z;
  options.seed = seed;
  options.min_radius = minRadius;
  options.max_radius = maxRadius;
  F3DTModel<unsigned char> volume;
  MakePorousSample(options, volume);
  return volume;
}

void CutToCylinder(F3DTModel<unsigned char>& volume) {
  const int W = volume.GetW(), H = volume.GetH(), Z = volume.GetZ();
  // The centre falls between voxels when a side is even. For W = H = 4 it is 1.5 and the radius 2:
  // voxel (0, 1) has squared distance 2.5 and is inside, the corner (0, 0) has 4.5 and is outside.
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double radius = std::min(W, H) / 2.0;
  std::size_t v = 0;
  for (int z = 0; z < Z; ++z) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x, ++v) {
        const double dx = x - cx, dy = y - cy;
        const bool inside = dx * dx + dy * dy <= radius * radius;
        // The input must still be in the 0 and nonzero form. A second call would read the solid,
        // by then 255, as pore and turn it into 128.
        volume[v] = !inside ? 0 : volume[v] != 0 ? 128 : 255;
      }
    }
  }
}

}  // namespace tort
