// Plain distance transforms written voxel by voxel, neighbour by neighbour: the oracle that the
// fast transforms of distance/ must match bit for bit, and their baseline in the benchmarks.
#pragma once

#include <string_view>

#include "containers/image.h"

namespace tort::reference {

int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                   std::string_view choice);
int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist, int nbIt,
                   std::string_view choice);

int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<int>& Dist, int nbIt, std::string_view choice);
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<double>& Dist, int nbIt, std::string_view choice);

}  // namespace tort::reference
