// The reference map of binary mode from one table of the corner source (first version; the
// corners are checked one after the other).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <span>
#include "containers/image.h"
namespace tort {
void CornerReferenceTable(int W, int H, int Z, F3DTModel<double>& table);
bool ReferenceTableExact(const F3DTModel<double>& table, int nbIt, int threads);
inline double ReferenceValue(const F3DTModel<double>& table, std::int64_t s, std::int64_t v) {
  const std::int64_t W = table.W, H = table.H;
  const std::int64_t dx = std::abs(s % W - v % W);
  const std::int64_t dy = std::abs((s / W) % H - (v / W) % H);
  const std::int64_t dz = std::abs(s / (W * H) - v / (W * H));
  return table.Data[dx + W * (dy + H * dz)];
}
inline void ReferenceRow(const F3DTModel<double>& table, const FDTModel<int>& Index, int i,
                         std::span<double> row) {
  for (int j = 0; j < Index.GetW(); ++j)
    row[j] = j == i ? 0.0 : ReferenceValue(table, Index[i], Index[j]);
}
}  // namespace tort
