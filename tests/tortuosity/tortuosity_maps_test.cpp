// Per-point step, current and mean tortuosity maps, and the preview slice.
#include "tortuosity/tortuosity_maps.h"
#include "app/loop_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "distance/chamfer.h"
#include "distance/reference_table.h"
#include "test_support.h"

namespace tort {
namespace {

using testing::Bits;
using testing::CurrentTortuosityMap;
using testing::Elements;
using ::testing::ElementsAre;
using testing::RandomMap;
using testing::Vector;
using testing::Volume;

// The current-map rule voxel by voxel, exactly as stated: the oracle of the split loops.
void PlainCurrentMap(const F3DTModel<double>& geo, const F3DTModel<double>& ref, std::int64_t s,
                     bool radiusZero, F3DTModel<double>& current, F3DTModel<double>& mean,
                     F3DTModel<int>& visits) {
  for (std::int64_t v = 0; v < std::int64_t(geo.Size()); ++v) {
    double value = 0.0;
    if (geo[v] != 0.0 || v == s) {
      if (radiusZero) visits[v] += 1;
      if (ref[v] != 0.0) value = geo[v] / ref[v];
      if (v == s) value = 1.0;
      if (radiusZero) mean[v] += value;
    }
    current[v] = value;
  }
}

TEST(MeanMap, MatchesThePlainRuleOnRandomMaps) {
  std::mt19937_64 rng(20240611);
  const int W = 7, H = 5, Z = 4;
  const std::int64_t N = W * H * Z;
  F3DTModel<double> mean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<double> plainMean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<int> visits = Volume<int>(W, H, Z, 0);
  F3DTModel<int> plainVisits = Volume<int>(W, H, Z, 0);
  F3DTModel<double> plainCurrent(W, H, Z);
  for (std::int64_t s : {std::int64_t(0), N - 1, std::int64_t(17), std::int64_t(80)}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << "s " << s << " round " << round);
      const F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
      const F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
      AccumulateMeanMap(geo, ref, s, mean, visits);
      PlainCurrentMap(geo, ref, s, true, plainCurrent, plainMean, plainVisits);
      EXPECT_EQ(Bits(mean.Data, N), Bits(plainMean.Data, N));
      EXPECT_EQ(Elements(visits.Data, N), Elements(plainVisits.Data, N));
    }
  }
}

// The folded corner table in place of the point's own unobstructed map: the same sums and counts,
// bit for bit, over the whole volume and over parts of it, in boxes whose rows cross the table's
// cuts in every order (the longest side along x, y or z, flat, all sides different).
TEST(MeanMap, FoldedTableGivesTheSameSumsAsThePointsReferenceMap) {
  std::mt19937_64 rng(7);
  const struct {
    int W, H, Z;
  } boxes[] = {{9, 9, 9}, {300, 3, 2}, {40, 30, 1}, {7, 13, 5}, {3, 2, 60}, {1, 1, 12}};
  for (const auto& b : boxes) {
    SCOPED_TRACE(::testing::Message() << b.W << "x" << b.H << "x" << b.Z);
    const std::int64_t N = std::int64_t(b.W) * b.H * b.Z;
    FoldedReferenceTable table;
    ASSERT_TRUE(FoldedCornerReferenceTable(b.W, b.H, b.Z, table));
    for (int round = 0; round < 4; ++round) {
      const std::int64_t s = round == 0 ? 0 : round == 1 ? N - 1 : std::int64_t(rng() % N);
      std::int64_t begin = 0, end = N;
      if (round == 3) {
        begin = std::int64_t(rng() % N);
        end = begin + std::int64_t(rng() % (N - begin + 1));
      }
      SCOPED_TRACE(::testing::Message() << "s " << s << " [" << begin << ", " << end << ")");
      const F3DTModel<double> geo = RandomMap(b.W, b.H, b.Z, rng, 0.3);
      F3DTModel<double> ref;
      DistanceRaster(b.W, b.H, b.Z, s, ref, kDistanceIterations, kPointTransformChoice);
      // Every voxel in the phase, so the compact elements are the voxels.
      PhaseBits phase;
      MakePhaseBits(Volume<unsigned char>(b.W, b.H, b.Z, 255), phase);
      std::vector<double> fromTable(static_cast<std::size_t>(N), 0.5);
      std::vector<double> fromMap(fromTable);
      std::vector<std::uint16_t> tableVisits(fromTable.size(), 1);
      std::vector<std::uint16_t> mapVisits(tableVisits);
      AccumulateMeanMap(geo, ref, &table, s, begin, end, phase, fromTable.data(),
                        tableVisits.data());
      AccumulateMeanMap(geo, ref, nullptr, s, begin, end, phase, fromMap.data(), mapVisits.data());
      EXPECT_EQ(Bits(fromTable.data(), N), Bits(fromMap.data(), N));
      EXPECT_EQ(tableVisits, mapVisits);
    }
  }
}

TEST(MeanMap, StartingVoxelIsOneAndUnreachedVoxelsZero) {
  // Voxels: start, reached, reached with reference 0.0 (mask mode), unreached with a reference.
  const F3DTModel<double> geo = Volume<double>(4, 1, 1, {0.0, 3.0, 2.0, 0.0});
  const F3DTModel<double> ref = Volume<double>(4, 1, 1, {0.0, 2.0, 0.0, 5.0});
  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  AccumulateMeanMap(geo, ref, 0, mean, visits);
  // The reached voxel without a reference is counted, but adds 0.0.
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.0, 1.5, 0.0, 0.0}));
}

TEST(MeanMap, AveragesOverThePointsThatReachedEachVoxel) {
  // Two starting points at both ends of a 3-voxel row; the middle is reached by both.
  F3DTModel<double> mean = Volume<double>(3, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(3, 1, 1, 0);
  const F3DTModel<double> geoA = Volume<double>(3, 1, 1, {0.0, 2.0, 0.0});
  const F3DTModel<double> refA = Volume<double>(3, 1, 1, {0.0, 1.0, 2.0});
  AccumulateMeanMap(geoA, refA, 0, mean, visits);
  const F3DTModel<double> geoB = Volume<double>(3, 1, 1, {6.0, 1.0, 0.0});
  const F3DTModel<double> refB = Volume<double>(3, 1, 1, {2.0, 1.0, 0.0});
  AccumulateMeanMap(geoB, refB, 2, mean, visits);
  EXPECT_EQ(Elements(visits.Data, 3), (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(Elements(mean.Data, 3), (std::vector<double>{4.0, 3.0, 1.0}));
  FinaliseMeanMap(mean, visits);
  EXPECT_EQ(Elements(mean.Data, 3), (std::vector<double>{2.0, 1.5, 1.0}));
}

// The terms another process sends, collected and added range by range in point order, against
// the direct sums (with per-point reference maps and with the corner table), on random phases,
// maps and ranges that cut rows, words of bits and the starting voxel anywhere.
TEST(MeanMapTerms, CollectedPartsAddUpToTheDirectSums) {
  std::mt19937_64 rng(20240612);
  const int W = 9, H = 5, Z = 3;
  const std::int64_t N = W * H * Z;
  FoldedReferenceTable table;
  ASSERT_TRUE(FoldedCornerReferenceTable(W, H, Z, table));
  F3DTModel<unsigned char> I(W, H, Z);
  std::bernoulli_distribution inPhase(0.6);
  for (std::int64_t v = 0; v < N; ++v)
    I[v] = inPhase(rng) || v == 0 || v == 63 || v == 64 || v == N - 1 ? 255 : 0;
  PhaseBits phase;
  MakePhaseBits(I, phase);
  const std::size_t P = static_cast<std::size_t>(phase.count);
  for (const bool withTable : {false, true}) {
    for (const std::int64_t step :
         {std::int64_t(1), std::int64_t(7), std::int64_t(64), std::int64_t(65), N}) {
      SCOPED_TRACE(::testing::Message() << "table " << withTable << " step " << step);
      std::vector<double> direct(P, 0.0), added(P, 0.0);
      std::vector<std::uint16_t> directVisits(P, 0), addedVisits(P, 0);
      const FoldedReferenceTable* t = withTable ? &table : nullptr;
      for (std::int64_t s : {std::int64_t(0), std::int64_t(63), std::int64_t(64), N - 1}) {
        F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
        for (std::int64_t v = 0; v < N; ++v)
          if (I[v] == 0 || v == s) geo[v] = 0.0;
        const F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
        AccumulateMeanMap(geo, ref, t, s, 0, N, phase, direct.data(), directVisits.data());
        MeanMapTerms terms;
        for (std::int64_t begin = 0; begin < N; begin += step) {
          const std::int64_t end = std::min(N, begin + step);
          CollectMeanMapTerms(geo, ref, t, s, begin, end, phase, terms);
          ASSERT_TRUE(AddMeanMapTerms(terms, phase, begin, end, added.data(), addedVisits.data()));
        }
      }
      EXPECT_EQ(Bits(added.data(), std::int64_t(P)), Bits(direct.data(), std::int64_t(P)));
      EXPECT_EQ(addedVisits, directVisits);
    }
  }
}

TEST(MeanMapTerms, TermsThatDoNotFitTheRangeAddNothing) {
  // Voxel 2 is not in the phase: the terms have one bit per phase voxel of the range.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(5, 1, 1, {255, 255, 0, 255, 255});
  PhaseBits phase;
  MakePhaseBits(I, phase);
  const F3DTModel<double> geo = Volume<double>(5, 1, 1, {0.0, 3.0, 0.0, 2.0, 0.0});
  const F3DTModel<double> ref = Volume<double>(5, 1, 1, {0.0, 2.0, 7.0, 1.0, 5.0});
  MeanMapTerms terms;
  CollectMeanMapTerms(geo, ref, nullptr, 0, 0, 5, phase, terms);
  EXPECT_EQ(terms.counted, (std::vector<std::uint64_t>{0b0111}));
  EXPECT_EQ(terms.values, (std::vector<double>{1.0, 1.5, 2.0}));
  std::vector<double> mean(4, 0.0);
  std::vector<std::uint8_t> visits(4, 0);
  MeanMapTerms shortValues = terms;
  shortValues.values.pop_back();
  MeanMapTerms extraWord = terms;
  extraWord.counted.push_back(0);
  MeanMapTerms bitPastTheRange = terms;
  bitPastTheRange.counted[0] |= 0b10000;
  bitPastTheRange.values.push_back(1.0);
  for (const MeanMapTerms* bad : {&shortValues, &extraWord, &bitPastTheRange}) {
    EXPECT_FALSE(AddMeanMapTerms(*bad, phase, 0, 5, mean.data(), visits.data()));
  }
  EXPECT_EQ(visits, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(mean, (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
  ASSERT_TRUE(AddMeanMapTerms(terms, phase, 0, 5, mean.data(), visits.data()));
  EXPECT_EQ(visits, (std::vector<std::uint8_t>{1, 1, 1, 0}));
}

TEST(FinaliseMeanMap, DividesOnlyNonZeroValuesWithACount) {
  F3DTModel<double> mean = Volume<double>(4, 1, 1, {6.0, 0.0, 5.0, 1.0});
  const F3DTModel<int> visits = Volume<int>(4, 1, 1, {4, 3, 0, 1});
  FinaliseMeanMap(mean, visits);
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.5, 0.0, 5.0, 1.0}));
}

TEST(PhaseBits, CountsThePhaseVoxelsBeforeEachVoxel) {
  std::mt19937_64 rng(31);
  std::bernoulli_distribution inPhase(0.4);
  // 70 x 3 x 2: rows and words that do not line up, and a last word only partly used.
  F3DTModel<unsigned char> I(70, 3, 2);
  for (std::size_t v = 0; v < I.Size(); ++v)
    I[v] = inPhase(rng) ? 255 : 0;
  PhaseBits phase;
  MakePhaseBits(I, phase);
  std::int64_t before = 0;
  for (std::int64_t v = 0; v < std::int64_t(I.Size()); ++v) {
    ASSERT_EQ(PhaseVoxelsBefore(phase, v), before) << v;
    before += I[v] != 0;
  }
  EXPECT_EQ(phase.count, before);
  EXPECT_EQ(PhaseVoxelsBefore(phase, std::int64_t(I.Size())), before);
}

// The compact mean map against the plain one over whole volumes: several points added in voxel
// ranges that cut rows and words anywhere, reference values from a map or from the corner
// table, both widths of counts; after the division and the spreading over the box, the same
// bits, and the same counts on the phase voxels.
template <typename Count>
void ExpectCompactMeanMapIsThePlainOne(bool fromTable, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int W = 70, H = 5, Z = 4;
  const std::int64_t N = std::int64_t(W) * H * Z;
  std::bernoulli_distribution inPhase(0.45);
  F3DTModel<unsigned char> I(W, H, Z);
  std::vector<std::int64_t> phaseVoxels;
  for (std::int64_t v = 0; v < N; ++v) {
    I[v] = inPhase(rng) ? 255 : 0;
    if (I[v] != 0) phaseVoxels.push_back(v);
  }
  PhaseBits phase;
  MakePhaseBits(I, phase);
  FoldedReferenceTable table;
  ASSERT_TRUE(FoldedCornerReferenceTable(W, H, Z, table));

  F3DTModel<double> plainMean = Volume<double>(W, H, Z, 0.0);
  F3DTModel<int> plainVisits = Volume<int>(W, H, Z, 0);
  std::vector<double> mean(static_cast<std::size_t>(phase.count), 0.0);
  std::vector<Count> visits(mean.size(), 0);
  std::uniform_int_distribution<std::size_t> pick(0, phaseVoxels.size() - 1);
  std::uniform_int_distribution<std::int64_t> cut(1, 200);
  for (int point = 0; point < 6; ++point) {
    // The first and the last phase voxels are sources too.
    const std::int64_t s = point == 0   ? phaseVoxels.front()
                           : point == 1 ? phaseVoxels.back()
                                        : phaseVoxels[pick(rng)];
    // The geodesic map reaches phase voxels only, and not all of them.
    F3DTModel<double> geo = RandomMap(W, H, Z, rng, 0.3);
    F3DTModel<double> ref = RandomMap(W, H, Z, rng, 0.2);
    for (std::int64_t v = 0; v < N; ++v) {
      if (I[v] == 0 || v == s) geo[v] = 0.0;
      if (fromTable) ref[v] = ReferenceValue(table, s, v);
    }
    AccumulateMeanMap(geo, ref, s, plainMean, plainVisits);
    for (std::int64_t begin = 0; begin < N;) {
      const std::int64_t end = std::min(N, begin + cut(rng));
      AccumulateMeanMap<Count>(geo, ref, fromTable ? &table : nullptr, s, begin, end, phase,
                               mean.data(), visits.data());
      begin = end;
    }
  }
  for (std::size_t k = 0; k < phaseVoxels.size(); ++k)
    ASSERT_EQ(int(visits[k]), plainVisits[phaseVoxels[k]]) << "voxel " << phaseVoxels[k];
  FinaliseMeanMap(plainMean, plainVisits);
  FinaliseMeanMap<Count>(mean, visits);
  F3DTModel<double> expanded;
  ExpandMeanMap(phase, mean, W, H, Z, expanded);
  EXPECT_EQ(expanded.GetW(), W);
  EXPECT_EQ(expanded.GetH(), H);
  EXPECT_EQ(expanded.GetZ(), Z);
  EXPECT_EQ(Bits(expanded.Data, N), Bits(plainMean.Data, N));
}

TEST(CompactMeanMap, IsThePlainMeanMapOnRandomPhases) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ExpectCompactMeanMapIsThePlainOne<std::uint8_t>(false, seed);
    ExpectCompactMeanMapIsThePlainOne<std::uint8_t>(true, seed);
    ExpectCompactMeanMapIsThePlainOne<std::uint16_t>(false, seed);
    ExpectCompactMeanMapIsThePlainOne<std::uint16_t>(true, seed);
    ExpectCompactMeanMapIsThePlainOne<std::uint32_t>(false, seed);
    ExpectCompactMeanMapIsThePlainOne<std::uint32_t>(true, seed);
  }
}

// The whole-volume passes of the compact mean map on several threads, against their plain
// statements: the bits and their counts, the division by the visits and the spread over the box,
// on a volume of several parts (a part per 2^20 voxels or elements).
TEST(CompactMeanMap, PassesOnThreadsAreThePlainOnes) {
  const int W = 256, H = 128, Z = 130;  // the last word of the bits is partial
  const std::int64_t N = std::int64_t(W) * H * Z;
  std::mt19937_64 rng(11);
  F3DTModel<unsigned char> I(W, H, Z);
  for (std::int64_t v = 0; v < N; ++v)
    I[v] = rng() % 4 == 0 ? 0 : 255;
  std::vector<std::int64_t> phaseVoxels;
  for (std::int64_t v = 0; v < N; ++v)
    if (I[v] != 0) phaseVoxels.push_back(v);
  const std::size_t P = phaseVoxels.size();
  std::vector<double> sums(P);
  std::vector<std::uint8_t> visits(P);
  for (std::size_t k = 0; k < P; ++k) {
    sums[k] = rng() % 5 == 0 ? 0.0 : 1.0 + double(rng() % 1000) / 7.0;
    visits[k] = static_cast<std::uint8_t>(rng() % 4);
  }
  std::vector<double> plainMean = sums;
  for (std::size_t k = 0; k < P; ++k)
    if (plainMean[k] != 0.0 && visits[k] != 0) plainMean[k] /= double(visits[k]);
  F3DTModel<double> plainMap(W, H, Z);
  std::fill_n(plainMap.Data, N, 0.0);
  for (std::size_t k = 0; k < P; ++k)
    plainMap[phaseVoxels[k]] = plainMean[k];

  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    PhaseBits phase;
    MakePhaseBits(I, phase, threads);
    ASSERT_EQ(phase.count, std::int64_t(P));
    ASSERT_EQ(phase.voxels, N);
    for (std::size_t k = 0; k < P; k += 997)
      ASSERT_EQ(PhaseVoxelsBefore(phase, phaseVoxels[k]), std::int64_t(k)) << "element " << k;
    for (std::int64_t v = 0; v < N; v += 61)
      ASSERT_EQ((phase.words[std::size_t(v / 64)] >> (v % 64)) & 1, I[v] != 0 ? 1u : 0u);
    std::vector<double> mean = sums;
    FinaliseMeanMap<std::uint8_t>(mean, visits, threads);
    EXPECT_EQ(Bits(mean.data(), P), Bits(plainMean.data(), P));
    F3DTModel<double> expanded;
    ExpandMeanMap(phase, mean, W, H, Z, expanded, threads);
    EXPECT_EQ(Bits(expanded.Data, std::size_t(N)), Bits(plainMap.Data, std::size_t(N)));
  }
}

// The spread a writer takes block by block: any range of the box, from any voxel (not only at
// the start of a word of the bits), is that range of the plain map.
TEST(CompactMeanMap, SpreadOfAnyRangeIsThatRangeOfThePlainMap) {
  const int W = 37, H = 11, Z = 9;
  const std::int64_t N = std::int64_t(W) * H * Z;
  std::mt19937_64 rng(5);
  for (const int every : {1, 3, 50}) {  // a phase of every voxel, of a third, of a few
    SCOPED_TRACE(every);
    F3DTModel<unsigned char> I(W, H, Z);
    for (std::int64_t v = 0; v < N; ++v)
      I[v] = rng() % std::uint64_t(every) == 0 ? 255 : 0;
    PhaseBits phase;
    MakePhaseBits(I, phase);
    std::vector<double> mean(static_cast<std::size_t>(phase.count));
    for (double& m : mean)
      m = rng() % 4 == 0 ? 0.0 : 1.0 + double(rng() % 1000) / 3.0;
    F3DTModel<double> plain;
    ExpandMeanMap(phase, mean, W, H, Z, plain);
    std::uniform_int_distribution<std::int64_t> length(0, 150);
    for (std::int64_t begin = 0; begin < N;) {
      const std::int64_t end = std::min(N, begin + length(rng));
      std::vector<double> block(static_cast<std::size_t>(end - begin) + 1, -1.0);
      SpreadMeanMap(phase, mean, begin, end, block.data());
      EXPECT_EQ(Bits(block.data(), block.size() - 1), Bits(plain.Data + begin, block.size() - 1))
          << "voxels " << begin << " to " << end;
      EXPECT_EQ(block.back(), -1.0) << "written past the range";
      begin = end;
    }
  }
}

TEST(VisitCounts, NarrowestWidthThatHoldsEveryPoint) {
  const struct {
    int n;
    std::size_t index;  // of the alternative: 8, 16, 32 bits
  } cases[] = {{0, 0}, {255, 0}, {256, 1}, {65535, 1}, {65536, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const VisitCounts counts = MakeVisitCounts(5, c.n);
    EXPECT_EQ(counts.index(), c.index);
    EXPECT_EQ(VisitCountBytes(c.n), 1 << c.index);
    std::visit([](const auto& v) { EXPECT_EQ(v, std::decay_t<decltype(v)>(5, 0)); }, counts);
  }
}

// Per-point step on rows of voxels, where every distance is a whole number of face steps.
class PointStepTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines;
  LineSink say = [this](std::string_view line) { lines.emplace_back(line); };
  F3DTModel<unsigned char> noMask;
  PointVolumes volumes;
  std::vector<double> geoRow;
  std::vector<double> euclRow;

  // The computation, then its console lines, as the loop's commit prints them.
  PointStatus Step(const PointStepState& state, int i, int pointsOutBefore) {
    const PointStatus status = ComputePoint(state, i, volumes, geoRow, euclRow);
    PointLines(PointEvent{state.r, state.R, i, state.Index.GetW(), status, pointsOutBefore,
                          state.maskMode},
               say);
    // The last line announces the preview, whatever the point.
    EXPECT_EQ(lines.back().rfind("Display: slice of the 3D current map of tortuosities (", 0), 0u);
    lines.pop_back();
    return status;
  }
};

TEST_F(PointStepTest, PointInThePhaseBinaryMode) {
  // x = 2 is not in the phase, so x = 3 is cut off from x = 0 and x = 1.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 0, 2};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);

  EXPECT_EQ(Step(state, 0, 0), PointStatus::kIn);
  EXPECT_THAT(lines, ElementsAre("Point 1/3 (r=0/2)", "Geodesic Distance Transform (1/3 r=0/2)",
                                 "Euclidean Distance Transform (1/3 r=0/2)",
                                 "3D current map of tortuosities (1/3 r=0/2)"));
  // Different connected parts: geodesic 0.0, unobstructed reference positive.
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{0.0, 1.0, 3.0}));
  F3DTModel<double> current;
  CurrentTortuosityMap(volumes.geodesic_map, volumes.reference_map, 0, current);
  EXPECT_EQ(Elements(current.Data, 4), (std::vector<double>{1.0, 1.0, 0.0, 0.0}));
}

TEST_F(PointStepTest, AfterRadiusZeroTheGeodesicMapIsEroded) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 1, 2};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);
  EXPECT_EQ(Step(state, 2, 0), PointStatus::kIn);
  EXPECT_EQ(lines.front(), "Point 3/3 (r=1/2)");
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{3.0, 2.0, 0.0}));
  EXPECT_EQ(Elements(volumes.geodesic_map.Data, 4), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST_F(PointStepTest, ReusedReferenceLeavesTheRowAndSkipsTheTransform) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 255, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 1, 2, true};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);
  EXPECT_EQ(Step(state, 0, 0), PointStatus::kIn);
  // The console tells the same story; the reference map is left for the display to fetch.
  EXPECT_THAT(lines, ElementsAre("Point 1/3 (r=1/2)", "Geodesic Distance Transform (1/3 r=1/2)",
                                 "Euclidean Distance Transform (1/3 r=1/2)",
                                 "3D current map of tortuosities (1/3 r=1/2)"));
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(euclRow, (std::vector<double>(3, 9.0)));
  EXPECT_EQ(volumes.reference_map.Size(), 1u);

  ReferenceMap(state, Index[0], volumes);
  EXPECT_EQ(Elements(volumes.reference_map.Data, 4), (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
}

TEST_F(PointStepTest, MaskModeMeasuresTheReferenceInTheMask) {
  // The last voxel is phase but outside the mask: reached, reference 0.0.
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, 255);
  const F3DTModel<unsigned char> mask = Volume<unsigned char>(4, 1, 1, {255, 255, 255, 0});
  const FDTModel<int> Index = Vector({0, 3});
  const PointStepState state{I, mask, true, Index, 0, 0};
  geoRow.assign(2, 9.0);
  euclRow.assign(2, 9.0);
  EXPECT_EQ(Step(state, 0, 0), PointStatus::kIn);
  EXPECT_THAT(lines, ElementsAre("Point 1/2 (r=0/0)", "Geodesic Distance Transform (1/2 r=0/0)",
                                 "Geodesic Distance Transform in Mask (1/2 r=0/0)",
                                 "3D current map of tortuosities (1/2 r=0/0)"));
  EXPECT_EQ(geoRow, (std::vector<double>{0.0, 3.0}));
  EXPECT_EQ(euclRow, (std::vector<double>{0.0, 0.0}));
  F3DTModel<double> mean = Volume<double>(4, 1, 1, 0.0);
  F3DTModel<int> visits = Volume<int>(4, 1, 1, 0);
  AccumulateMeanMap(volumes.geodesic_map, volumes.reference_map, 0, mean, visits);
  EXPECT_EQ(Elements(visits.Data, 4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Elements(mean.Data, 4), (std::vector<double>{1.0, 1.0, 1.0, 0.0}));
}

// A corridor that doubles back against the raster order 30 times: far more than 10 iterations
// to converge. Walls fill the odd columns but for one opening, alternately at the bottom and at
// the top.
F3DTModel<unsigned char> Serpentine(int W, int H) {
  F3DTModel<unsigned char> v = Volume<unsigned char>(W, H, 1, 255);
  for (int x = 1; x < W; x += 2) {
    const int open = (x / 2) % 2 == 0 ? H - 1 : 0;
    for (int y = 0; y < H; ++y)
      if (y != open) v[x + std::int64_t(W) * y] = 0;
  }
  return v;
}

TEST_F(PointStepTest, TheBudgetOfTheTransformsIsTheState) {
  EXPECT_EQ(PointTransformBudget(0), kUntilConverged);
  EXPECT_EQ(PointTransformBudget(1), 1);
  EXPECT_EQ(PointTransformBudget(10), 10);
  const int W = 61, H = 5;
  const F3DTModel<unsigned char> corridor = Serpentine(W, H);
  const F3DTModel<unsigned char> open = Volume<unsigned char>(W, H, 1, 255);
  const FDTModel<int> Index = Vector({0, W - 1, W * H - 1});
  // A budget past which no transform of this grid can go: the converged maps.
  const int unreachable = W * H + 1;
  // Binary mode in the corridor (geodesic row) and mask mode with the corridor as the mask
  // (reference row): both transforms take the state's budget.
  const struct {
    const char* name;
    const F3DTModel<unsigned char>& I;
    const F3DTModel<unsigned char>& mask;
    bool maskMode;
  } modes[] = {{"geodesic", corridor, noMask, false},
               {"reference in the mask", open, corridor, true}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.name);
    auto rows = [&](int iterations) {
      PointStepState state{m.I, m.mask, m.maskMode, Index, 0, 0};
      state.iterations = iterations;
      geoRow.assign(3, 9.0);
      euclRow.assign(3, 9.0);
      EXPECT_EQ(ComputePoint(state, 0, volumes, geoRow, euclRow), PointStatus::kIn);
      return m.maskMode ? euclRow : geoRow;
    };
    const std::vector<double> ten = rows(kDistanceIterations);
    const std::vector<double> converged = rows(PointTransformBudget(0));
    EXPECT_EQ(converged, rows(unreachable));
    // Converged, the far points are reached; 10 iterations end before the path does.
    EXPECT_GT(converged[1], 0.0);
    EXPECT_GT(converged[2], 0.0);
    EXPECT_NE(ten, converged);
  }
}

TEST_F(PointStepTest, ErodedPointIsOut) {
  const F3DTModel<unsigned char> I = Volume<unsigned char>(4, 1, 1, {255, 0, 0, 255});
  const FDTModel<int> Index = Vector({0, 1, 3});
  const PointStepState state{I, noMask, false, Index, 1, 2};
  geoRow.assign(3, 9.0);
  euclRow.assign(3, 9.0);
  EXPECT_EQ(Step(state, 1, 1), PointStatus::kOut);
  EXPECT_THAT(lines, ElementsAre("Point 2/3 (r=1/2)", "2/3 points out (2/3 r=1/2)",
                                 "3D maps of morphological tortuosities (2/3 r=1/2)"));
  EXPECT_EQ(geoRow, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(euclRow, (std::vector<double>(3, 0.0)));
}

}  // namespace
}  // namespace tort
