// Which voxels the erosion keeps at radius r, as the docs state it: those whose distance to the
// nearest solid voxel (steps 1, 41/29, 50/29; the image faces are not solid) is at least r + 1.
// Pre-processing and the erosion steps against that rule, computed here from every solid voxel,
// on a square duct and a disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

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

// The phase pre-processing and r erosion steps leave, in the input's coordinates (0 outside the
// crop box).
std::vector<unsigned char> PhaseAtRadius(const F3DTModel<unsigned char>& input, int r) {
  InputVolumes v;
  v.I = F3DTModel<unsigned char>(input.W, input.H, input.Z);
  std::copy_n(input.Data, input.Size(), v.I.Data);
  UseVolumeAsSecond(v);
  CroppedVolumes c;
  Preprocess(v, c);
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

}  // namespace
}  // namespace tort
