// The whole-volume passes of pre-processing on several threads against plain single loops over
// the volume: the same box, complement, radius and crop for every thread count.
#include "distance/volume_passes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "tests/distance/transform_set.h"

namespace tort {
namespace {

using testing_support::Filled;
using testing_support::SameMap;

// 64 is more than the longest side in kShapes, 40, so no split along one axis can give each thread
// work, and 7 divides none of the depths, so shares of slices come out uneven.
constexpr int kThreadCounts[] = {1, 2, 3, 7, 64};

// Non-zero voxels at a random fill, or in a small random box only, or none.
F3DTModel<unsigned char> RandomVolume(std::mt19937& rng, std::array<int, 3> shape) {
  const auto [W, H, Z] = shape;
  F3DTModel<unsigned char> v = Filled<unsigned char>(W, H, Z, 0);
  // Kinds 0 and 1 both scatter voxels over the whole volume, 2 keeps to a small box and 3 leaves
  // it empty. A fill of 0 also gives an empty volume and 100 a full one, because rng() % 100 stays
  // below 100.
  const unsigned kind = rng() % 4;
  const unsigned fill = rng() % 101;
  // The remainders need W, H and Z of at least 1; a zero dimension would divide by zero.
  const int bx = static_cast<int>(rng() % W), by = static_cast<int>(rng() % H),
            bz = static_cast<int>(rng() % Z);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // At most 5 x 3 x 3 voxels around the centre; near a border the loops cut the box off, so
        // it can touch the faces of the volume.
        const bool inBox = std::abs(x - bx) <= 2 && std::abs(y - by) <= 1 && std::abs(z - bz) <= 1;
        // The number of draws per voxel depends on the kind and on earlier draws, so a change to a
        // shape or a scene count changes every later scene of the same generator.
        const bool on = kind == 3   ? false
                        : kind == 2 ? inBox && rng() % 2 == 0
                                    : rng() % 100 < fill;
        // 1 + rng() % 255 lies in 1..255, so a voxel that is on can't turn out 0, and values other
        // than 255 also have to count as set.
        v[x + std::int64_t(W) * (y + std::int64_t(H) * z)] =
            on ? static_cast<unsigned char>(1 + rng() % 255) : 0;
      }
  return v;
}

VoxelBox PlainBox(const F3DTModel<unsigned char>& v) {
  // The lower corner starts past the last voxel and the upper one at -1, so the first non-zero
  // voxel replaces all six bounds through min and max.
  VoxelBox b{v.W, v.H, v.Z, -1, -1, -1};
  bool any = false;
  for (int z = 0; z < v.Z; ++z)
    for (int y = 0; y < v.H; ++y)
      for (int x = 0; x < v.W; ++x)
        if (v[x + std::int64_t(v.W) * (y + std::int64_t(v.H) * z)] != 0) {
          any = true;
          b = {std::min(b.x0, x), std::min(b.y0, y), std::min(b.z0, z),
               std::max(b.x1, x), std::max(b.y1, y), std::max(b.z1, z)};
        }
  // Without a non-zero voxel the starting bounds are still in `b`, so the default box is returned
  // as the expected answer for an empty volume.
  return any ? b : VoxelBox{};
}

// An unreached voxel counts as distance 0, not as a huge one, so it can't raise the maximum. A
// value of 70 gives 70 / 29 = 2.41, which the crop truncates to 2 and the radius rounds up to 3.
double Units(int v) {
  return v == 0 || v == kUnreachedInt ? 0.0 : double(v) / 29.0;
}

// Single voxels, rows and columns are included because there the first and last slice or row
// coincide.
const std::vector<std::array<int, 3>> kShapes = {{1, 1, 1},   {9, 1, 1},  {1, 1, 12},
                                                 {13, 11, 9}, {40, 3, 2}, {6, 7, 30}};

TEST(VolumePasses, BoxAndComplementAreThePlainOnes) {
  std::mt19937 rng(61);
  for (const std::array<int, 3>& shape : kShapes) {
    for (int scene = 0; scene < 4; ++scene) {
      const F3DTModel<unsigned char> v = RandomVolume(rng, shape);
      const VoxelBox want = PlainBox(v);
      F3DTModel<unsigned char> complement = Filled<unsigned char>(v.W, v.H, v.Z, 0);
      for (std::size_t i = 0; i < v.Size(); ++i)
        complement[static_cast<std::int64_t>(i)] = v[static_cast<std::int64_t>(i)] == 0 ? 255 : 0;
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(v.W) + "x" + std::to_string(v.H) + "x" + std::to_string(v.Z) +
                     ", " + std::to_string(threads) + " threads");
        EXPECT_EQ(NonZeroBox(v, threads), want);
        // ComplementVolume works in place, so each thread count starts from a fresh copy of `v`.
        F3DTModel<unsigned char> c = Filled<unsigned char>(v.W, v.H, v.Z, 0);
        for (std::size_t i = 0; i < v.Size(); ++i)
          c[static_cast<std::int64_t>(i)] = v[static_cast<std::int64_t>(i)];
        ComplementVolume(c, threads);
        EXPECT_TRUE(SameMap(c, complement));
      }
    }
  }
}

// The erosion distances of pre-processing: the "294150" map of the complement, its largest
// radius and its crop to the box of the phase.
TEST(VolumePasses, RadiusAndCropAreThePlainOnes) {
  std::mt19937 rng(62);
  for (const std::array<int, 3>& shape : kShapes) {
    for (int scene = 0; scene < 4; ++scene) {
      F3DTModel<unsigned char> v = RandomVolume(rng, shape);
      // The box has to be taken before the next line inverts `v`; afterwards it would enclose the
      // other phase.
      const VoxelBox box = PlainBox(v);
      ComplementVolume(v, 1);
      F3DTModel<int> units;
      DistanceRaster(v, units, 10, "294150");
      double largest = 0.0;
      for (std::size_t i = 0; i < units.Size(); ++i)
        largest = std::max(largest, Units(units[static_cast<std::int64_t>(i)]));
      const int W = box.x1 - box.x0 + 1, H = box.y1 - box.y0 + 1, Z = box.z1 - box.z0 + 1;
      F3DTModel<std::uint8_t> want = Filled<std::uint8_t>(W, H, Z, 0);
      for (int z = 0; z < Z; ++z)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            want[x + std::int64_t(W) * (y + std::int64_t(H) * z)] = static_cast<std::uint8_t>(
                std::trunc(Units(units[(x + box.x0) + std::int64_t(units.W) *
                                                          ((y + box.y0) + std::int64_t(units.H) *
                                                                              (z + box.z0))])));
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(v.W) + "x" + std::to_string(v.H) + "x" + std::to_string(v.Z) +
                     ", " + std::to_string(threads) + " threads");
        EXPECT_EQ(LargestApproxRadius(units, threads), static_cast<int>(std::ceil(largest)));
        F3DTModel<std::uint8_t> crop;
        CropWholeDistances(units, box, crop, threads);
        EXPECT_TRUE(SameMap(crop, want));
        // The same crop into 16-bit elements must give the same numbers; this holds only while the
        // truncated distances fit the 8 bits of `want`.
        F3DTModel<std::uint16_t> wide;
        CropWholeDistances(units, box, wide, threads);
        // The loop below indexes `wide` by the size of `want`, so a wrong size must stop the test
        // here.
        ASSERT_EQ(wide.Size(), want.Size());
        for (std::size_t i = 0; i < want.Size(); ++i)
          EXPECT_EQ(wide[static_cast<std::int64_t>(i)], want[static_cast<std::int64_t>(i)]);
      }
    }
  }
}

}  // namespace
}  // namespace tort
