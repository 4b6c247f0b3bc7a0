// Reference table of the corner source and its check against the transforms of the corners.
#include "distance/reference_table.h"
#include "distance/chamfer.h"
namespace tort {
void CornerReferenceTable(int W, int H, int Z, F3DTModel<double>& table) {
  F3DTModel<unsigned char> seed(W, H, Z);
  for (std::size_t v = 0; v < seed.Size(); ++v)
    seed[v] = 0;
  seed[0] = 255;
  DistanceRaster(seed, table, 10, "Euclidean");
}
bool ReferenceTableExact(const F3DTModel<double>& table, int nbIt, int) {
  const int W = table.W, H = table.H, Z = table.Z;
  for (int c = 0; c < 8; ++c) {
    F3DTModel<unsigned char> seed(W, H, Z);
    for (std::size_t v = 0; v < seed.Size(); ++v)
      seed[v] = 0;
    const std::int64_t s =
        (c & 1 ? W - 1 : 0) +
        std::int64_t(W) * ((c & 2 ? H - 1 : 0) + std::int64_t(H) * (c & 4 ? Z - 1 : 0));
    seed[s] = 255;
    F3DTModel<double> map;
    if (DistanceRaster(seed, map, nbIt + 1, "Euclidean") > nbIt) return false;
    for (std::int64_t v = 0; v < std::int64_t(map.Size()); ++v)
      if (map[v] != ReferenceValue(table, s, v)) return false;
  }
  return true;
}
}  // namespace tort
