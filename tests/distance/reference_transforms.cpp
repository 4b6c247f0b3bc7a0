// Literal transforms: a bounds test per neighbour, a 14-entry candidate buffer with -1 for a
// neighbour outside the grid, and the selection starting from the voxel's own value (entry 13).
#include "tests/distance/reference_transforms.h"

#include <cmath>
#include <string>

#include "distance/chamfer.h"

namespace tort::reference {
namespace {

// How many coordinates differ between a voxel and its neighbour: one for a face, two for an edge,
// three for a vertex.
enum class Step { kFace, kEdge, kVertex };

struct Offset {
  int dx, dy, dz;
  Step step;
};

// The 13 of the 26 neighbours that a scan with x fastest, then y, then z visits before the voxel:
// nine in plane z - 1, three in row y - 1, and x - 1. A forward pass therefore reads values it has
// already updated, and negating the offsets gives the other 13 for the backward pass.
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

// The order matters: FindIntSet accepts a prefix of this table, so the first two sets are those of
// the unrestricted transforms, and RealTransform takes entry 0 and divides by its face weight.
constexpr IntWeights kIntSets[] = {{"294150", 29, 41, 50}, {"123", 1, 2, 3}, {"111", 1, 1, 1},
                                   {"122", 1, 2, 2},       {"345", 3, 4, 5}, {"357", 3, 5, 7},
                                   {"5711", 5, 7, 11},     {"579", 5, 7, 9}, {"7911", 7, 9, 11}};

// Looks only at the first `accepted` sets, which must not exceed the table's nine. Null means the
// name is unknown or lies beyond that prefix.
const IntWeights* FindIntSet(std::string_view choice, int accepted) {
  for (int s = 0; s < accepted; ++s) {
    if (kIntSets[s].name == choice) return &kIntSets[s];
  }
  return nullptr;
}

bool SameDimensions(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start) {
  return Start.Z == I.Z && Start.H == I.H && Start.W == I.W;
}

// One raster pass; `sign` +1 visits forward with the table's offsets, -1 backward with the
// mirrored ones. Returns whether a voxel was lowered.
template <typename T>
bool Pass(const unsigned char* I, F3DTModel<T>& Dist, const T* weight, int W, int H, int Z,
          int sign) {
  int dx[13], dy[13], dz[13], offset[13];
  for (int k = 0; k < 13; ++k) {
    dx[k] = sign * kHalfMask[k].dx;
    dy[k] = sign * kHalfMask[k].dy;
    dz[k] = sign * kHalfMask[k].dz;
    // The same step as an index difference: with W = 10 and H = 5, (-1, -1, -1) gives -1 + 10 *
    // (-1 + 5 * -1) = -61. It is only valid once the bounds test below has passed, since it would
    // otherwise wrap into another row or plane.
    offset[k] = dx[k] + W * (dy[k] + H * dz[k]);
  }
  T* const dist = Dist.Data;
  bool lowered = false;
  const int z0 = sign > 0 ? 0 : Z - 1, y0 = sign > 0 ? 0 : H - 1, x0 = sign > 0 ? 0 : W - 1;
  for (int z = z0; z >= 0 && z < Z; z += sign) {
    for (int y = y0; y >= 0 && y < H; y += sign) {
      for (int x = x0; x >= 0 && x < W; x += sign) {
        const int i = x + W * (y + H * z);
        // Voxels outside the domain keep their initial value, yet their neighbours still read it:
        // a start voxel there stays 0 and can seed the domain.
        if (I != nullptr && I[i] == 0) continue;
        T buffer[14];
        for (int k = 0; k < 13; ++k) {
          const int nx = x + dx[k], ny = y + dy[k], nz = z + dz[k];
          // A coordinate of -1 becomes a huge unsigned value, so one comparison per axis rejects
          // both ends.
          const bool in_grid = (unsigned(nx) < unsigned(W)) & (unsigned(ny) < unsigned(H)) &
                               (unsigned(nz) < unsigned(Z));
          if (in_grid) {
            buffer[k] = dist[i + offset[k]] + weight[k];
          } else {
            buffer[k] = T(-1);
          }
        }
        buffer[13] = dist[i];
        int selected = 13;
        for (int k = 0; k < 13; ++k) {
          // Without the -1 test an absent neighbour would win every minimum. The comparison is
          // strict, so a tie does not count as lowering and the iterations can come to an end.
          if (buffer[k] != T(-1) && buffer[k] < buffer[selected]) selected = k;
        }
        if (selected != 13) lowered = true;
        dist[i] = buffer[selected];
      }
    }
  }
  return lowered;
}

// Both transforms of both element types; `I` null means every voxel is updated.
template <typename T>
int Raster(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
           F3DTModel<T>& Dist, int nbIt, T face, T edge, T vertex, T marker) {
  const int W = Start.W, H = Start.H, Z = Start.Z;
  // An empty grid gives N = 0; the passes then visit nothing and the count is 1.
  const int N = W * H * Z;
  Resize(Dist, W, H, Z);
  T weight[13];
  for (int k = 0; k < 13; ++k) {
    // One weight table serves both passes, because a mirrored offset has the same kind of step.
    weight[k] = kHalfMask[k].step == Step::kFace   ? face
                : kHalfMask[k].step == Step::kEdge ? edge
                                                   : vertex;
  }
  // Sources start at 0 and everything else at the marker, which must exceed every reachable
  // distance and leave room for one weight to be added without overflow.
  for (int i = 0; i < N; ++i)
    Dist[i] = Start[i] != 0 ? T(0) : marker;
  const unsigned char* const domain = I != nullptr ? I->Data : nullptr;
  int count = 0;
  // An iteration is a forward and a backward pass, and one runs even if nbIt is 0 or less. The
  // count includes the last iteration that lowers nothing: for a row of three voxels started in
  // the middle, the forward pass reaches the right voxel, the backward pass the left one, and a
  // second iteration confirms it, giving 2 if nbIt allows.
  for (;;) {
    bool lowered = Pass(domain, Dist, weight, W, H, Z, +1);
    lowered |= Pass(domain, Dist, weight, W, H, Z, -1);
    ++count;
    if (!lowered || count >= nbIt) break;
  }
  for (int i = 0; i < N; ++i) {
    // Unreached voxels end at 0 like the sources, so the map alone does not tell them apart.
    if (Dist[i] == marker) Dist[i] = T(0);
  }
  return count;
}

int IntegerTransform(const F3DTModel<unsigned char>* I, const F3DTModel<unsigned char>& Start,
                     F3DTModel<int>& Dist, int nbIt, const IntWeights& set) {
  return Raster<int>(I, Start, Dist, nbIt, set.face, set.edge, set.vertex, kUnreachedInt);
}

// Any choice but "Euclidean" takes the integer route, so callers check it with RealChoice first.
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
    // Scales a face step back to 1: 29 gives 1.0, 41 about 1.414 and 50 about 1.724.
    Dist[i] = v == 0 || v == kUnreachedInt ? 0.0 : static_cast<double>(v) / 29.0;
  }
  return count;
}

bool RealChoice(std::string_view choice) {
  return choice == "Euclidean" || choice == "EuclideanApprox";
}

std::string ChoiceRefusal(std::string_view choice, const char* accepted) {
  return "ERROR: Choice " + std::string(choice) +
         " does not correspond to any weights (choice = " + accepted + ")";
}

}  // namespace

std::optional<std::string> DistanceRasterRefusal(std::string_view choice, bool real) {
  if (real) {
    if (RealChoice(choice)) return std::nullopt;
    return ChoiceRefusal(choice, "Euclidean, EuclideanApprox");
  }
  if (FindIntSet(choice, 2) != nullptr) return std::nullopt;
  return ChoiceRefusal(choice, "294150, 123");
}

// The choice is checked before the dimensions, so a call wrong in both reports the choice.
std::optional<std::string> GeodesicDistanceRasterRefusal(const F3DTModel<unsigned char>& I,
                                                         const F3DTModel<unsigned char>& Start,
                                                         std::string_view choice, bool real) {
  if (real && !RealChoice(choice)) return ChoiceRefusal(choice, "Euclidean, EuclideanApprox");
  if (!real && FindIntSet(choice, 9) == nullptr) {
    return ChoiceRefusal(choice, "294150, 123, 111, 579, 7911");
  }
  if (!SameDimensions(I, Start)) return "ERROR: Dimensions of images Start and I are not equal";
  return std::nullopt;
}

// Returns 0 for a refused choice and leaves Dist untouched; a transform that runs returns at least
// 1.
int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                   std::string_view choice) {
  const IntWeights* set = FindIntSet(choice, 2);
  if (set == nullptr) return 0;
  return IntegerTransform(nullptr, Start, Dist, nbIt, *set);
}

int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist, int nbIt,
                   std::string_view choice) {
  if (!RealChoice(choice)) return 0;
  return RealTransform(nullptr, Start, Dist, nbIt, choice);
}

// An unknown choice and unequal dimensions both return 0, with Dist untouched.
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<int>& Dist, int nbIt, std::string_view choice) {
  const IntWeights* set = FindIntSet(choice, 9);
  if (set == nullptr || !SameDimensions(I, Start)) return 0;
  return IntegerTransform(&I, Start, Dist, nbIt, *set);
}

// Unlike the integer overload, tells the refusals apart: 0 for the choice, -1 for the dimensions.
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<double>& Dist, int nbIt, std::string_view choice) {
  if (!RealChoice(choice)) return 0;
  if (!SameDimensions(I, Start)) return -1;
  return RealTransform(&I, Start, Dist, nbIt, choice);
}

}  // namespace tort::reference
