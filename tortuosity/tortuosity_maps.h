// The per-point step of a radius: geodesic and reference distance maps from one starting point,
// its rows of the two distance tables, its current map of tortuosities, and at radius 0 its
// contribution to the mean tortuosity map.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "containers/image.h"

namespace tort {

// Where the per-point step sends its progress lines (the console, or a buffer).
using LineSink = std::function<void(std::string_view)>;

// Every per-point transform runs with this budget and weight set.
inline constexpr int kPointTransformIterations = 10;
inline constexpr std::string_view kPointTransformChoice = "Euclidean";

// What the per-point step reads; none of it changes while a radius is measured, so the points of
// one radius can be computed in any order (each with its own PointVolumes and table rows).
struct PointStepState {
  const F3DTModel<unsigned char>& I;     // 255 = phase
  const F3DTModel<unsigned char>& mask;  // reference domain in mask mode
  bool maskMode = false;
  const FDTModel<int>& Index;  // starting points, linear indices
  int r = 0;
  int R = 0;
  // After radius 0: skip the reference transform and leave `euclRow` as it is, because the
  // caller keeps there the row of radius 0, which the reference map (independent of the radius)
  // would give again. The preview then takes its reference values from elsewhere.
  bool reuseReference = false;
  // Binary mode: every reference value comes from this table of the corner source, shared by all
  // points, and no reference transform runs. Null: per-point reference maps.
  const F3DTModel<double>* referenceTable = nullptr;
};

// Volumes of one point, kept from point to point (the transforms start from the point's voxel,
// so no seed volume is needed).
// The current map of tortuosities is never stored whole: the mean map and the preview slice
// compute its values from the two distance maps where they need them (8 bytes per voxel less).
struct PointVolumes {
  F3DTModel<double> geodesic_map;
  F3DTModel<double> reference_map;
};

void ReleasePointVolumes(PointVolumes& volumes);

enum class PointStatus { kIn, kOut };

// The geodesic map of starting voxel s in the phase state.I.
void GeodesicMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes);

// The reference map of starting voxel s: the unobstructed transform in binary mode, the
// geodesic transform in the mask volume in mask mode.
void ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes);

// Starting point i at radius state.r: writes row i of both tables into `geoRow` and `euclRow`
// (n entries each) and, for a point that is in, leaves its geodesic map in `volumes` and, without
// a reference table, its reference map unless state.reuseReference. Prints nothing and touches
// nothing but its arguments, so points run on several threads.
PointStatus ComputePoint(const PointStepState& state, int i, PointVolumes& volumes,
                         std::span<double> geoRow, std::span<double> euclRow);

// The progress lines of point i up to its current map, as the serial run prints them.
// `pointsOutBefore` is the number of points out among 0 .. i - 1.
void PointLines(const PointStepState& state, int i, PointStatus status, int pointsOutBefore,
                const LineSink& say);

// Current tortuosity of a voxel other than the starting one: geo / ref where the geodesic map
// reached it and the reference is not 0.0, otherwise 0.0. All tests are exact.
inline double CurrentTortuosity(double geo, double ref) {
  return geo != 0.0 && ref != 0.0 ? geo / ref : 0.0;
}

// Radius 0: every reached voxel (and s) is counted once and receives its current value, taken
// from the two distance maps of starting voxel s.
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map, std::int64_t s,
                       F3DTModel<double>& meanMap, F3DTModel<int>& visits);

// The same on the voxels [begin, end) only; the reference values come from the reference map,
// or, when `referenceTable` is not null, from the corner table at the offsets from s.
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map,
                       const F3DTModel<double>* referenceTable, std::int64_t s, std::int64_t begin,
                       std::int64_t end, F3DTModel<double>& meanMap, F3DTModel<int>& visits);

// One point's terms of the mean map on the voxels [begin, end), as another process sends them:
// bit v - begin of `counted` for every voxel the point counts in, and the values it adds there
// in voxel order.
struct MeanMapTerms {
  std::vector<std::uint64_t> counted;
  std::vector<double> values;
};

// The terms AccumulateMeanMap would add on [begin, end), the same values to the bit.
void CollectMeanMapTerms(const F3DTModel<double>& geodesic_map,
                         const F3DTModel<double>& reference_map,
                         const F3DTModel<double>* referenceTable, std::int64_t s,
                         std::int64_t begin, std::int64_t end, MeanMapTerms& terms);

// Adds terms collected on [begin, end) as AccumulateMeanMap adds them; false (nothing added)
// when the bits and values do not match the range.
bool AddMeanMapTerms(const MeanMapTerms& terms, std::int64_t begin, std::int64_t end,
                     F3DTModel<double>& meanMap, F3DTModel<int>& visits);

// End of radius 0: divides every non-zero value with a non-zero count by that count.
void FinaliseMeanMap(F3DTModel<double>& meanMap, const F3DTModel<int>& visits);

}  // namespace tort
