// Literal transforms: a bounds test per neighbour, a 14-entry candidate buffer with -1 for a
// neighbour outside the grid, and the selection starting from the voxel's own value (entry 13).
#include "tests/distance/reference_transforms.h"

#include <cmath>
#include <string>

#include "distance/chamfer.h"
#include "output/console.h"
#include "output/text_format.h"

namespace tort::reference {
namespace {

enum class Step { kFace, kEdge, kVertex };

struct Offset {
  int dx, dy, dz;
  Step step;
};

constexpr Offset kHalfMask[13] = {
    {0, 0, -1, Step::kFace},   {-1, 0, -1, Step::kEdge},   {-1, -1, -1, Step::kVertex},
    {0, -1, -1, Step::kEdge},  {1, -1, -1, Step::kVertex}, {1, 0, -1, Step::kEdge},
    {1, 1, -1, Step::kVertex}, {0, 1, -1, Step::kEdge},    {-1, 1, -1, Step::kVertex},
    {-1, 0, 0, Step::kFace},   {-1, -1, 0, Step::kEdge},   {0, -1, 0, Step::kFace},
    {1, -1, 0, Step::kEdge}};

struct IntWeights {
  std::string_view name;
  int face, edge, vertex;
};

constexpr IntWeights kIntSets[] = {{"294150", 29, 41, 50}, {"123", 1, 2, 3}, {"111", 1, 1, 1},
                                   {"122", 1, 2, 2},       {"345", 3, 4, 5}, {"357", 3, 5, 7},
                                   {"5711", 5, 7, 11},     {"579", 5, 7, 9}, {"7911", 7, 9, 11}};

const IntWeights* FindIntSet(std::string_view choice, int accepted) {
  for (int s = 0; s < accepted; ++s) {
    if (kIntSets[s].name == choice) return &kIntSets[s];
  }
  return nullptr;
}

void Reject(std::string_view pattern, std::string_view choice) {
  ConsoleLine(Substitute(pattern, {choice}));
}

bool SameDimensions(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start) {
  if (Start.Z != I.Z || Start.H != I.H || Start.W != I.W) {
    ConsoleLine("ERROR: Dimensions of images Start and I are not equal");
    return false;
  }
  return true;
}

// Both transforms of both element types; `I` null means every voxel is updated.
template <typename T>
int Raster(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
           F3DTModel<T>& Dist, int nbIt, T face, T edge, T vertex, T marker) {
  const int W = Start.W, H = Start.H, Z = Start.Z;
  const int N = W * H * Z;
  Resize(Dist, W, H, Z);
  T weight[13];
  for (int k = 0; k < 13; ++k) {
    weight[k] = kHalfMask[k].step == Step::kFace   ? face
                : kHalfMask[k].step == Step::kEdge ? edge
                                                   : vertex;
  }
  for (int i = 0; i < N; ++i)
    Dist[i] = Start[i] != 0 ? T(0) : marker;

  auto visit = [&](int x, int y, int z, int sign, bool& lowered) {
    const int i = x + W * (y + H * z);
    if (I != nullptr && (*I)[i] == 0) return;
    T buffer[14];
    for (int k = 0; k < 13; ++k) {
      const int nx = x + sign * kHalfMask[k].dx;
      const int ny = y + sign * kHalfMask[k].dy;
      const int nz = z + sign * kHalfMask[k].dz;
      if (nx >= 0 && nx < W && ny >= 0 && ny < H && nz >= 0 && nz < Z) {
        buffer[k] = Dist[nx + W * (ny + H * nz)] + weight[k];
      } else {
        buffer[k] = T(-1);
      }
    }
    buffer[13] = Dist[i];
    int selected = 13;
    for (int k = 0; k < 13; ++k) {
      if (buffer[k] != T(-1) && buffer[k] < buffer[selected]) selected = k;
    }
    if (selected != 13) lowered = true;
    Dist[i] = buffer[selected];
  };

  int count = 0;
  for (;;) {
    bool lowered = false;
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          visit(x, y, z, +1, lowered);
    for (int z = Z - 1; z >= 0; --z)
      for (int y = H - 1; y >= 0; --y)
        for (int x = W - 1; x >= 0; --x)
          visit(x, y, z, -1, lowered);
    ++count;
    if (!lowered || count >= nbIt) break;
  }
  for (int i = 0; i < N; ++i) {
    if (Dist[i] == marker) Dist[i] = T(0);
  }
  return count;
}

int IntegerTransform(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                     F3DTModel<int>& Dist, int nbIt, const IntWeights& set) {
  return Raster<int>(I, Start, Dist, nbIt, set.face, set.edge, set.vertex, kUnreachedInt);
}

int RealTransform(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                  F3DTModel<double>& Dist, int nbIt, std::string_view choice) {
  if (choice == "Euclidean") {
    return Raster<double>(I, Start, Dist, nbIt, 1.0, std::sqrt(2.0), std::sqrt(3.0),
                          kUnreachedReal);
  }
  Resize(Dist, Start.W, Start.H, Start.Z);
  F3DTModel<int> integer;
  const int count = IntegerTransform(I, Start, integer, nbIt, kIntSets[0]);
  const int N = Start.W * Start.H * Start.Z;
  for (int i = 0; i < N; ++i) {
    const int v = integer[i];
    Dist[i] = v == 0 || v == kUnreachedInt ? 0.0 : static_cast<double>(v) / 29.0;
  }
  return count;
}

bool RealChoice(std::string_view choice) {
  if (choice == "Euclidean" || choice == "EuclideanApprox") return true;
  Reject(
      "ERROR: Choice {0} does not correspond to any weights (choice = Euclidean, EuclideanApprox)",
      choice);
  return false;
}

}  // namespace

int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                   std::string_view choice) {
  const IntWeights* set = FindIntSet(choice, 2);
  if (set == nullptr) {
    Reject("ERROR: Choice {0} does not correspond to any weights (choice = 294150, 123)", choice);
    return 0;
  }
  return IntegerTransform(nullptr, Start, Dist, nbIt, *set);
}

int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist, int nbIt,
                   std::string_view choice) {
  if (!RealChoice(choice)) return 0;
  return RealTransform(nullptr, Start, Dist, nbIt, choice);
}

int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<int>& Dist, int nbIt, std::string_view choice) {
  const IntWeights* set = FindIntSet(choice, 9);
  if (set == nullptr) {
    Reject(
        "ERROR: Choice {0} does not correspond to any weights (choice = 294150, 123, 111, 579, "
        "7911)",
        choice);
    return 0;
  }
  if (!SameDimensions(I, Start)) return 0;
  return IntegerTransform(&I, Start, Dist, nbIt, *set);
}

int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<double>& Dist, int nbIt, std::string_view choice) {
  if (!RealChoice(choice)) return 0;
  if (!SameDimensions(I, Start)) return -1;
  return RealTransform(&I, Start, Dist, nbIt, choice);
}

}  // namespace tort::reference
