// The per-point step of a radius: geodesic and reference distance maps from one starting point,
// its rows of the two distance tables, its current map of tortuosities, and at radius 0 its
// contribution to the mean tortuosity map.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <latch>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/image.h"
#include "distance/iterations.h"
#include "distance/metric.h"

namespace tort {

struct FoldedReferenceTable;  // distance/reference_table.h
struct PhaseRuns;             // distance/phase_runs.h

// Every per-point transform runs with this weight set, and with kDistanceIterations unless the
// run sets another budget (PointStepState::iterations).
inline constexpr std::string_view kPointTransformChoice = "Euclidean";

// The budget of the per-point transforms for the parameter `Iterations`: 0 runs them until an
// iteration lowers nothing (kUntilConverged), any other value is the budget itself.
int PointTransformBudget(int iterations);

// A reference table still being made beside the first points: the points wait for it before
// their first reference value. `error` is written before `done` counts down.
struct TableBuild {
  std::latch done{1};
  std::exception_ptr error;
};

// Returns once the table is made (at once without a build), or throws what its build threw.
inline void AwaitTable(const TableBuild* build) {
  if (build == nullptr) return;
  build->done.wait();
  if (build->error) std::rethrow_exception(build->error);
}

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
  const FoldedReferenceTable* referenceTable = nullptr;
  // The budget of the geodesic and reference transforms (PointTransformBudget).
  int iterations = kDistanceIterations;
  // The steps of the geodesic and reference transforms, over the run's voxels.
  DistanceMetric metric{};
  // Threads of each transform of the point and of its additions to the mean map (the same maps
  // and sums for every count), and the voxels each of these threads takes at least.
  int transformThreads = 1;
  std::int64_t voxelsPerThread = std::int64_t(1) << 20;
  // The runs of I and of the reference domain (CompactDomains), when the radius has them: the
  // loop's workers then keep compact maps.
  const PhaseRuns* phaseRuns = nullptr;
  const PhaseRuns* referenceRuns = nullptr;
  // Not null while `referenceTable` may still be being made: read it only after AwaitTable.
  const TableBuild* tableBuild = nullptr;
};

// Volumes of one point, kept from point to point (the transforms start from the point's voxel,
// so no seed volume is needed).
// The current map of tortuosities is never stored whole: the mean map and the preview slice
// compute its values from the two distance maps where they need them (8 bytes per voxel less).
struct PointVolumes {
  F3DTModel<double> geodesic_map;
  F3DTModel<double> reference_map;
  // Of the maps the last ComputePoint ran, those whose budget ended while an iteration still
  // lowered a value.
  int unconvergedMaps = 0;
};

void ReleasePointVolumes(PointVolumes& volumes);

enum class PointStatus { kIn, kOut };

// The geodesic map of starting voxel s in the phase state.I; whether it converged within the
// budget.
bool GeodesicMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes);

// The reference map of starting voxel s: the unobstructed transform in binary mode, the
// geodesic transform in the mask volume in mask mode; whether it converged within the budget.
bool ReferenceMap(const PointStepState& state, std::int64_t s, PointVolumes& volumes);

// Starting point i at radius state.r: writes row i of both tables into `geoRow` and `euclRow`
// (n entries each) and, for a point that is in, leaves its geodesic map in `volumes` and, without
// a reference table, its reference map unless state.reuseReference, with the count of those two
// maps that did not converge in volumes.unconvergedMaps. Prints nothing and touches
// nothing but its arguments, so points run on several threads.
PointStatus ComputePoint(const PointStepState& state, int i, PointVolumes& volumes,
                         std::span<double> geoRow, std::span<double> euclRow);

// Current tortuosity of a voxel other than the starting one: geo / ref where the geodesic map
// reached it and the reference is not 0.0, otherwise 0.0. All tests are exact.
inline double CurrentTortuosity(double geo, double ref) {
  return geo != 0.0 && ref != 0.0 ? geo / ref : 0.0;
}

// Radius 0: every reached voxel (and s) is counted once and receives its current value, taken
// from the two distance maps of starting voxel s. The plain form over whole volumes, kept as the
// measure of the compact one below.
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map, std::int64_t s,
                       F3DTModel<double>& meanMap, F3DTModel<int>& visits);

// End of radius 0: divides every non-zero value with a non-zero count by that count.
void FinaliseMeanMap(F3DTModel<double>& meanMap, const F3DTModel<int>& visits);

// The phase voxels of radius 0, one bit per voxel in linear order (bit v % 64 of word v / 64).
// Only these voxels can be reached, so the mean map and the visit counts of radius 0 are kept
// for them alone, in the same order: the phase voxel with k set bits before it has element k.
struct PhaseBits {
  std::vector<std::uint64_t> words;
  std::vector<std::uint32_t> before;  // per word, the set bits of the words before it
  std::int64_t voxels = 0;
  std::int64_t count = 0;  // set bits, the length of the compact maps
};

// The non-zero voxels of `I`, in parts on up to `threads` threads (the same bits for any count).
void MakePhaseBits(const F3DTModel<unsigned char>& I, PhaseBits& phase, int threads = 1);

// The set bits below voxel v (the compact element of v when v is a phase voxel).
std::int64_t PhaseVoxelsBefore(const PhaseBits& phase, std::int64_t v);
// The phase voxels in [begin, end): the compact elements of that range.
std::int64_t PhaseVoxelsIn(const PhaseBits& phase, std::int64_t begin, std::int64_t end);

// The compact form of AccumulateMeanMap on the voxels [begin, end) only: `mean` and `visits`
// hold one element per phase voxel of `phase`, which s and every voxel the geodesic map reached
// are. The reference values come from the reference map or, when `referenceTable` is not null,
// from the corner table at the offsets from s. Instantiated for the counts of VisitCounts.
template <typename Count>
void AccumulateMeanMap(const F3DTModel<double>& geodesic_map,
                       const F3DTModel<double>& reference_map,
                       const FoldedReferenceTable* referenceTable, std::int64_t s,
                       std::int64_t begin, std::int64_t end, const PhaseBits& phase, double* mean,
                       Count* visits);

// One point's terms of the mean map on the voxels [begin, end), as another process sends them:
// bit k of `counted` for the k-th phase voxel of the range when the point counts in there, and
// the values it adds, in voxel order.
struct MeanMapTerms {
  std::vector<std::uint64_t> counted;
  std::vector<double> values;
};

// The terms AccumulateMeanMap would add on [begin, end), the same values to the bit.
void CollectMeanMapTerms(const F3DTModel<double>& geodesic_map,
                         const F3DTModel<double>& reference_map,
                         const FoldedReferenceTable* referenceTable, std::int64_t s,
                         std::int64_t begin, std::int64_t end, const PhaseBits& phase,
                         MeanMapTerms& terms);

// Adds terms collected on [begin, end) as AccumulateMeanMap adds them; false (nothing added)
// when the bits and values do not match the range.
template <typename Count>
bool AddMeanMapTerms(const MeanMapTerms& terms, const PhaseBits& phase, std::int64_t begin,
                     std::int64_t end, double* mean, Count* visits);

// The visit counts of the phase voxels in the narrowest width that holds n, the most a voxel
// can be counted: one byte up to 255 points, two up to 65535, four beyond.
using VisitCounts =
    std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>>;
int VisitCountBytes(int n);
VisitCounts MakeVisitCounts(std::int64_t phaseVoxels, int n);

// FinaliseMeanMap on the compact form, in parts on up to `threads` threads.
template <typename Count>
void FinaliseMeanMap(std::span<double> mean, std::span<const Count> visits, int threads = 1);

// The compact mean map spread over the W x H x Z box: its values at the phase voxels, 0.0
// elsewhere. In parts on up to `threads` threads, each writing (and first touching) its own
// planes of the box.
void ExpandMeanMap(const PhaseBits& phase, std::span<const double> mean, int W, int H, int Z,
                   F3DTModel<double>& meanMap, int threads = 1);

// Voxels [begin, end) of that spread, in linear index order, to out[0 .. end - begin): a writer
// takes the box a block at a time and never holds all of it.
void SpreadMeanMap(const PhaseBits& phase, std::span<const double> mean, std::int64_t begin,
                   std::int64_t end, double* out);

// The mean map of radius 0 as the loop keeps it: a value per phase voxel of the W x H x Z box.
struct CompactMeanMap {
  int W = 1, H = 1, Z = 1;
  PhaseBits phase;
  FDTModel<double> values;  // phase.count of them (one when there are none)

  std::span<const double> Values() const {
    return {values.Data, static_cast<std::size_t>(phase.count)};
  }
  std::int64_t Voxels() const { return std::int64_t(W) * H * Z; }
};

}  // namespace tort
