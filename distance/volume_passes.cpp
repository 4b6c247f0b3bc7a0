// Whole-volume passes of pre-processing in blocks of planes.
#include "distance/volume_passes.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "distance/chamfer.h"
#include "distance/solid_distance.h"

namespace tort {
namespace {

// Runs f(t, z0, z1) for the blocks [z0, z1) of `planes` planes, block t on its own thread (the
// first on the calling one); at most one block per plane.
template <typename F>
int ForPlaneBlocks(int planes, int threads, F f) {
  // At least one block even for zero planes: f then still runs once, with the empty range [0, 0),
  // and callers get a block count they can use as a length.
  const int blocks = std::max(1, std::min(threads, planes));
  auto block = [&](int t) {
    // The 64-bit products keep planes * t from overflowing, and each block ends where the next
    // begins: 10 planes in 3 blocks give [0, 3), [3, 6) and [6, 10).
    f(t, static_cast<int>(std::int64_t(planes) * t / blocks),
      static_cast<int>(std::int64_t(planes) * (t + 1) / blocks));
  };
  // The jthreads join when the pool is destroyed, so every block has finished before the caller
  // reads its results. They must not outlive this call, since block refers to f and the locals
  // here.
  std::vector<std::jthread> pool;
  for (int t = 1; t < blocks; ++t)
    pool.emplace_back(block, t);
  block(0);
  return blocks;
}

double Units(int v) {
  return (v == 0 || v == kUnreachedInt) ? 0.0 : double(v) / 29.0;
}

// trunc(Units(v)): for 0 <= v < 2^31 the quotient v / 29.0 lies at least 1 / 29 below the next
// whole number, far beyond its rounding error, so the integer quotient is the same number.
int WholeUnits(int v) {
  return v == kUnreachedInt ? 0 : v / 29;
}

}  // namespace

VoxelBox NonZeroBox(const F3DTModel<unsigned char>& volume, int threads) {
  const int W = volume.W, H = volume.H;
  // One slot per possible block, so no two threads write the same element. The flags are char
  // because vector<bool> packs several into one word, which neighbouring blocks would then write
  // at once.
  std::vector<VoxelBox> parts(static_cast<std::size_t>(std::max(1, threads)));
  std::vector<char> found(parts.size(), 0);
  const int blocks = ForPlaneBlocks(volume.Z, threads, [&](int t, int z0, int z1) {
    // Starts inside out, with minima past the last index and maxima at 0, so the first non-zero
    // row sets all the bounds.
    VoxelBox b{W, H, volume.Z, 0, 0, 0};
    bool any = false;
    for (int z = z0; z < z1; ++z) {
      for (int y = 0; y < H; ++y) {
        const unsigned char* row = volume.Data + (std::int64_t(z) * H + y) * W;
        int first = 0;
        while (first < W && row[first] == 0)
          ++first;
        if (first == W) continue;
        int last = W - 1;
        // Needs no bound: row[first] is non-zero, so the scan stops there at the latest.
        while (row[last] == 0)
          --last;
        any = true;
        b.x0 = std::min(b.x0, first);
        b.x1 = std::max(b.x1, last);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
        b.z0 = std::min(b.z0, z);
        b.z1 = std::max(b.z1, z);
      }
    }
    parts[static_cast<std::size_t>(t)] = b;
    found[static_cast<std::size_t>(t)] = any ? 1 : 0;
  });
  VoxelBox box{W, H, volume.Z, 0, 0, 0};
  bool any = false;
  for (int t = 0; t < blocks; ++t) {
    if (found[static_cast<std::size_t>(t)] == 0) continue;
    const VoxelBox& b = parts[static_cast<std::size_t>(t)];
    any = true;
    box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::min(box.z0, b.z0),
           std::max(box.x1, b.x1), std::max(box.y1, b.y1), std::max(box.z1, b.z1)};
  }
  // Without a non-zero voxel, box still holds its inside-out start, so the default empty box is
  // returned instead.
  return any ? box : VoxelBox{};
}

void ComplementVolume(F3DTModel<unsigned char>& volume, int threads) {
  const std::int64_t plane = std::int64_t(volume.W) * volume.H;
  unsigned char* data = volume.Data;
  ForPlaneBlocks(volume.Z, threads, [&](int, int z0, int z1) {
    for (std::int64_t i = z0 * plane; i < z1 * plane; ++i)
      data[i] = data[i] == 0 ? 255 : 0;
  });
}

namespace {

// The largest of `volume`'s values as `key` sees them, found per block of planes and then over
// the blocks.
template <typename T, typename Key>
T LargestValue(const F3DTModel<T>& volume, int threads, Key key) {
  const std::int64_t plane = std::int64_t(volume.W) * volume.H;
  std::vector<T> largest(static_cast<std::size_t>(std::max(1, threads)), T(0));
  const int blocks = ForPlaneBlocks(volume.Z, threads, [&](int t, int z0, int z1) {
    T m = T(0);
    const T* data = volume.Data;
    for (std::int64_t i = z0 * plane; i < z1 * plane; ++i) {
      const T v = key(data[i]);
      m = v > m ? v : m;
    }
    largest[static_cast<std::size_t>(t)] = m;
  });
  return *std::max_element(largest.begin(), largest.begin() + blocks);
}

}  // namespace

int LargestApproxRadius(const F3DTModel<int>& units, int threads) {
  // The largest distance first, then its units once: the division by 29 keeps the order.
  const int largest =
      LargestValue(units, threads, [](int v) { return v == kUnreachedInt ? 0 : v; });
  return static_cast<int>(std::ceil(Units(largest)));
}

int LargestEuclideanRadius(const F3DTModel<double>& squared, int threads) {
  // The largest finite square first, then its root once.
  return WholeDistanceAbove(
      LargestValue(squared, threads, [](double v) { return std::isinf(v) ? 0.0 : v; }));
}

namespace {

// The box of `from` converted voxel by voxel into `out`.
template <typename From, typename T, typename Convert>
void CropConverted(const F3DTModel<From>& from, const VoxelBox& box, F3DTModel<T>& out, int threads,
                   Convert convert) {
  const int W = box.x1 - box.x0 + 1, H = box.y1 - box.y0 + 1, Z = box.z1 - box.z0 + 1;
  Resize(out, W, H, Z);
  ForPlaneBlocks(Z, threads, [&](int, int z0, int z1) {
    for (int z = z0; z < z1; ++z) {
      for (int y = 0; y < H; ++y) {
        const std::int64_t src =
            (std::int64_t(from.H) * (z + box.z0) + (y + box.y0)) * from.W + box.x0;
        const std::int64_t dst = (std::int64_t(H) * z + y) * W;
        const From* in = from.Data + src;
        T* to = out.Data + dst;
        for (int x = 0; x < W; ++x)
          to[x] = static_cast<T>(convert(in[x]));
      }
    }
  });
}

}  // namespace

template <typename T>
void CropWholeDistances(const F3DTModel<int>& units, const VoxelBox& box, F3DTModel<T>& out,
                        int threads) {
  CropConverted(units, box, out, threads, WholeUnits);
}

template <typename T>
void CropWholeDistances(const F3DTModel<double>& squared, const VoxelBox& box, F3DTModel<T>& out,
                        int threads) {
  CropConverted(squared, box, out, threads, WholeDistanceBelow);
}

template void CropWholeDistances(const F3DTModel<int>&, const VoxelBox&, F3DTModel<std::uint8_t>&,
                                 int);
template void CropWholeDistances(const F3DTModel<int>&, const VoxelBox&, F3DTModel<std::uint16_t>&,
                                 int);
template void CropWholeDistances(const F3DTModel<double>&, const VoxelBox&,
                                 F3DTModel<std::uint8_t>&, int);
template void CropWholeDistances(const F3DTModel<double>&, const VoxelBox&,
                                 F3DTModel<std::uint16_t>&, int);

}  // namespace tort
