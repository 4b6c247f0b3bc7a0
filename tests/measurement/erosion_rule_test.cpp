// Which voxels the erosion keeps at radius r, as the docs state it: those whose distance to the
// nearest solid voxel (cubic voxels: steps 1, 41/29, 50/29; others: the Euclidean distance with
// the edge lengths, in units of the smallest edge; the image faces are not solid) is at least
// r + 1. Pre-processing and the erosion steps against that rule, computed here from every solid
// voxel, on ducts and discs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "distance/solid_distance.h"
#include "measurement/preprocess.h"
#include "measurement/volume_checks.h"
#include "tortuosity/erosion_step.h"

namespace tort {
namespace {

// The unobstructed "294150" length of an offset: vertex steps first, then edge, then face.
int ChamferLength(int dx, int dy, int dz) {
  int a[3] = {std::abs(dx), std::abs(dy), std::abs(dz)};
  std::sort(a, a + 3);
  return 50 * a[0] + 41 * (a[1] - a[0]) + 29 * (a[2] - a[1]);
}

// The stated rule: kept at radius r when the length to the nearest solid voxel is at least
// 29 (r + 1); a volume without solid voxels keeps everything.
bool KeptByTheRule(const F3DTModel<unsigned char>& v, int x, int y, int z, int r) {
  int nearest = std::numeric_limits<int>::max();
  for (int k = 0; k < v.Z; ++k)
    for (int j = 0; j < v.H; ++j)
      for (int i = 0; i < v.W; ++i)
        if (v.Data[(std::int64_t(k) * v.H + j) * v.W + i] == 0)
          nearest = std::min(nearest, ChamferLength(i - x, j - y, k - z));
  return nearest >= 29 * (r + 1);
}

// Pre-processing of a copy of `input`, its phase eroded.
CroppedVolumes Preprocessed(const F3DTModel<unsigned char>& input, const VoxelSize& voxelSize) {
  InputVolumes v;
  v.I = F3DTModel<unsigned char>(input.W, input.H, input.Z);
  std::copy_n(input.Data, input.Size(), v.I.Data);
  UseVolumeAsSecond(v);
  CroppedVolumes c;
  Preprocess(v, c, 1, voxelSize);
  return c;
}

// The phase pre-processing and r erosion steps leave, in the input's coordinates (0 outside the
// crop box).
std::vector<unsigned char> PhaseAtRadius(const F3DTModel<unsigned char>& input, int r,
                                         const VoxelSize& voxelSize = {}) {
  CroppedVolumes c = Preprocessed(input, voxelSize);
  ErosionDistances erosion = ErosionDistancesOf(c);
  for (int step = 0; step < r; ++step)
    erosion.Step(c.I);
  std::vector<unsigned char> phase(input.Size(), 0);
  for (int z = 0; z < c.I.Z; ++z)
    for (int y = 0; y < c.I.H; ++y)
      for (int x = 0; x < c.I.W; ++x)
        phase[(std::int64_t(z + c.z0) * input.H + (y + c.y0)) * input.W + (x + c.x0)] =
            c.I.Data[(std::int64_t(z) * c.I.H + y) * c.I.W + x];
  return phase;
}

// The same rule for voxels that are not cubic: the least squared length over the solid voxels,
// in units of the smallest edge, at least (r + 1)^2.
bool KeptByTheEuclideanRule(const F3DTModel<unsigned char>& v, const VoxelSize& size, int x, int y,
                            int z, int r) {
  const EdgeSquares e = EdgeSquaresOf(size);
  double nearest = std::numeric_limits<double>::infinity();
  for (int k = 0; k < v.Z; ++k)
    for (int j = 0; j < v.H; ++j)
      for (int i = 0; i < v.W; ++i)
        if (v.Data[(std::int64_t(k) * v.H + j) * v.W + i] == 0)
          nearest = std::min(nearest, SquaredLength(e, i - x, j - y, k - z));
  return nearest >= double(r + 1) * double(r + 1);
}

F3DTModel<unsigned char> Volume(int W, int H, int Z, bool (*phase)(int x, int y, int z)) {
  F3DTModel<unsigned char> v(W, H, Z);
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        v.Data[(std::int64_t(z) * H + y) * W + x] = phase(x, y, z) ? 255 : 0;
  return v;
}

TEST(ErosionRule, TheDuctAndTheDiscKeepTheVoxelsTheDocsSay) {
  // A 7 x 7 duct along z through every plane (its ends on the image faces), and a disc of radius
  // 5 (x^2 + y^2 <= 25) along z, both in solid.
  const F3DTModel<unsigned char> duct = Volume(
      11, 11, 6, [](int x, int y, int) { return std::abs(x - 5) <= 3 && std::abs(y - 5) <= 3; });
  const F3DTModel<unsigned char> disc = Volume(
      15, 15, 5, [](int x, int y, int) { return (x - 7) * (x - 7) + (y - 7) * (y - 7) <= 25; });
  const struct {
    const char* name;
    const F3DTModel<unsigned char>& volume;
    // Phase voxels per plane left at radius 0, 1, ...
    std::vector<int> perPlane;
  } cases[] = {
      // A centred (7 - 2r)^2 square: the faces at z = 0 and z = 5 take nothing away.
      {"duct", duct, {49, 25, 9, 1, 0}},
      // The centre's nearest solid voxel is (4, 4) away, length 4 x 41 / 29 = 5.66 (sqrt 32 =
      // 5.66 too): below r + 1 = 6, so the centre goes at radius 5, though more than 5 from the
      // solid.
      {"disc", disc, {81, 45, 21, 9, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const F3DTModel<unsigned char>& v = c.volume;
    for (int r = 0; r < int(c.perPlane.size()); ++r) {
      SCOPED_TRACE(r);
      const std::vector<unsigned char> phase = PhaseAtRadius(v, r);
      for (int z = 0; z < v.Z; ++z) {
        int inPlane = 0;
        for (int y = 0; y < v.H; ++y)
          for (int x = 0; x < v.W; ++x) {
            const std::int64_t k = (std::int64_t(z) * v.H + y) * v.W + x;
            const bool kept = phase[std::size_t(k)] != 0;
            inPlane += kept ? 1 : 0;
            if (v.Data[k] != 0) {
              EXPECT_EQ(kept, KeptByTheRule(v, x, y, z, r)) << x << "," << y << "," << z;
            } else {
              EXPECT_FALSE(kept);
            }
          }
        EXPECT_EQ(inPlane, c.perPlane[std::size_t(r)]) << "plane " << z;
      }
    }
  }
}

TEST(ErosionRule, VoxelsThatAreNotCubicKeepTheVoxelsOfTheEuclideanRule) {
  // A duct along z of 7 x 14 voxels of 1 x 0.5 x 1: 7 x 7 in length, radius r being r / 2.
  const F3DTModel<unsigned char> duct = Volume(
      11, 18, 5, [](int x, int y, int) { return std::abs(x - 5) <= 3 && y >= 2 && y <= 15; });
  // A disc x^2 + y^2 <= 25 in length, of voxels 1 x 0.5 x 1.
  const F3DTModel<unsigned char> disc = Volume(15, 27, 3, [](int x, int y, int) {
    return 4 * (x - 7) * (x - 7) + (y - 13) * (y - 13) <= 100;
  });
  // A duct along x of 9 x 4 voxels of 1 x 1 x 2 (9 x 8 in length), and a slab along the thick
  // axis of 1 x 1 x 3 whose nearest solid lies along x or y.
  const F3DTModel<unsigned char> thick =
      Volume(4, 13, 8, [](int, int y, int z) { return std::abs(y - 6) <= 4 && z >= 2 && z <= 5; });
  const F3DTModel<unsigned char> slab =
      Volume(12, 9, 4, [](int x, int y, int) { return x >= 2 && x <= 9 && y >= 2 && y <= 6; });
  // Phase everywhere: no solid voxel, so nothing is ever eroded.
  const F3DTModel<unsigned char> full = Volume(5, 6, 4, [](int, int, int) { return true; });
  const struct {
    const char* name;
    const F3DTModel<unsigned char>& volume;
    VoxelSize size;
    // Phase voxels per plane z = 2 at radius 0, 1, ...; empty: the rule alone.
    std::vector<int> perPlane;
    int radii;
  } cases[] = {
      // At radius 2r the centred (7 - 2r) x 2 (7 - 2r) voxels: the cubic duct's square at r.
      {"duct 1 x 0.5 x 1", duct, {1, 0.5, 1}, {98, 84, 50, 40, 18, 12, 2, 0}, 8},
      {"disc 1 x 0.5 x 1", disc, {1, 0.5, 1}, {}, 11},
      {"duct along x, 1 x 1 x 2", thick, {1, 1, 2}, {}, 6},
      {"slab 1 x 1 x 3", slab, {1, 1, 3}, {}, 4},
      {"no solid, 2 x 1 x 1", full, {2, 1, 1}, {30, 30, 30}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const F3DTModel<unsigned char>& v = c.volume;
    for (int r = 0; r < c.radii; ++r) {
      SCOPED_TRACE(r);
      const std::vector<unsigned char> phase = PhaseAtRadius(v, r, c.size);
      int inPlane = 0;
      for (int z = 0; z < v.Z; ++z)
        for (int y = 0; y < v.H; ++y)
          for (int x = 0; x < v.W; ++x) {
            const std::int64_t k = (std::int64_t(z) * v.H + y) * v.W + x;
            const bool kept = phase[std::size_t(k)] != 0;
            if (z == 2) inPlane += kept ? 1 : 0;
            if (v.Data[k] != 0) {
              EXPECT_EQ(kept, KeptByTheEuclideanRule(v, c.size, x, y, z, r))
                  << x << "," << y << "," << z;
            } else {
              EXPECT_FALSE(kept);
            }
          }
      if (!c.perPlane.empty()) {
        EXPECT_EQ(inPlane, c.perPlane[std::size_t(r)]);
      }
    }
  }
}

TEST(ErosionRule, CubicVoxelsOfAnySizeKeepTheChamferErosionToTheByte) {
  // A porous volume: the sizes of the edge change nothing, the voxels being cubic.
  const F3DTModel<unsigned char> porous = Volume(19, 17, 13, [](int x, int y, int z) {
    return (x * 7 + y * 13 + z * 5) % 11 < 7 || (x + y) % 5 == 0;
  });
  auto erosionDistances = [](const F3DTModel<unsigned char>& volume, const VoxelSize& size,
                             int& R) {
    const CroppedVolumes c = Preprocessed(volume, size);
    R = c.R;
    return std::vector<std::uint8_t>(c.erosionDistance.Data,
                                     c.erosionDistance.Data + c.erosionDistance.Size());
  };
  int R = 0;
  const std::vector<std::uint8_t> unit = erosionDistances(porous, {}, R);
  ASSERT_GT(R, 1);
  for (const VoxelSize size : {VoxelSize{2.5, 2.5, 2.5}, VoxelSize{0.1, 0.1, 0.1}}) {
    int sizedR = 0;
    EXPECT_EQ(erosionDistances(porous, size, sizedR), unit);
    EXPECT_EQ(sizedR, R);
  }
  // Voxels a little off cubic take the Euclidean rule: the voxel (5, 3) from the one solid voxel
  // (0, 0) is (3 x 41 + 2 x 29) / 29 = 6.24 by the chamfer's steps, sqrt 34 = 5.83 straight.
  const F3DTModel<unsigned char> corner =
      Volume(7, 5, 1, [](int x, int y, int) { return x != 0 || y != 0; });
  const std::int64_t at = 3 * 7 + 5;
  int cornerR = 0;
  EXPECT_EQ(erosionDistances(corner, {2.5, 2.5, 2.5}, cornerR)[at], 6);
  EXPECT_EQ(erosionDistances(corner, {1, 1, 1.001}, cornerR)[at], 5);
}

}  // namespace
}  // namespace tort
