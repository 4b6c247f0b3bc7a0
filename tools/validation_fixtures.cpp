// The validation geometries; every exact value is worked out by hand in the comments.
#include "tools/validation_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

namespace tort {

namespace {

const double kSqrt2 = std::sqrt(2.0);
const double kSqrt3 = std::sqrt(3.0);

F3DTModel<unsigned char> Empty(int W, int H, int Z) {
  F3DTModel<unsigned char> v(W, H, Z);
  std::fill_n(v.Data, v.Size(), static_cast<unsigned char>(0));
  return v;
}

void Set(F3DTModel<unsigned char>& v, int x, int y, int z, unsigned char value = 255) {
  v.Data[(std::int64_t(z) * v.H + y) * v.W + x] = value;
}

// A 3 x 3 tube through the whole volume along `axis`, centred in the other two.
F3DTModel<unsigned char> StraightTube(int W, int H, int Z, int axis) {
  F3DTModel<unsigned char> v = Empty(W, H, Z);
  const int c[3] = {W / 2, H / 2, Z / 2};
  for (int z = 0; z < Z; ++z)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int p[3] = {x, y, z};
        bool inside = true;
        for (int a = 0; a < 3; ++a)
          inside = inside && (a == axis || std::abs(p[a] - c[a]) <= 1);
        if (inside) Set(v, x, y, z);
      }
  return v;
}

// The digital line (x, floor(x / s)) of slope 1:s in the xy plane, on every one of Z planes:
// each run of s planes across x costs s - 1 face steps and one edge step.
F3DTModel<unsigned char> SlopedRibbon(int s, int m, int Z) {
  F3DTModel<unsigned char> v = Empty(s * m + 1, m + 1, Z);
  for (int z = 0; z < Z; ++z)
    for (int x = 0; x <= s * m; ++x)
      Set(v, x, x / s, z);
  return v;
}

}  // namespace

std::vector<ValidationFixture> ValidationFixtures() {
  std::vector<ValidationFixture> fixtures;
  auto add = [&](std::string name, F3DTModel<unsigned char> volume, int axis, double chamfer,
                 double euclidean, bool pointsExact) {
    ValidationFixture f;
    f.name = std::move(name);
    f.volume = std::move(volume);
    f.axis = axis;
    f.chamferTortuosity = chamfer;
    f.euclideanTortuosity = euclidean;
    f.pointsExact = pointsExact;
    fixtures.push_back(std::move(f));
  };
  // A convex tube: every geodesic is the unobstructed one.
  add("straight channel along x", StraightTube(14, 11, 9, 0), 0, 1.0, 1.0, true);
  add("straight channel along y", StraightTube(9, 14, 11, 1), 1, 1.0, 1.0, true);
  add("straight channel along z", StraightTube(11, 9, 14, 2), 2, 1.0, 1.0, true);

  // (k, k, z) for k = 0 .. 12 on five planes: the outlet voxel (12, 12, z) is 12 edge steps from
  // the inlet voxel (0, 0, z).
  {
    F3DTModel<unsigned char> v = Empty(13, 13, 5);
    for (int z = 0; z < 5; ++z)
      for (int k = 0; k < 13; ++k)
        Set(v, k, k, z);
    add("45 degrees in the xy plane", std::move(v), 0, kSqrt2, kSqrt2, true);
  }
  // The same in the yz plane, (x, k, k) on five planes across x, tabled along z.
  {
    F3DTModel<unsigned char> v = Empty(5, 13, 13);
    for (int k = 0; k < 13; ++k)
      for (int x = 0; x < 5; ++x)
        Set(v, x, k, k);
    add("45 degrees in the yz plane", std::move(v), 2, kSqrt2, kSqrt2, true);
  }
  // (k, k, k): 12 vertex steps from corner to corner.
  {
    F3DTModel<unsigned char> v = Empty(13, 13, 13);
    for (int k = 0; k < 13; ++k)
      Set(v, k, k, k);
    add("body diagonal", std::move(v), 0, kSqrt3, kSqrt3, true);
  }
  // Slopes between the lattice directions: the chamfer path is exact for the staircase, the
  // ideal straight line is shorter (sqrt(1 + 1/s^2) per plane).
  add("slope 1:2 in the xy plane", SlopedRibbon(2, 8, 3), 0, (1.0 + kSqrt2) / 2.0, std::sqrt(1.25),
      true);
  add("slope 1:3 in the xy plane", SlopedRibbon(3, 6, 3), 0, (2.0 + kSqrt2) / 3.0,
      std::sqrt(1.0 + 1.0 / 9.0), true);

  // Serpentine in the xy plane, on three planes: (0,0) -> (2,0), up x = 2 to y = 6, (2,6) ->
  // (4,6), down x = 4, (4,0) -> (6,0), up x = 6, (6,6) -> (8,6).
  fixtures.push_back(Meander(3, 7, 3));

  // Mask mode: a cylinder core along z (radius 5 in a 15 x 15 section) that reaches neither x
  // face, holding a 3 x 3 channel along z; the rest of the core is solid.
  {
    F3DTModel<unsigned char> v = Empty(15, 15, 12);
    for (int z = 0; z < 12; ++z)
      for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
          const int dx = x - 7, dy = y - 7;
          if (dx * dx + dy * dy > 25) continue;
          Set(v, x, y, z, std::abs(dx) <= 1 && std::abs(dy) <= 1 ? 128 : 255);
        }
    add("straight channel along z in a cylinder core (mask)", std::move(v), 2, 1.0, 1.0, true);
  }
  return fixtures;
}

ValidationFixture Meander(int columns, int height, int planes) {
  const int W = 2 * columns + 3;
  F3DTModel<unsigned char> v = Empty(W, height, planes);
  for (int z = 0; z < planes; ++z) {
    for (int k = 0; k <= columns; ++k)
      for (int x = 2 * k; x <= 2 * k + 2; ++x)
        Set(v, x, k % 2 == 0 ? 0 : height - 1, z);
    for (int k = 1; k <= columns; ++k)
      for (int y = 0; y < height; ++y)
        Set(v, 2 * k, y, z);
  }
  // The parallel segments are two columns apart, so no path is shorter than the corridor's with
  // its corners cut.
  const double voxels = 2.0 * (columns + 1) + double(columns) * (height - 1);
  const double cut = voxels - 2.0 * columns * (2.0 - kSqrt2);
  const double planesCrossed = W - 1;
  return ValidationFixture{"serpentine, " + std::to_string(columns) + " turns",
                           std::move(v),
                           0,
                           cut / planesCrossed,
                           voxels / planesCrossed,
                           false};
}

void ConstrictedChannel(F3DTModel<unsigned char>& volume) {
  volume = Empty(21, 11, 11);
  for (int z = 0; z < 11; ++z)
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 21; ++x) {
        const int half = x >= 8 && x <= 12 ? 1 : 3;
        if (std::abs(y - 5) <= half && std::abs(z - 5) <= half) Set(volume, x, y, z);
      }
}

}  // namespace tort
