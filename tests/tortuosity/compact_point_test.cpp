// The per-point step and its readers on compact maps against the dense forms as their oracles:
// the same table rows, preview values and mean-map terms, bit for bit, in binary mode (with and
// without the reference table) and in mask mode.
#include "tortuosity/compact_point.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "distance/chamfer.h"
#include "distance/compact_map.h"
#include "distance/geodesic.h"
#include "distance/reference_table.h"
#include "test_support.h"

namespace tort {
namespace {

using testing::Bits;
using testing::Volume;

// Runs each operation twice, on dense volumes and on compact maps that store values for the voxels
// of a domain only, and requires equal results. RandomScene makes the input for a shape; the tests
// turn its volumes into PhaseRuns, feed both forms the same starts and settings, and compare the
// outputs directly or after ExpandCompactMap has spread the compact values over the full box. Each
// test draws from a single running generator across all of kShapes, so adding or removing a draw
// or a shape changes every later scene.
struct Scene {
  std::string label;
  F3DTModel<unsigned char> I;     // 255 = phase
  F3DTModel<unsigned char> mask;  // the phase and more: the reference domain of mask mode
  FDTModel<int> Index;            // starting points, most in the phase
};

Scene RandomScene(std::mt19937& rng, std::array<int, 3> shape) {
  const auto [W, H, Z] = shape;
  const std::int64_t N = std::int64_t(W) * H * Z;
  Scene s{"", Volume<unsigned char>(W, H, Z, 0), Volume<unsigned char>(W, H, Z, 0),
          FDTModel<int>(6)};
  // Between 5 and 95 percent, so phases range from scattered voxels to nearly full boxes.
  const unsigned porosity = 5 + rng() % 91;
  for (std::int64_t v = 0; v < N; ++v) {
    s.I[v] = rng() % 100 < porosity ? 255 : 0;
    // Phase voxels are in the mask without a draw, and about two thirds of the others join them.
    // The mask therefore contains the phase, so a start in the phase is valid for both domains.
    s.mask[v] = s.I[v] != 0 || rng() % 3 != 0 ? 255 : 0;
  }
  std::vector<int> phase;
  for (std::int64_t v = 0; v < N; ++v)
    if (s.I[v] != 0) phase.push_back(static_cast<int>(v));
  for (int j = 0; j < 6; ++j) {
    // About one start in five is placed anywhere in the box, possibly outside the phase, to reach
    // the kOut status. With an empty phase every start is placed that way, which also avoids a
    // modulo by zero.
    const bool in = !phase.empty() && rng() % 5 != 0;
    s.Index[j] = in ? phase[rng() % phase.size()] : static_cast<int>(rng() % N);
  }
  s.label = std::to_string(W) + "x" + std::to_string(H) + "x" + std::to_string(Z) + " porosity " +
            std::to_string(porosity);
  return s;
}

// From a single voxel through lines and planes to full boxes, so extents of 1 occur along each
// axis.
const std::vector<std::array<int, 3>> kShapes = {{1, 1, 1},  {9, 1, 1},   {1, 7, 5},  {12, 9, 1},
                                                 {33, 4, 3}, {11, 13, 9}, {7, 6, 18}, {70, 3, 4}};

// Selects where reference distances come from. kTable passes the folded table, kReferenceTransform
// passes neither table nor mask, and kMask switches the state to the mask and hands its runs to
// the compact step.
enum class Mode { kTable, kReferenceTransform, kMask };

TEST(PointStepOnCompactMaps, GivesTheRowsAndMapsOfTheDenseStep) {
  std::mt19937 rng(51);
  for (const std::array<int, 3>& shape : kShapes) {
    const Scene sc = RandomScene(rng, shape);
    PhaseRuns phase, mask;
    MakePhaseRuns(sc.I, phase);
    MakePhaseRuns(sc.mask, mask);
    FoldedReferenceTable table;
    ASSERT_TRUE(FoldedCornerReferenceTable(sc.I.W, sc.I.H, sc.I.Z, table));
    for (Mode mode : {Mode::kTable, Mode::kReferenceTransform, Mode::kMask}) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE(sc.label + " mode " + std::to_string(int(mode)) + ", " +
                     std::to_string(threads) + " threads");
        PointStepState state{sc.I, sc.mask, mode == Mode::kMask, sc.Index};
        state.referenceTable = mode == Mode::kTable ? &table : nullptr;
        state.transformThreads = threads;
        // Drawn once per state, so the dense and compact steps run under the same iteration limit.
        state.iterations = rng() % 2 == 0 ? 10 : kUntilConverged;
        // Both are reused for all points of the scene, so values left over from one point must not
        // leak into the next.
        PointVolumes dense;
        CompactPointMaps compact;
        const CompactDomains domains{phase, mode == Mode::kMask ? &mask : nullptr};
        for (int i = 0; i < sc.Index.GetW(); ++i) {
          // The two forms start from different fillers, -1 and -2, so an entry that neither of
          // them writes shows up as a mismatch. This holds for kOut points too, as the rows are
          // compared before they are skipped.
          std::vector<double> geo(6, -1.0), eucl(6, -1.0), geoCompact(6, -2.0),
              euclCompact(6, -2.0);
          const PointStatus status = ComputePoint(state, i, dense, geo, eucl);
          ASSERT_EQ(ComputePoint(state, domains, i, compact, geoCompact, euclCompact), status);
          EXPECT_EQ(Bits(geoCompact.data(), 6), Bits(geo.data(), 6)) << "point " << i;
          EXPECT_EQ(Bits(euclCompact.data(), 6), Bits(eucl.data(), 6)) << "point " << i;
          if (status == PointStatus::kOut) continue;
          F3DTModel<double> expanded;
          ExpandCompactMap(phase, compact.geodesic_map.Data, expanded);
          EXPECT_EQ(Bits(expanded.Data, expanded.Size()),
                    Bits(dense.geodesic_map.Data, dense.geodesic_map.Size()));
          // The reference map covers the mask, which has more voxels than the phase, so it must be
          // expanded with the mask's runs.
          if (mode == Mode::kMask) {
            ExpandCompactMap(mask, compact.reference_map.Data, expanded);
            EXPECT_EQ(Bits(expanded.Data, expanded.Size()),
                      Bits(dense.reference_map.Data, dense.reference_map.Size()));
          }
        }
      }
    }
  }
}

TEST(SliceOfCompactMap, GivesTheDenseValuesOnEveryPlane) {
  std::mt19937 rng(52);
  for (const std::array<int, 3>& shape : kShapes) {
    const Scene sc = RandomScene(rng, shape);
    PhaseRuns phase;
    MakePhaseRuns(sc.I, phase);
    // A map whose value at each phase voxel differs from every other's.
    std::vector<double> values(static_cast<std::size_t>(phase.Voxels()));
    // Rank 0 gives 1.0 and rank 7 gives 2.0, so a value read at the wrong rank is visible in the
    // slice.
    for (std::size_t k = 0; k < values.size(); ++k)
      values[k] = 1.0 + double(k) / 7.0;
    F3DTModel<double> dense;
    ExpandCompactMap(phase, values.data(), dense);
    // Indexed by axis: 0 is z, 1 is y, 2 is x. Axis -1 is also tested below and has no entry here,
    // hence the guard before the lookup.
    const int extent[3] = {sc.I.Z, sc.I.H, sc.I.W};
    for (int axis : {-1, 0, 1, 2}) {
      // 1000 exceeds every extent in kShapes, and 1 already does on axes of extent 1, so
      // ResolvePlane has to bring the position inside.
      for (int P : {0, 1, 1000}) {
        const SlicePlane plane = ResolvePlane(sc.I, P, axis);
        SCOPED_TRACE(sc.label + " axis " + std::to_string(axis) + " P " + std::to_string(plane.P));
        // The stale 3.0 in got must be replaced; if values were appended after it, the comparison
        // would fail.
        std::vector<double> want, got{3.0};
        SliceValues(dense, plane, want);
        SliceValues(phase, values.data(), plane, got);
        EXPECT_EQ(got, want);
        if (axis >= 0) {
          EXPECT_LT(plane.P, extent[axis]);
        }
      }
    }
  }
}

// Several points added into one mean map, each over a few ranges that split the box at random
// voxels (as the loop's ranges do), and the terms of each range as another process sends them,
// against the dense maps' additions and terms.
template <typename Count>
void ExpectSameMeanMap(bool fromTable) {
  std::mt19937 rng(fromTable ? 53 : 54);
  for (const std::array<int, 3>& shape : kShapes) {
    const Scene sc = RandomScene(rng, shape);
    SCOPED_TRACE(sc.label + (fromTable ? " table" : " mask"));
    PhaseRuns phase, mask;
    MakePhaseRuns(sc.I, phase);
    MakePhaseRuns(sc.mask, mask);
    PhaseBits bits;
    MakePhaseBits(sc.I, bits);
    // The dense form numbers phase voxels through the bits and the compact form through the runs.
    // Both accumulate into arrays of this length that are compared entry by entry, so the counts
    // must agree.
    ASSERT_EQ(bits.count, phase.Voxels());
    FoldedReferenceTable table;
    ASSERT_TRUE(FoldedCornerReferenceTable(sc.I.W, sc.I.H, sc.I.Z, table));
    const std::size_t P = static_cast<std::size_t>(bits.count);
    std::vector<double> mean(P, 0.0), meanCompact(P, 0.0);
    std::vector<Count> visits(P, 0), visitsCompact(P, 0);
    const std::int64_t N = static_cast<std::int64_t>(sc.I.Size());
    for (int i = 0; i < sc.Index.GetW(); ++i) {
      const std::int64_t s = sc.Index[i];
      if (sc.I[s] == 0) continue;
      F3DTModel<double> geo, ref;
      GeodesicDistanceRaster(sc.I, s, geo, 10, "Euclidean");
      GeodesicDistanceRaster(sc.mask, s, ref, 10, "Euclidean");
      FDTModel<double> geoCompact, refCompact;
      GeodesicDistanceRaster(phase, s, geoCompact, 10, "Euclidean");
      GeodesicDistanceRaster(mask, s, refCompact, 10, "Euclidean");
      // Null in mask mode, where the reference distances come from the mask maps instead.
      const FoldedReferenceTable* t = fromTable ? &table : nullptr;
      // Three random cuts between 0 and N make four ranges that together cover the box once. Equal
      // cuts give an empty range, which has to add nothing: with N = 63, cuts 12, 40, 40 give
      // 0-12, 12-40, 40-40 and 40-63.
      std::vector<std::int64_t> cuts{0, N};
      for (int c = 0; c < 3; ++c)
        cuts.push_back(static_cast<std::int64_t>(rng() % (N + 1)));
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        AccumulateMeanMap(geo, ref, t, s, cuts[c], cuts[c + 1], bits, mean.data(), visits.data());
        AccumulateMeanMap(phase, geoCompact.Data, &mask, refCompact.Data, t, s, cuts[c],
                          cuts[c + 1], meanCompact.data(), visitsCompact.data());
        // The terms another process would send for the same range.
        MeanMapTerms terms, termsCompact;
        // Terms are compared for every range, so a difference shows where it arises and can't
        // cancel out in the sums checked after the last point.
        CollectMeanMapTerms(geo, ref, t, s, cuts[c], cuts[c + 1], bits, terms);
        CollectMeanMapTerms(phase, geoCompact.Data, &mask, refCompact.Data, t, s, cuts[c],
                            cuts[c + 1], termsCompact);
        EXPECT_EQ(termsCompact.counted, terms.counted);
        EXPECT_EQ(Bits(termsCompact.values.data(), termsCompact.values.size()),
                  Bits(terms.values.data(), terms.values.size()));
      }
    }
    // Compared as bits, since floating-point sums depend on the order of additions: both forms
    // must add the points' terms to a voxel in the same order.
    EXPECT_EQ(Bits(meanCompact.data(), P), Bits(mean.data(), P));
    EXPECT_EQ(visitsCompact, visits);
  }
}

TEST(MeanMapFromCompactMaps, AddsAndSendsWhatTheDenseMapsDo) {
  // Covers three counter widths. The two table runs share seed 53 and so meet the same scenes with
  // 8-bit and 32-bit counters, while the mask run uses seed 54.
  ExpectSameMeanMap<std::uint8_t>(true);
  ExpectSameMeanMap<std::uint16_t>(false);
  ExpectSameMeanMap<std::uint32_t>(true);
}

}  // namespace
}  // namespace tort
