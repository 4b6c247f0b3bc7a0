// The loop that keeps reference rows and slices from radius 0 against the plain loop that runs
// the reference transform at every point of every radius: on seeded porous volumes, with the
// display keys edited during the run, every console line, result line, preview slice and the
// mean map must be identical to the bit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "config/parameter_file.h"
#include "distance/chamfer.h"
#include "test_support.h"
#include "tools/sample_volume.h"
#include "tortuosity/erosion_loop.h"
#include "tortuosity/remote_points.h"

namespace tort {
namespace {

using testing::Bits;
using testing::Lines;
using testing::ResultLines;
using testing::ScratchDir;
using testing::WriteText;

struct Case {
  const char* name;
  int W, H, Z;
  bool twoDInput;
  bool maskMode;
  int n;
  bool editDisplay;  // move the slice between points while the loop runs
  std::uint32_t seed;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

struct Outcome {
  std::vector<std::string> console;
  std::vector<std::string> result;
  std::vector<std::uint64_t> meanMap;
  std::vector<std::vector<std::uint64_t>> previews;
  std::vector<std::pair<int, int>> previewShapes;
  std::int64_t referenceTransforms = -1;
  bool usedReferenceTable = false;
  int parkedPoints = 0;
};

// Slots served by a helper's server in this process, each with its own volumes (dense or compact
// maps); `before` sees every request first (and may fail it).
template <typename Maps = PointVolumes>
class InProcessSlots {
 public:
  InProcessSlots(PointServer& server, int slots)
      : server_(server), volumes_(std::size_t(slots)), requests_(std::size_t(slots)) {}

  RemotePoints Remote(std::function<void(const RemoteRequest&)> before) {
    RemotePoints remote;
    remote.slots = static_cast<int>(volumes_.size());
    remote.point = [this, before](int slot, const RemoteRequest& request, RemoteReply& reply) {
      before(request);
      requests_[std::size_t(slot)] = request;
      server_.Measure(request, volumes_[std::size_t(slot)], reply);
    };
    remote.meanMapPart = [this](int slot, int k, std::int64_t, MeanMapTerms& terms) {
      server_.MeanMapPart(requests_[std::size_t(slot)], volumes_[std::size_t(slot)], k, terms);
    };
    return remote;
  }

 private:
  PointServer& server_;
  std::vector<Maps> volumes_;
  std::vector<RemoteRequest> requests_;
};

class LoopEquivalence : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    PorousSampleOptions options;
    options.W = c.W;
    options.H = c.H;
    options.Z = c.Z;
    options.seed = c.seed;
    options.min_radius = 2;
    options.max_radius = 4;
    MakePorousSample(options, pores);

    // Erosion distances: the distance to the solid, rounded up to whole numbers.
    F3DTModel<unsigned char> solid(c.W, c.H, c.Z);
    for (std::size_t v = 0; v < solid.Size(); ++v)
      solid[v] = pores[v] != 0 ? 0 : 255;
    F3DTModel<double> toSolid;
    DistanceRaster(solid, toSolid, 10, "EuclideanApprox");
    Resize(erosion, c.W, c.H, c.Z);
    R = 0;
    for (std::size_t v = 0; v < erosion.Size(); ++v) {
      erosion[v] = static_cast<std::uint8_t>(pores[v] != 0 ? std::ceil(toSolid[v]) : 0.0);
      R = std::max(R, static_cast<int>(erosion[v]));
    }

    std::mt19937 rng(c.seed);
    std::vector<int> phase;
    for (std::size_t v = 0; v < pores.Size(); ++v) {
      if (pores[v] != 0) phase.push_back(static_cast<int>(v));
    }
    ASSERT_GE(static_cast<int>(phase.size()), c.n);
    std::shuffle(phase.begin(), phase.end(), rng);
    Resize(Index, c.n);
    Resize(DistFromC, c.n);
    for (int i = 0; i < c.n; ++i) {
      Index[i] = phase[static_cast<std::size_t>(i)];
      DistFromC[i] = i == 0 ? 0.0 : 1.0 + double(rng() % 100) / 10.0;
    }

    // Mask mode: the pores and a share of the solid, so the reference differs from both the
    // geodesic and the unobstructed distance.
    if (c.maskMode) {
      Resize(mask, c.W, c.H, c.Z);
      std::bernoulli_distribution extra(0.4);
      for (std::size_t v = 0; v < mask.Size(); ++v) {
        mask[v] = pores[v] != 0 || extra(rng) ? 255 : 0;
      }
    }
  }

  void Display(int Plan3D, int Axe3D) {
    WriteText(parameterFile, "<P><Plan3D Value=\"" + std::to_string(Plan3D) +
                                 "\"/><Axe3D Value=\"" + std::to_string(Axe3D) + "\"/></P>");
  }

  // `wide`: the erosion distances in the two-byte form of radii from 255 on. `resultSoFar`, when
  // set, receives the result lines as they are written, also from a loop that fails.
  Outcome Run(const ErosionLoopOptions& base, bool wide = false,
              std::vector<std::string>* resultSoFar = nullptr) {
    const Case& c = GetParam();
    F3DTModel<unsigned char> I(c.W, c.H, c.Z);
    F3DTModel<std::uint8_t> erosionDistance(c.W, c.H, c.Z);
    F3DTModel<std::uint16_t> wideErosionDistance(c.W, c.H, c.Z);
    std::copy_n(pores.Data, pores.Size(), I.Data);
    std::copy_n(erosion.Data, erosion.Size(), erosionDistance.Data);
    std::copy_n(erosion.Data, erosion.Size(), wideErosionDistance.Data);
    // The same schedule of display keys for every run: axis and plane change every few points.
    const std::vector<std::pair<int, int>> schedule = {{1, 0},  {1, 0}, {3, 1}, {2, 2},
                                                       {99, 0}, {0, 3}, {5, 1}, {5, 1}};
    Display(schedule[0].first, schedule[0].second);

    Outcome outcome;
    const ErosionLoopOptions& options = base;
    std::size_t shown = 0;
    LoopTextSinks io;
    io.console = [&](std::string_view line) { outcome.console.emplace_back(line); };
    io.resultLine = [&](std::string_view line) {
      outcome.result.emplace_back(line);
      if (resultSoFar != nullptr) resultSoFar->emplace_back(line);
    };
    io.preview = [&](const F2DTModel<double>& slice) {
      outcome.previews.push_back(Bits(slice.Data, slice.Size()));
      outcome.previewShapes.emplace_back(slice.GetW(), slice.GetH());
      ++shown;
      if (c.editDisplay) {
        const auto& next = schedule[shown % schedule.size()];
        Display(next.first, next.second);
      }
    };
    io.displayKeys = [this](int& Plan3D, int& Axe3D) {
      ReadDisplayKeys(parameterFile, Plan3D, Axe3D);
    };

    const ErosionDistances distances =
        wide ? ErosionDistances(wideErosionDistance) : ErosionDistances(erosionDistance);
    const ErosionLoopInput in{I, distances, mask, c.maskMode, R, Index, DistFromC, c.twoDInput};
    const ErosionLoopResult loop = ErosionLoop(in, io, options);
    outcome.meanMap = Bits(loop.meanMap.Data, loop.meanMap.Size());
    outcome.referenceTransforms = loop.referenceTransforms;
    outcome.usedReferenceTable = loop.usedReferenceTable;
    outcome.parkedPoints = loop.parkedPoints;
    return outcome;
  }

  // What a helper process would be sent: copies of the loop's input.
  HelperInput HelperCopy(int radiiInFlight) const {
    const Case& c = GetParam();
    HelperInput helper;
    Resize(helper.I, c.W, c.H, c.Z);
    std::copy_n(pores.Data, pores.Size(), helper.I.Data);
    Resize(helper.erosionDistance, c.W, c.H, c.Z);
    std::copy_n(erosion.Data, erosion.Size(), helper.erosionDistance.Data);
    Resize(helper.mask, mask.GetW(), mask.GetH(), mask.GetZ());
    std::copy_n(mask.Data, mask.Size(), helper.mask.Data);
    helper.maskMode = c.maskMode;
    Resize(helper.Index, Index.GetW());
    std::copy_n(Index.Data, Index.Size(), helper.Index.Data);
    helper.R = R;
    helper.radiiInFlight = radiiInFlight;
    return helper;
  }

  void ExpectTheSameResultsEveryWay(const DistanceMetric& metric, const Outcome& want,
                                    const std::vector<std::tuple<int, int, int>>& ways);
  // Workers on threads, each pair with the table, kept references and a transform every time:
  // the plain loop's outputs.
  void ExpectPlainOnThreads(std::initializer_list<std::pair<int, int>> workersAndThreads);

  static void ExpectSame(const Outcome& plain, const Outcome& other) {
    EXPECT_EQ(other.console, plain.console);
    EXPECT_EQ(other.result, plain.result);
    EXPECT_EQ(other.meanMap, plain.meanMap);
    EXPECT_EQ(other.previewShapes, plain.previewShapes);
    ASSERT_EQ(other.previews.size(), plain.previews.size());
    for (std::size_t k = 0; k < plain.previews.size(); ++k) {
      EXPECT_EQ(other.previews[k], plain.previews[k]) << "preview " << k;
    }
  }

  ScratchDir dir;
  std::string parameterFile = dir.File("loopPAR.xml");
  F3DTModel<unsigned char> pores;
  F3DTModel<std::uint8_t> erosion;
  F3DTModel<unsigned char> mask;
  int R = 0;
  FDTModel<int> Index;
  FDTModel<double> DistFromC;
};

// Points in at each measured radius, from the "{0}/{1} points out" lines.
std::int64_t PointsInOverRadii(const std::vector<std::string>& result, int n) {
  std::int64_t in = 0;
  for (const std::string& line : result) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos && line.ends_with(" points out")) {
      in += n - std::stoi(line.substr(0, slash));
    }
  }
  return in;
}

// The plain loop: one point after the other, a reference transform at every point of every radius.
ErosionLoopOptions PlainOptions() {
  ErosionLoopOptions plain;
  plain.referenceTable = false;
  plain.reuseReference = false;
  return plain;
}

// Per-point references kept from radius 0, within a budget of kept slice values.
ErosionLoopOptions KeptOptions(std::optional<std::size_t> sliceBytes = std::nullopt) {
  ErosionLoopOptions kept;
  kept.referenceTable = false;
  kept.referenceSliceBytes = sliceBytes;
  return kept;
}

// The three sources of reference values: the table, references kept from radius 0, a
// transform at every point.
struct Source {
  const char* name;
  ErosionLoopOptions options;
};
std::vector<Source> Sources() {
  return {{"table", {}}, {"kept", KeptOptions()}, {"every", PlainOptions()}};
}

void LoopEquivalence::ExpectPlainOnThreads(
    std::initializer_list<std::pair<int, int>> workersAndThreads) {
  const Outcome plain = Run(PlainOptions());
  for (const auto& [workers, threads] : workersAndThreads) {
    for (Source& source : Sources()) {
      ErosionLoopOptions& options = source.options;
      options.workers = workers;
      options.threads = threads;
      options.voxelsPerTransformThread = 1;  // the fixtures are small
      SCOPED_TRACE(::testing::Message()
                   << workers << " workers, " << threads << " threads, " << source.name);
      ExpectSame(plain, Run(options));
    }
  }
}

TEST_P(LoopEquivalence, KeptReferenceGivesThePlainResults) {
  const Case& c = GetParam();
  const Outcome plain = Run(PlainOptions());
  // The fixture must exercise later radii and points that are out.
  ASSERT_GE(R, 2);
  EXPECT_THAT(plain.result, ::testing::Contains("Radius = 2"));
  EXPECT_EQ(plain.referenceTransforms, PointsInOverRadii(plain.result, c.n));
  // Whether the display keys stay put (a 2-D input never re-reads them).
  const bool steadyPlane = !c.editDisplay || c.twoDInput;
  {
    SCOPED_TRACE("default budget");
    const Outcome kept = Run(KeptOptions());
    ExpectSame(plain, kept);
    // With the plane unchanged only radius 0 runs reference transforms; a moved plane costs
    // one again.
    if (steadyPlane) {
      EXPECT_EQ(kept.referenceTransforms, c.n);
      EXPECT_LT(kept.referenceTransforms, plain.referenceTransforms);
    } else {
      EXPECT_LE(kept.referenceTransforms, plain.referenceTransforms);
    }
  }
  {
    SCOPED_TRACE("tight budget");
    // Room for the slices of about half the points: the others fetch the transform again.
    const Outcome kept =
        Run(KeptOptions(std::size_t(c.W) * c.H * sizeof(double) * std::size_t(c.n) / 2));
    ExpectSame(plain, kept);
    EXPECT_LE(kept.referenceTransforms, plain.referenceTransforms);
  }
  {
    SCOPED_TRACE("no budget");
    const Outcome kept = Run(KeptOptions(0));
    ExpectSame(plain, kept);
    if (steadyPlane) {
      EXPECT_EQ(kept.referenceTransforms, plain.referenceTransforms);
    }
  }
}

// The two-byte erosion distances erode the same voxels at the same radii as the one-byte ones.
TEST_P(LoopEquivalence, WideErosionDistancesGiveThePlainResults) {
  const Outcome plain = Run(PlainOptions());
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    ErosionLoopOptions options;
    options.workers = workers;
    ExpectSame(plain, Run(options, true));
  }
}

// Every worker count, with the shared reference table of binary mode or the per-point references,
// gives the plain loop's outputs to the bit: console lines, result lines, every preview in
// sequence (with the display keys edited between points), the mean map.
TEST_P(LoopEquivalence, WorkersAndTheReferenceTableGiveThePlainResults) {
  const Case& c = GetParam();
  const Outcome plain = Run(PlainOptions());
  struct Variant {
    const char* name;
    ErosionLoopOptions options;
  };
  std::vector<Variant> variants;
  for (int workers : {1, 2, 3, c.n + 1}) {
    ErosionLoopOptions table;
    table.workers = workers;
    variants.push_back({"table", table});
    table.trustSurveyedBoxes = false;
    variants.push_back({"table, corners checked", table});
    ErosionLoopOptions kept = KeptOptions();
    kept.workers = workers;
    variants.push_back({"kept", kept});
    ErosionLoopOptions every = PlainOptions();
    every.workers = workers;
    variants.push_back({"every", every});
  }
  for (int inFlight : {2, 4}) {
    ErosionLoopOptions table;
    table.workers = 3;
    table.radiiInFlight = inFlight;
    variants.push_back({"table, radii in flight", table});
  }
  for (Variant& variant : variants) {
    SCOPED_TRACE(::testing::Message()
                 << variant.name << ", " << variant.options.workers << " workers");
    const Outcome outcome = Run(variant.options);
    ExpectSame(plain, outcome);
    const bool tableExpected = variant.options.referenceTable && !c.maskMode;
    EXPECT_EQ(outcome.usedReferenceTable, tableExpected);
    if (tableExpected) {
      EXPECT_EQ(outcome.referenceTransforms, 0);
    }
  }
}

// Other budgets of the per-point transforms. Budgets 1 and 2 leave the maps of this box
// unconverged, so the corner table is not exact: the check must find that and the run fall
// back on the per-point reference transforms of that budget. Until convergence the table is
// trusted, and every variant equals the plain loop with a budget that no transform of the box
// can exhaust (one iteration per voxel and one more).
TEST_P(LoopEquivalence, OtherBudgetsGiveThePlainResultsOfTheirBudget) {
  const Case& c = GetParam();
  const int unreachable = c.W * c.H * c.Z + 1;
  const Outcome tenIterations = Run(PlainOptions());
  for (const int budget : {1, 2, kUntilConverged}) {
    SCOPED_TRACE(::testing::Message() << "budget " << budget);
    ErosionLoopOptions plainOptions = PlainOptions();
    plainOptions.iterations = budget == kUntilConverged ? unreachable : budget;
    const Outcome plain = Run(plainOptions);
    if (budget == 1) {
      // The fixture must tell the budgets apart (with 2 its point-to-point distances happen to
      // be final already, though the transforms have not confirmed it).
      EXPECT_NE(plain.result, tenIterations.result);
    }
    std::vector<std::pair<const char*, ErosionLoopOptions>> variants;
    for (int workers : {1, 3}) {
      ErosionLoopOptions table;
      table.workers = workers;
      variants.emplace_back("table", table);
      table.trustSurveyedBoxes = false;
      variants.emplace_back("table, corners checked", table);
      ErosionLoopOptions kept = KeptOptions();
      kept.workers = workers;
      variants.emplace_back("kept", kept);
    }
    variants.emplace_back("plain", PlainOptions());
    for (auto& [name, options] : variants) {
      SCOPED_TRACE(::testing::Message() << name << ", " << options.workers << " workers");
      options.iterations = budget;
      const Outcome outcome = Run(options);
      ExpectSame(plain, outcome);
      EXPECT_EQ(outcome.usedReferenceTable,
                options.referenceTable && !c.maskMode && budget == kUntilConverged);
    }
  }
}

// Fewer workers than threads: each worker's transforms share the threads left over (4 on one
// worker, 3 on each of two), and the outputs stay the plain loop's.
TEST_P(LoopEquivalence, TransformsOnSeveralThreadsGiveThePlainResults) {
  ExpectPlainOnThreads({{1, 4}, {2, 7}});
}

// Threads without a point of their own (workers at the end of a radius or waiting for their turn
// on the mean map, threads the workers leave over) join the transforms still running between
// their passes, and the outputs stay the plain loop's.
TEST_P(LoopEquivalence, IdleThreadsJoiningRunningTransformsGiveThePlainResults) {
  ExpectPlainOnThreads({{3, 3}, {4, 9}, {6, 8}});
}

// Points measured elsewhere (here: a helper's server in the same process, on copies of the
// loop's input) beside the workers give the plain loop's outputs to the bit.
TEST_P(LoopEquivalence, RemoteSlotsGiveThePlainResults) {
  const Case& c = GetParam();
  const Outcome plain = Run(PlainOptions());
  struct Variant {
    const char* name;
    ErosionLoopOptions options;
    int slots;
  };
  std::vector<Variant> variants;
  for (const auto& [workers, slots] : {std::pair{1, 1}, {1, 3}, {2, 2}, {3, c.n}}) {
    ErosionLoopOptions table;
    table.workers = workers;
    variants.push_back({"table", table, slots});
    ErosionLoopOptions kept = KeptOptions();
    kept.workers = workers;
    variants.push_back({"kept", kept, slots});
    ErosionLoopOptions every = PlainOptions();
    every.workers = workers;
    variants.push_back({"every", every, slots});
  }
  ErosionLoopOptions inFlight;
  inFlight.workers = 1;
  inFlight.radiiInFlight = 4;
  variants.push_back({"table, radii in flight", inFlight, 2});
  // Which thread takes a point is the scheduler's choice; over all variants the slots take some.
  std::atomic<int> measured{0};
  for (Variant& variant : variants) {
    SCOPED_TRACE(::testing::Message() << variant.name << ", " << variant.options.workers
                                      << " workers, " << variant.slots << " slots");
    HelperInput helper = HelperCopy(variant.options.radiiInFlight);
    PointServer server(helper);
    InProcessSlots slots(server, variant.slots);
    RemotePoints remote = slots.Remote([&measured](const RemoteRequest&) { ++measured; });
    variant.options.remote = &remote;
    const Outcome outcome = Run(variant.options);
    ExpectSame(plain, outcome);
  }
  EXPECT_GT(measured.load(), 0);
}

// Radius 0: workers whose points wait for an earlier one's turn on the mean map leave their maps
// parked and take the next point; the parked points add later, each in its turn, and the outputs
// stay the plain loop's. A slot whose points are slow to come back makes the workers park.
TEST_P(LoopEquivalence, ParkedMapsGiveThePlainResults) {
  const Outcome plain = Run(PlainOptions());
  int parked = 0;
  for (const auto& [workers, maps, slots] :
       {std::tuple{3, 2, 1}, {4, 3, 1}, {2, 1, 2}, {5, 4, 0}, {3, 8, 0}}) {
    for (Source& source : Sources()) {
      ErosionLoopOptions& options = source.options;
      options.workers = workers;
      options.parkedMaps = maps;
      // With more threads than workers the table is made beside the first points.
      options.threads = workers + 1;
      SCOPED_TRACE(::testing::Message() << workers << " workers, " << maps << " parked maps, "
                                        << slots << " slots, " << source.name);
      HelperInput helper = HelperCopy(options.radiiInFlight);
      PointServer server(helper);
      InProcessSlots inProcess(server, slots);
      RemotePoints remote = inProcess.Remote([](const RemoteRequest& request) {
        if (request.r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
      if (slots > 0) options.remote = &remote;
      const Outcome outcome = Run(options);
      ExpectSame(plain, outcome);
      parked += outcome.parkedPoints;
    }
  }
  EXPECT_GT(parked, 0);
}

// The loop's workers and a helper's server on compact maps give what the loop gives on dense
// maps over the box, the measure of the compact ones: every line, preview and the mean map.
TEST_P(LoopEquivalence, CompactMapsGiveTheDenseMapsResults) {
  ErosionLoopOptions table;
  ErosionLoopOptions edited = KeptOptions(0);  // every slice beyond the budget: transforms again
  const struct {
    const char* name;
    ErosionLoopOptions options;
  } sources[] = {{"table", table},
                 {"kept", KeptOptions()},
                 {"every", PlainOptions()},
                 {"kept, no slice budget", edited}};
  std::atomic<int> measured{0};
  for (const auto& source : sources) {
    for (const auto& [workers, slots] : {std::pair{1, 0}, {3, 0}, {1, 2}, {2, 3}}) {
      SCOPED_TRACE(::testing::Message()
                   << source.name << ", " << workers << " workers, " << slots << " slots");
      ErosionLoopOptions dense = source.options;
      dense.compactMaps = false;
      dense.workers = workers;
      const Outcome want = Run(dense);
      ErosionLoopOptions compact = source.options;
      compact.workers = workers;
      HelperInput helper = HelperCopy(compact.radiiInFlight);
      PointServer server(helper);
      InProcessSlots<CompactPointMaps> inProcess(server, slots);
      RemotePoints remote = inProcess.Remote([&measured](const RemoteRequest&) { ++measured; });
      if (slots > 0) compact.remote = &remote;
      ExpectSame(want, Run(compact));
    }
  }
  EXPECT_GT(measured.load(), 0);
}

// A metric's results the same bits every way: from the shared table of binary mode where the
// metric has one (made and checked with that metric), dense and compact maps, kept or
// recomputed references, and each (workers, threads, slots) of `ways`.
void LoopEquivalence::ExpectTheSameResultsEveryWay(
    const DistanceMetric& metric, const Outcome& want,
    const std::vector<std::tuple<int, int, int>>& ways) {
  struct Variant {
    const char* name;
    ErosionLoopOptions options;
    int slots;
  };
  std::vector<Variant> variants;
  for (const auto& [workers, threads, slots] : ways) {
    ErosionLoopOptions table, kept = KeptOptions(), every = PlainOptions();
    for (auto [name, options] : {std::pair{"table", &table}, {"kept", &kept}, {"every", &every}}) {
      options->metric = metric;
      options->workers = workers;
      options->threads = threads;
      options->voxelsPerTransformThread = 1;  // the fixtures are small
      variants.push_back({name, *options, slots});
    }
  }
  for (Variant& variant : variants) {
    SCOPED_TRACE(::testing::Message()
                 << variant.name << ", " << variant.options.workers << " workers, "
                 << variant.options.threads << " threads, " << variant.slots << " slots");
    HelperInput helper = HelperCopy(variant.options.radiiInFlight);
    helper.metric = metric;
    PointServer server(helper);
    InProcessSlots<CompactPointMaps> inProcess(server, variant.slots);
    RemotePoints remote = inProcess.Remote([](const RemoteRequest&) {});
    if (variant.slots > 0) variant.options.remote = &remote;
    const Outcome outcome = Run(variant.options);
    // Non-cubic voxels have no table: a reference transform runs per point.
    EXPECT_EQ(outcome.usedReferenceTable,
              variant.options.referenceTable && !GetParam().maskMode && metric.voxel.Cubic());
    ExpectSame(want, outcome);
  }
}

// The 5x5x5 metric: its own results (not the 26 neighbours'), the same every way.
TEST_P(LoopEquivalence, TheFinerMetricGivesTheSameResultsEveryWay) {
  ErosionLoopOptions plain = PlainOptions();
  plain.metric = Metric::k5x5x5;
  plain.compactMaps = false;
  const Outcome want = Run(plain);
  EXPECT_NE(want.result, Run(PlainOptions()).result);
  ExpectTheSameResultsEveryWay(Metric::k5x5x5, want,
                               {{1, 1, 0}, {3, 3, 0}, {1, 4, 0}, {2, 7, 0}, {1, 1, 2}, {2, 2, 3}});
}

// Non-cubic voxels, both metrics: results of their own, the same every way.
TEST_P(LoopEquivalence, NonCubicVoxelsGiveTheSameResultsEveryWay) {
  for (const DistanceMetric& metric : {DistanceMetric(Metric::k3x3x3, {1, 1, 0.5}),
                                       DistanceMetric(Metric::k5x5x5, {0.7, 1, 1.3})}) {
    SCOPED_TRACE(std::string(MetricName(metric.neighbourhood)));
    ErosionLoopOptions plain = PlainOptions();
    plain.metric = metric;
    plain.compactMaps = false;
    const Outcome want = Run(plain);
    // A plane of square pixels measures as cubic voxels whatever their thickness.
    ErosionLoopOptions cubic = plain;
    cubic.metric = metric.neighbourhood;
    if (GetParam().twoDInput && metric.voxel.x == metric.voxel.y) {
      EXPECT_EQ(want.result, Run(cubic).result);
    } else {
      EXPECT_NE(want.result, Run(cubic).result);
    }
    ExpectTheSameResultsEveryWay(metric, want, {{1, 1, 0}, {2, 7, 0}, {2, 2, 3}});
  }
}

// A remote point that fails (its process ran out of memory) ends the loop with that failure;
// the result lines written until then are the plain run's, every radius committed before it.
TEST_P(LoopEquivalence, ARemoteFailureEndsTheLoopAfterAWholeRadius) {
  const Outcome plain = Run(PlainOptions());
  const auto radiusZeroEnd =
      std::find_if(plain.result.begin(), plain.result.end(),
                   [](const std::string& line) { return line.starts_with("Volume = "); });
  for (const int failAt : {0, 2}) {
    SCOPED_TRACE(::testing::Message() << "fails from radius " << failAt);
    // The worker may take every point of such a small run before a slot thread wakes: the run
    // is repeated until a slot was handed a point it fails.
    bool failed = false;
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
      HelperInput helper = HelperCopy(2);
      PointServer server(helper);
      InProcessSlots slots(server, 3);
      std::atomic<bool> thrown{false};
      RemotePoints remote = slots.Remote([failAt, &thrown](const RemoteRequest& request) {
        if (request.r < failAt) return;
        thrown = true;
        throw std::runtime_error("rank 1: out of memory");
      });
      ErosionLoopOptions options;
      options.workers = 1;
      options.radiiInFlight = 2;
      options.remote = &remote;
      std::vector<std::string> written;
      try {
        Run(options, false, &written);
      } catch (const std::runtime_error& e) {
        failed = true;
        EXPECT_STREQ(e.what(), "rank 1: out of memory");
      }
      EXPECT_EQ(failed, thrown.load());
      ASSERT_LE(written.size(), plain.result.size());
      EXPECT_TRUE(std::equal(written.begin(), written.end(), plain.result.begin()));
      // With two radii in flight, no point of radius 2 is handed out before radius 0 is whole.
      if (failed && failAt == 2) {
        EXPECT_GT(written.size(), std::size_t(radiusZeroEnd - plain.result.begin()));
      }
    }
    EXPECT_TRUE(failed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, LoopEquivalence,
    ::testing::Values(Case{"binary", 22, 18, 14, false, false, 7, false, 11},
                      Case{"binary_edited_display", 22, 18, 14, false, false, 7, true, 12},
                      Case{"mask", 20, 16, 12, false, true, 6, false, 15},
                      Case{"mask_edited_display", 20, 16, 12, false, true, 6, true, 13},
                      Case{"two_d_input", 40, 30, 1, true, false, 8, true, 14}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tort
