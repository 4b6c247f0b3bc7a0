// The per-point step on compact maps: the geodesic map (and in mask mode the reference map) of a
// point stored on the voxels of its domain alone, through the domain's runs, and what the loop
// reads from them: the rows of the two tables, the values on the preview plane, and the point's
// terms of the mean map of radius 0. Each gives what the dense form gives, bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "containers/image.h"
#include "distance/phase_runs.h"
#include "tortuosity/preview_slice.h"
#include "tortuosity/tortuosity_maps.h"

namespace tort {

// The domains of the compact maps: the runs of state.I and, in mask mode, of state.mask, which
// holds the phase (mask mode maps every non-zero voxel to the mask, and the phase among them).
// Built once per radius (the phase) or per run (the mask), shared by every worker. In binary
// mode without the reference table, `mask` may be the runs of the whole box (WholeBoxRuns), through
// which the readers take the unobstructed map, which has a value at every voxel.
struct CompactDomains {
  const PhaseRuns& phase;
  const PhaseRuns* mask = nullptr;  // mask mode, or the whole box for the readers
};

// A worker's maps, kept from point to point: one value per voxel of the phase, and in mask mode
// one per voxel of the mask; in binary mode without the table the unobstructed map, over the box.
struct CompactPointMaps {
  FDTModel<double> geodesic_map;
  FDTModel<double> reference_map;
  F3DTModel<double> unobstructed;
  int unconvergedMaps = 0;  // as PointVolumes holds it
};

void ReleaseCompactPointMaps(CompactPointMaps& maps);

// One run per row over a W x H x Z box: a map in the box's own order is a compact map on them.
void WholeBoxRuns(int W, int H, int Z, PhaseRuns& runs);

// The values the readers take as the reference map of `maps`: the mask's compact map in mask
// mode, the unobstructed map (on WholeBoxRuns) in binary mode.
inline const double* ReferenceValues(const PointStepState& state, const CompactPointMaps& maps) {
  return state.maskMode ? maps.reference_map.Data : maps.unobstructed.Data;
}

// GeodesicMap and ReferenceMap of starting voxel s on compact maps.
bool GeodesicMap(const PointStepState& state, const CompactDomains& domains, std::int64_t s,
                 CompactPointMaps& maps);
bool ReferenceMap(const PointStepState& state, const CompactDomains& domains, std::int64_t s,
                  CompactPointMaps& maps);

// ComputePoint with compact maps: the same rows, and the same maps at the voxels they hold.
PointStatus ComputePoint(const PointStepState& state, const CompactDomains& domains, int i,
                         CompactPointMaps& maps, std::span<double> geoRow,
                         std::span<double> euclRow);

// SliceValues of the compact map `values` on the voxels of `runs`: 0.0 off them, as the dense map
// holds it.
void SliceValues(const PhaseRuns& runs, const double* values, SlicePlane plane,
                 std::vector<double>& out);

// The compact AccumulateMeanMap on the voxels [begin, end): `phase` is the runs of the phase of
// radius 0, whose elements are those of `mean` and `visits` (and of PhaseBits). The reference
// values come from the corner table when `referenceTable` is not null, otherwise from the
// compact reference map `reference` on the voxels of `mask`.
template <typename Count>
void AccumulateMeanMap(const PhaseRuns& phase, const double* geodesic, const PhaseRuns* mask,
                       const double* reference, const FoldedReferenceTable* referenceTable,
                       std::int64_t s, std::int64_t begin, std::int64_t end, double* mean,
                       Count* visits);

// The compact CollectMeanMapTerms: the terms AccumulateMeanMap above would add on [begin, end),
// as another process sends them, the same bits and values as from the dense maps.
void CollectMeanMapTerms(const PhaseRuns& phase, const double* geodesic, const PhaseRuns* mask,
                         const double* reference, const FoldedReferenceTable* referenceTable,
                         std::int64_t s, std::int64_t begin, std::int64_t end, MeanMapTerms& terms);

}  // namespace tort
