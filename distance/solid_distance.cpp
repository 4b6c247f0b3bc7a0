// The separable exact distance transform with spacing: one pass per axis, each the lower envelope
// of the parabolas g(p) + w (q - p)^2 of a line.
#include "distance/solid_distance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "containers/parallel_parts.h"

namespace tort {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The largest whole distance kept: the widest erosion distances hold 0 .. 65535.
constexpr std::int64_t kLargestWhole = 65535;

// Lines taken together along y and z, so that each plane is read in runs of this many values.
constexpr int kLanes = 64;

// The envelope of one line, kept from line to line.
struct LineScratch {
  std::vector<int> apex;          // the parabolas of the envelope, by their apex
  std::vector<double> boundary;   // where each starts to be the lowest
  std::vector<double> apexValue;  // g at each apex
  std::vector<double> lanes;      // kLanes lines of values, one after the other
};

// f(q) = min over p of g(p) + w (q - p)^2 for the n values of `g` (in place); +infinity where g is
// +infinity takes no part, and a line without any finite value stays as it is. The value of q
// is read from the envelope's parabola that is lowest at q when computed as the sum above, so
// it is one of the sums, whatever the rounding of the boundaries.
void LowerEnvelope(double* g, int n, double w, LineScratch& s) {
  s.apex.resize(std::size_t(n));
  s.boundary.resize(std::size_t(n) + 1);
  int k = -1;
  for (int q = 0; q < n; ++q) {
    if (g[q] == kInfinity) continue;
    if (k < 0) {
      k = 0;
      s.apex[0] = q;
      s.boundary[0] = -kInfinity;
      continue;
    }
    const double hq = g[q] + w * double(q) * double(q);
    double start = 0.0;
    // The first boundary is -infinity, so the first parabola is never removed.
    for (;;) {
      const int p = s.apex[std::size_t(k)];
      start = (hq - (g[p] + w * double(p) * double(p))) / (2.0 * w * double(q - p));
      if (start > s.boundary[std::size_t(k)]) break;
      --k;
    }
    ++k;
    s.apex[std::size_t(k)] = q;
    s.boundary[std::size_t(k)] = start;
  }
  if (k < 0) return;
  // The apexes' own values, read after `g` is overwritten.
  s.apexValue.resize(std::size_t(k) + 1);
  for (int j = 0; j <= k; ++j)
    s.apexValue[std::size_t(j)] = g[s.apex[std::size_t(j)]];
  auto value = [&](int j, int q) {
    const std::int64_t d = q - s.apex[std::size_t(j)];
    return s.apexValue[std::size_t(j)] + double(d * d) * w;
  };
  int j = 0;
  for (int q = 0; q < n; ++q) {
    while (j < k && value(j + 1, q) <= value(j, q))
      ++j;
    g[q] = value(j, q);
  }
}

// Along x the sources are the solid voxels themselves (g is 0 or +infinity), so the envelope's
// value is the square of the offset to the nearest solid voxel of the row times w: two sweeps
// find it, and the product is the envelope's own sum (0 + d^2 w).
void NearestAlongRow(const unsigned char* solid, double* row, int n, double w) {
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max() / 4;
  std::int64_t last = -kNone;
  for (int q = 0; q < n; ++q) {
    if (solid[q] != 0) last = q;
    // The offset to the nearest solid voxel before it, for now.
    row[q] = double(q - last);
  }
  last = kNone;
  for (int q = n - 1; q >= 0; --q) {
    if (solid[q] != 0) last = q;
    const std::int64_t d = std::min<std::int64_t>(std::int64_t(row[q]), last - q);
    row[q] = d >= kNone / 2 ? kInfinity : double(d * d) * w;
  }
}

// The transform along lines of n values `stride` apart, `lanes` (at most kLanes) of them side by
// side from `first`: gathered so that each is contiguous, transformed, put back.
void AlongLines(double* first, int n, std::int64_t stride, int lanes, double w, LineScratch& s) {
  s.lanes.resize(std::size_t(n) * kLanes);
  for (int q = 0; q < n; ++q) {
    const double* from = first + q * stride;
    for (int l = 0; l < lanes; ++l)
      s.lanes[std::size_t(l) * std::size_t(n) + std::size_t(q)] = from[l];
  }
  for (int l = 0; l < lanes; ++l)
    LowerEnvelope(s.lanes.data() + std::size_t(l) * std::size_t(n), n, w, s);
  for (int q = 0; q < n; ++q) {
    double* to = first + q * stride;
    for (int l = 0; l < lanes; ++l)
      to[l] = s.lanes[std::size_t(l) * std::size_t(n) + std::size_t(q)];
  }
}

}  // namespace

EdgeSquares EdgeSquaresOf(const VoxelSize& size) {
  const double s = size.Smallest();
  const double x = size.x / s, y = size.y / s, z = size.z / s;
  return EdgeSquares{x * x, y * y, z * z};
}

void SquaredSolidDistances(const F3DTModel<unsigned char>& solid, const VoxelSize& size,
                           F3DTModel<double>& out, int threads, std::int64_t grain) {
  const int W = solid.W, H = solid.H, Z = solid.Z;
  const std::int64_t WH = std::int64_t(W) * H;
  const EdgeSquares e = EdgeSquaresOf(size);
  Resize(out, W, H, Z);
  double* data = out.Data;
  // Along x and then y, plane by plane: each plane is its own.
  const std::int64_t planeGrain = std::max<std::int64_t>(1, grain / std::max<std::int64_t>(WH, 1));
  ForEachPart(Z, threads, planeGrain, [&](std::int64_t z0, std::int64_t z1, int) {
    LineScratch s;
    for (std::int64_t z = z0; z < z1; ++z) {
      double* plane = data + z * WH;
      for (int y = 0; y < H; ++y) {
        const unsigned char* from = solid.Data + z * WH + std::int64_t(y) * W;
        double* row = plane + std::int64_t(y) * W;
        NearestAlongRow(from, row, W, e.x);
      }
      for (int x = 0; x < W; x += kLanes)
        AlongLines(plane + x, H, W, std::min(kLanes, W - x), e.y, s);
    }
  });
  // Along z, by rows of columns.
  const std::int64_t rowGrain =
      std::max<std::int64_t>(1, grain / std::max<std::int64_t>(std::int64_t(W) * Z, 1));
  ForEachPart(H, threads, rowGrain, [&](std::int64_t y0, std::int64_t y1, int) {
    LineScratch s;
    for (std::int64_t y = y0; y < y1; ++y)
      for (int x = 0; x < W; x += kLanes)
        AlongLines(data + y * W + x, Z, WH, std::min(kLanes, W - x), e.z, s);
  });
}

int WholeDistanceBelow(double squared) {
  if (!(squared < kInfinity)) return 0;
  const double root = std::sqrt(squared);
  if (root >= double(kLargestWhole)) return int(kLargestWhole);
  std::int64_t k = std::int64_t(root);
  while (k > 0 && double(k * k) > squared)
    --k;
  while (double((k + 1) * (k + 1)) <= squared)
    ++k;
  return int(std::min(k, kLargestWhole));
}

int WholeDistanceAbove(double squared) {
  if (!(squared < kInfinity)) return 0;
  const double root = std::sqrt(squared);
  if (root >= double(kLargestWhole - 1)) return int(kLargestWhole - 1);
  std::int64_t k = std::int64_t(std::ceil(root));
  while (double(k * k) < squared)
    ++k;
  while (k > 0 && double((k - 1) * (k - 1)) >= squared)
    --k;
  return int(std::min(k, kLargestWhole - 1));
}

}  // namespace tort
