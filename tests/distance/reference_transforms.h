// Plain distance transforms written voxel by voxel, neighbour by neighbour: the oracle that the
// fast transforms of distance/ must match bit for bit, and their baseline in the benchmarks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "containers/image.h"

namespace tort::reference {

// The refusal lines of the transforms below, none when they accept the arguments; `real` for
// the transforms to doubles.
std::optional<std::string> DistanceRasterRefusal(std::string_view choice, bool real);
std::optional<std::string> GeodesicDistanceRasterRefusal(const F3DTModel<unsigned char>& I,
                                                         const F3DTModel<unsigned char>& Start,
                                                         std::string_view choice, bool real);

int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<int>& Dist, int nbIt,
                   std::string_view choice);
int DistanceRaster(const F3DTModel<unsigned char>& Start, F3DTModel<double>& Dist, int nbIt,
                   std::string_view choice);

int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<int>& Dist, int nbIt, std::string_view choice);
int GeodesicDistanceRaster(const F3DTModel<unsigned char>& I, const F3DTModel<unsigned char>& Start,
                           F3DTModel<double>& Dist, int nbIt, std::string_view choice);

}  // namespace tort::reference
