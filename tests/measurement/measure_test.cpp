// The entry point in memory: its events, its inputs of every voxel type, its refusals as values,
// and a run stopped between points.
#include "measurement/measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/volume_checks.h"
#include "tools/sample_volume.h"

namespace tort {
namespace {

F3DTModel<unsigned char> Porous(int size, std::uint32_t seed) {
  return PorousSample(size, size, size, seed, 2, 4);
}

// The seed is fixed, so two runs on one volume draw the same starting points and can be compared
// bit for bit. A test that needs other settings changes its own copy.
MeasureOptions Options(int points = 8) {
  MeasureOptions o;
  o.sampling = SamplingMethod::kStratified;
  o.points = points;
  o.seed = 3;
  o.threads = 2;
  return o;
}

// The view keeps the pointer it is given, so the caller's buffer has to outlive the call to
// Measure.
MeasureInput ViewOf(const void* data, VoxelType type, int W, int H, int Z) {
  MeasureInput in;
  in.volume.view = VolumeView{data, type, W, H, Z};
  return in;
}

MeasureInput ViewOf(const F3DTModel<unsigned char>& v) {
  return ViewOf(v.Data, VoxelType::kUint8, v.W, v.H, v.Z);
}

// Every event as one word, and the answers a caller may give.
class Recorder : public MeasureObserver {
 public:
  // One list in call order. Derived recorders push their own words into it, which lets a test
  // check what came directly before or after an event.
  std::vector<std::string> events;
  std::optional<PreviewRequest> preview;  // none: no preview wanted
  int previews = 0;
  // A negative value never stops the run.
  int stopAfterPoints = -1;  // stops once this many points were done
  // Counted over all radii and never reset, so with n starting points the value n + 2 is reached
  // two points into radius 1.
  int points = 0;

  // The enumerator's value is the index into the words, so they must stand in the order of Stage,
  // with one word for each value.
  void StageStarted(Stage stage) override {
    const char* names[] = {"tests", "preprocessing", "second tests", "starting points"};
    events.push_back(names[static_cast<int>(stage)]);
  }
  void SamplingStarted(SamplingMethod) override { events.push_back("sampling"); }
  void PointsSampled(const SampledPoints&) override { events.push_back("sampled"); }
  void LoopPlanned(const LoopPlan&) override { events.push_back("planned"); }
  void LoopStarted() override { events.push_back("loop"); }
  void RadiusStarted(int r, int) override { events.push_back("radius " + std::to_string(r)); }
  // The index starts again at 0 with each radius, while the counter behind StopRequested keeps
  // growing.
  void PointDone(const PointEvent& e) override {
    events.push_back("point " + std::to_string(e.i));
    ++points;
  }
  std::optional<PreviewRequest> PreviewWanted() override { return preview; }
  void PreviewReady(const PointEvent&, F2DTModel<double>&) override { ++previews; }
  void RadiusDone(const RadiusResult& r) override {
    events.push_back("done " + std::to_string(r.r));
  }
  // The counter never falls, so once this answers true it answers true at every later call as
  // well.
  bool StopRequested() override { return stopAfterPoints >= 0 && points >= stopAfterPoints; }
};

// A refusal is recorded with its message, and std::get then throws, which ends the test there. The
// result is a reference into the outcome: keep the outcome in a variable if the measurement is
// used after the full expression.
const Measurement& Completed(const MeasureOutcome& outcome) {
  if (const MeasureError* e = std::get_if<MeasureError>(&outcome)) {
    ADD_FAILURE() << "refused: " << e->message;
  }
  return std::get<Measurement>(outcome);
}

// Comparing bit patterns is stricter than == on doubles: 0.0 differs from -0.0, and a NaN equals a
// NaN with the same bits, where == would call them different.
std::vector<std::uint64_t> Bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits;
  for (const double v : values)
    bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

// Everything a run reports, to the bit.
void ExpectSameMeasurement(const Measurement& a, const Measurement& b) {
  // This guards the indexing of b.radii below. A failed ASSERT returns from this helper only, and
  // the calling test goes on.
  ASSERT_EQ(a.radii.size(), b.radii.size());
  for (std::size_t k = 0; k < a.radii.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(a.radii[k].status, b.radii[k].status);
    EXPECT_EQ(Bits(a.radii[k].mCoefficients), Bits(b.radii[k].mCoefficients));
    EXPECT_EQ(Bits(a.radii[k].reported), Bits(b.radii[k].reported));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.radii[k].mScalar),
              std::bit_cast<std::uint64_t>(b.radii[k].mScalar));
    EXPECT_EQ(a.radii[k].volume, b.radii[k].volume);
  }
  // Sizes first, so that maps of different extent are reported as such and not as one long list of
  // unequal values.
  ASSERT_EQ(a.meanMap.Size(), b.meanMap.Size());
  const std::vector<double> ma(a.meanMap.Data, a.meanMap.Data + a.meanMap.Size());
  const std::vector<double> mb(b.meanMap.Data, b.meanMap.Data + b.meanMap.Size());
  EXPECT_EQ(Bits(ma), Bits(mb));
}

// The expected events come in two parts that overlap in one: the opening nine, whose last is
// "radius 0", and the loop, which begins with that same event at index 8.
TEST(Measure, EventsFollowTheStagesOfTheRun) {
  const F3DTModel<unsigned char> v = Porous(20, 4);
  Recorder events;
  const MeasureOutcome outcome = Measure(ViewOf(v), Options(4), events);
  const Measurement& m = Completed(outcome);
  ASSERT_FALSE(m.radii.empty());
  const std::vector<std::string> start = {"tests",           "preprocessing", "second tests",
                                          "starting points", "sampling",      "sampled",
                                          "planned",         "loop",          "radius 0"};
  // Keeps begin() + 9 below within the list.
  ASSERT_GT(events.events.size(), start.size());
  EXPECT_EQ(std::vector<std::string>(events.events.begin(), events.events.begin() + 9), start);
  // Every radius: its start, its points in order, its end; the result keeps them all.
  const int n = static_cast<int>(m.sampled.points.size());
  // With a single point the order within a radius would prove nothing.
  ASSERT_GT(n, 1);
  std::vector<std::string> loop;
  // Builds the loop's full list from the result itself. With n = 4 each radius gives six events:
  // its start, points 0 to 3, and its end.
  for (std::size_t r = 0; r < m.radii.size(); ++r) {
    loop.push_back("radius " + std::to_string(r));
    for (int i = 0; i < n; ++i)
      loop.push_back("point " + std::to_string(i));
    loop.push_back("done " + std::to_string(r));
    EXPECT_EQ(m.radii[r].r, int(r));
  }
  // Comparing up to end() also shows that no event follows the last "done", and that points are
  // reported in index order although the options ask for two threads.
  EXPECT_EQ(std::vector<std::string>(events.events.begin() + 8, events.events.end()), loop);
  EXPECT_FALSE(m.cancelled);
  EXPECT_EQ(m.sampled.seed, 3u);
  EXPECT_FALSE(m.sampled.seedDrawn);
  // The mean map has the extent of the box, which may be smaller than the input volume.
  EXPECT_EQ(m.meanMap.W, m.boxW);
  EXPECT_EQ(m.meanMap.Z, m.boxZ);
  EXPECT_GT(m.phaseFraction, 0.0);
  EXPECT_LT(m.phaseFraction, 1.0);
  for (const StartingPoint& p : m.sampled.points) {
    // Indexed with the input's own W and H: starting points are given in the coordinates of the
    // input, not in those of the box.
    const std::size_t k = std::size_t((p.z * v.H + p.y) * v.W + p.x);
    EXPECT_EQ(v.Data[k], 255) << "a starting point outside the phase";
  }
}

TEST(Measure, EveryVoxelTypeAndTheHandedOverVolumeGiveTheSameResult) {
  const F3DTModel<unsigned char> v = Porous(18, 7);
  Recorder quiet;
  const MeasureOutcome plain = Measure(ViewOf(v), Options(), quiet);
  const std::size_t N = v.Size();
  // The phase as 1 (a NumPy bool array), and in every wider type.
  std::vector<std::uint8_t> ones(N);
  std::vector<std::uint16_t> u16(N);
  std::vector<std::int32_t> i32(N);
  std::vector<std::uint32_t> u32(N);
  std::vector<std::int8_t> i8(N);
  std::vector<std::int16_t> i16(N);
  std::vector<std::int64_t> i64(N);
  std::vector<std::uint64_t> u64(N);
  // The wider types carry the phase as 255, the bool and int8 arrays as 1. Both forms have to give
  // the result of the plain 0/255 volume.
  for (std::size_t k = 0; k < N; ++k) {
    ones[k] = v.Data[k] != 0;
    u16[k] = v.Data[k];
    i32[k] = v.Data[k];
    u32[k] = v.Data[k];
    i8[k] = static_cast<std::int8_t>(ones[k]);  // 255 is no int8
    i16[k] = v.Data[k];
    i64[k] = v.Data[k];
    u64[k] = v.Data[k];
  }
  const struct {
    const char* name;
    const void* data;
    VoxelType type;
  } cases[] = {
      {"bool", ones.data(), VoxelType::kUint8}, {"uint16", u16.data(), VoxelType::kUint16},
      {"int32", i32.data(), VoxelType::kInt32}, {"uint32", u32.data(), VoxelType::kUint32},
      {"int8", i8.data(), VoxelType::kInt8},    {"int16", i16.data(), VoxelType::kInt16},
      {"int64", i64.data(), VoxelType::kInt64}, {"uint64", u64.data(), VoxelType::kUint64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary outcome lives until the end of the full expression, so the reference from
    // Completed stays valid during the comparison.
    ExpectSameMeasurement(
        Completed(Measure(ViewOf(c.data, c.type, v.W, v.H, v.Z), Options(), quiet)),
        Completed(plain));
  }
  MeasureInput handed;
  // The other way in: the volume is in the input's own storage, marked as handed over, and the
  // view is left at its default. The storage needs its size before the copy.
  Resize(handed.volume.owned, v.W, v.H, v.Z);
  std::copy_n(v.Data, v.Size(), handed.volume.owned.Data);
  // Tells Measure to take the owned volume instead of the view. The input is moved in, so nothing
  // here uses it afterwards.
  handed.volume.handedOver = true;
  ExpectSameMeasurement(Completed(Measure(std::move(handed), Options(), quiet)), Completed(plain));
}

TEST(Measure, PreviewsAreComputedOnlyWhenAskedForAndChangeNoResult) {
  const F3DTModel<unsigned char> v = Porous(18, 9);
  Recorder none, some;
  some.preview = PreviewRequest{5, 1};
  const MeasureOutcome a = Measure(ViewOf(v), Options(), none);
  const MeasureOutcome b = Measure(ViewOf(v), Options(), some);
  EXPECT_EQ(none.previews, 0);
  // This recorder answers every PreviewWanted with a request, so each point done must bring
  // exactly one preview.
  EXPECT_EQ(some.previews, some.points);
  ExpectSameMeasurement(Completed(a), Completed(b));
}

// One case for each kind of refusal, compared with the full message. The options are valid except
// in the last two cases, so there the volume passes and the option is what gets refused.
TEST(Measure, RefusalsAreValuesWithTheProgramsMessages) {
  const F3DTModel<unsigned char> v = Porous(12, 2);
  std::vector<std::uint16_t> wide(v.Size());
  for (std::size_t k = 0; k < v.Size(); ++k)
    wide[k] = v.Data[k] != 0 ? 65535 : 0;
  // Values that a cast to 8 bits would take for 0 or 255 (-256, 2^32 + 255, 2^64 - 1).
  std::vector<std::int8_t> negative8(v.Size());
  std::vector<std::int64_t> wide64(v.Size());
  std::vector<std::uint64_t> huge64(v.Size());
  for (std::size_t k = 0; k < v.Size(); ++k) {
    // As an int8, -1 has the bits of 255, so it would pass for phase if it were read as an
    // unsigned byte.
    negative8[k] = v.Data[k] != 0 ? -1 : 0;
    wide64[k] = v.Data[k] != 0 ? (std::int64_t(1) << 32) + 255 : -256;
    huge64[k] = v.Data[k] != 0 ? ~std::uint64_t(0) : 0;
  }
  // The values 0, 10, 20, 30 and 40: five intensities, one more than the message allows.
  F3DTModel<unsigned char> five(5, 1, 1);
  for (int x = 0; x < 5; ++x)
    five[x] = static_cast<unsigned char>(x * 10);
  MeasureOptions badType = Options();
  // The lookup does not fail here. Its refusal text is stored in the options and comes back as the
  // error of the run.
  badType.sampling = SamplingMethodNamed("Random");
  MeasureOptions negative = Options();
  negative.points = -2;
  const struct {
    const char* name;
    VolumeView view;
    MeasureOptions options;
    std::string message;
  } cases[] = {
      {"zero dimension",
       {v.Data, VoxelType::kUint8, 0, 4, 4},
       Options(),
       "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO"},
      // Refused from its dimensions alone: the null data is never read.
      {"too big", {nullptr, VoxelType::kUint8, 1001, 1000, 1000}, Options(), kTooBigRefusal},
      {"values past 255",
       {wide.data(), VoxelType::kUint16, v.W, v.H, v.Z},
       Options(),
       kNotIntegersRefusal},
      {"negative int8",
       {negative8.data(), VoxelType::kInt8, v.W, v.H, v.Z},
       Options(),
       kNotIntegersRefusal},
      {"int64 past 2^32",
       {wide64.data(), VoxelType::kInt64, v.W, v.H, v.Z},
       Options(),
       kNotIntegersRefusal},
      {"uint64 past 2^63",
       {huge64.data(), VoxelType::kUint64, v.W, v.H, v.Z},
       Options(),
       kNotIntegersRefusal},
      {"five intensities",
       {five.Data, VoxelType::kUint8, 5, 1, 1},
       Options(),
       "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES"},
      {"sampling method",
       {v.Data, VoxelType::kUint8, v.W, v.H, v.Z},
       badType,
       "ERROR SAMPLING METHOD: TYPE 'Random' IS NEITHER '1D' NOR 'Stratified'"},
      {"negative points",
       {v.Data, VoxelType::kUint8, v.W, v.H, v.Z},
       negative,
       "ERROR STARTING POINTS: NUMBER -2 IS NEGATIVE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder quiet;
    // A new input for every case, since Measure receives it by move.
    MeasureInput input;
    input.volume.view = c.view;
    const MeasureOutcome outcome = Measure(std::move(input), c.options, quiet);
    const MeasureError* error = std::get_if<MeasureError>(&outcome);
    // Stops the case if the run was not refused, because the lines below dereference the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, MeasureErrorKind::kRefusedInput);
    EXPECT_EQ(error->message, c.message);
  }
}

// The run's warnings come as events with the program's lines, as soon as they are found: after
// the sampling, and after radius 0.
TEST(Measure, WarningsAreEventsAfterTheSamplingAndAfterRadiusZero) {
  class Warnings : public Recorder {
   public:
    std::vector<RunWarning> warnings;
    // Stays -1 until the sampling reports. The count is needed later to build the expected text of
    // the warning.
    int sampled = -1;
    void PointsSampled(const SampledPoints& p) override {
      // The base call puts "sampled" in the list first. Without it the warning could not be found
      // directly after that event.
      Recorder::PointsSampled(p);
      sampled = static_cast<int>(p.points.size());
    }
    void Warned(const RunWarning& w) override {
      warnings.push_back(w);
      events.push_back("warned");
    }
  };
  F3DTModel<unsigned char> single(8, 8, 8);
  std::fill_n(single.Data, single.Size(), 0);
  // A single phase voxel, so eight points are asked for where there is room for one.
  single(4, 4, 4) = 255;
  // Two cubes apart: 1D sampling of two points takes one in each, and neither reaches the other.
  F3DTModel<unsigned char> apart(10, 10, 10);
  std::fill_n(apart.Data, apart.Size(), 0);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        // The cubes fill 1 to 2 and 7 to 8 on each axis, which leaves four solid planes, 3 to 6,
        // between them.
        apart(1 + x, 1 + y, 1 + z) = 255;
        apart(7 + x, 7 + y, 7 + z) = 255;
      }
  const F3DTModel<unsigned char> porous = Porous(12, 2);
  MeasureOptions two = Options(2);
  two.sampling = SamplingMethod::kOneD;
  const struct {
    const char* name;
    const F3DTModel<unsigned char>& volume;
    MeasureOptions options;
    RunWarningKind kind;
    std::string after;  // the event the warning follows
  } cases[] = {
      {"one voxel", single, Options(), RunWarningKind::kFewStartingPoints, "sampled"},
      {"no point asked", porous, Options(0), RunWarningKind::kFewStartingPoints, "sampled"},
      {"two points apart", apart, two, RunWarningKind::kNoPointReachesAnother, "done 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new observer for each case, so that the count of warnings and the place of "warned" belong
    // to one run.
    Warnings observer;
    Completed(Measure(ViewOf(c.volume), c.options, observer));
    ASSERT_EQ(observer.warnings.size(), 1u);
    EXPECT_EQ(observer.warnings[0].kind, c.kind);
    const auto at = std::find(observer.events.begin(), observer.events.end(), "warned");
    // Makes the step back to at - 1 valid. The word is known to be in the list, since exactly one
    // warning was counted above.
    ASSERT_NE(at, observer.events.begin());
    EXPECT_EQ(*(at - 1), c.after);
    // The expected line comes from the library's own text functions, so this checks that the event
    // carries that line, not its wording. If they give no text, the comparison is with an empty
    // string.
    const std::optional<std::string> text =
        c.kind == RunWarningKind::kFewStartingPoints
            ? FewStartingPointsWarning(observer.sampled)
            : NoPointReachesAnotherWarning(0, std::vector<double>{0.0, 0.0});
    EXPECT_EQ(observer.warnings[0].text, text.value_or(""));
  }
  Warnings sound;
  // The volume is a temporary that the view points into. It lives until the end of this full
  // expression, and so through the whole run.
  Completed(Measure(ViewOf(Porous(14, 3)), Options(), sound));
  EXPECT_TRUE(sound.warnings.empty());
}

// `chosen` holds `want`, or without it exactly `refusal`.
template <typename T>
void ExpectChosen(const OrRefusal<T>& chosen, const std::optional<T>& want,
                  const std::string& refusal) {
  // The held alternative is asserted before std::get, which would throw on the wrong one.
  if (want) {
    ASSERT_TRUE(std::holds_alternative<T>(chosen));
    EXPECT_EQ(std::get<T>(chosen), *want);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(chosen));
    EXPECT_EQ(std::get<std::string>(chosen), refusal);
  }
}

// The names the parameter file and Python give: exact spelling only, the refusal the run's line.
TEST(MeasureOptions, NamesGiveTheirMethodOrAxesElseTheRunsRefusal) {
  const struct {
    std::string_view name;
    std::optional<SamplingMethod> method;  // none: refused
  } methods[] = {{"1D", SamplingMethod::kOneD},
                 {"Stratified", SamplingMethod::kStratified},
                 {"stratified", std::nullopt},
                 {"1d", std::nullopt},
                 {"", std::nullopt},
                 {"Stratified ", std::nullopt}};
  for (const auto& c : methods) {
    SCOPED_TRACE(std::string(c.name));
    ExpectChosen(SamplingMethodNamed(c.name), c.method,
                 "ERROR SAMPLING METHOD: TYPE '" + std::string(c.name) +
                     "' IS NEITHER '1D' NOR 'Stratified'");
  }
  // Bit 0 is x, bit 1 is y and bit 2 is z, so "zx" gives 0b101. Order and repeats do not matter:
  // "yyy" is just y, 0b010. The empty string is a valid, empty set, unlike the empty sampling
  // method above.
  const struct {
    std::string_view letters;
    std::optional<AxisSet> axes;  // none: refused
  } axes[] = {{"", AxisSet{}},         {"x", AxisSet{0b001}},   {"zx", AxisSet{0b101}},
              {"yyy", AxisSet{0b010}}, {"xyz", AxisSet{0b111}}, {"X", std::nullopt},
              {"x,y", std::nullopt},   {"w", std::nullopt}};
  for (const auto& c : axes) {
    SCOPED_TRACE(std::string(c.letters));
    ExpectChosen(
        AxesNamed(c.letters), c.axes,
        "ERROR DIRECTIONS: '" + std::string(c.letters) + "' IS NOT A SET OF THE AXES x, y, z");
  }
}

// A refused name is reported where the run would use it: a volume refused by the tests wins.
TEST(MeasureOptions, ARefusedNameComesAfterTheRefusalsOfTheVolume) {
  F3DTModel<unsigned char> five(5, 1, 1);
  for (int x = 0; x < 5; ++x)
    five[x] = static_cast<unsigned char>(x * 10);
  MeasureOptions o = Options();
  // Both options hold a refusal, and the volume has five intensities. Only one message can come
  // back, which shows that the tests of the volume run before the options are used.
  o.sampling = SamplingMethodNamed("Random");
  o.directions = AxesNamed("q");
  Recorder quiet;
  const MeasureOutcome outcome = Measure(ViewOf(five), o, quiet);
  ASSERT_TRUE(std::holds_alternative<MeasureError>(outcome));
  EXPECT_EQ(std::get<MeasureError>(outcome).message,
            "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES");
}

TEST(Measure, TheSecondVolumeIsAskedForOnlyWhenPreprocessingNeedsIt) {
  const F3DTModel<unsigned char> v = Porous(12, 5);
  int asked = 0;
  // Returning a string means the load failed. The counter is captured by reference, so the copies
  // of this lambda given to the three inputs all count in the same variable.
  auto second = [&asked]() -> SecondVolume {
    ++asked;
    return std::string("ERROR FILE: FILE second DOES NOT EXIST");
  };
  Recorder quiet;
  MeasureInput without = ViewOf(v);
  without.second = second;
  // The loader is set but withSke is not, so it must not be called.
  Completed(Measure(std::move(without), Options(), quiet));
  EXPECT_EQ(asked, 0);

  // A first volume refused at its tests never loads the second.
  F3DTModel<unsigned char> grey(3, 1, 1);
  // Three intensities are few enough for the limit on their number but still not binary, so this
  // volume falls at a different test from the five-intensity one.
  grey[0] = 0, grey[1] = 100, grey[2] = 255;
  MeasureInput refused = ViewOf(grey);
  refused.withSke = true;
  refused.second = second;
  const MeasureOutcome a = Measure(std::move(refused), Options(), quiet);
  EXPECT_EQ(std::get<MeasureError>(a).message, "ERROR IMAGE: THE IMAGE IS NOT BINARY");
  EXPECT_EQ(asked, 0);

  MeasureInput with = ViewOf(v);
  with.withSke = true;
  with.second = second;
  const MeasureOutcome b = Measure(std::move(with), Options(), quiet);
  EXPECT_EQ(asked, 1);
  // The loader's text becomes the message of the error unchanged.
  EXPECT_EQ(std::get<MeasureError>(b).message, "ERROR FILE: FILE second DOES NOT EXIST");

  F3DTModel<unsigned char> small(4, 4, 4);
  MeasureInput other = ViewOf(v);
  other.withSke = true;
  // A load that succeeds returns an InputVolume, here a view of 4 x 4 x 4 voxels against the first
  // volume's 12 x 12 x 12. The view points into `small`, which therefore has to outlive the run.
  other.second = [&small]() -> SecondVolume {
    InputVolume s;
    s.view = VolumeView{small.Data, VoxelType::kUint8, 4, 4, 4};
    return s;
  };
  const MeasureOutcome c = Measure(std::move(other), Options(), quiet);
  EXPECT_EQ(std::get<MeasureError>(c).message,
            "ERROR DIMENSIONS: THE SECOND VOLUME HAS NOT THE SAME DIMENSIONS AS I");
}

TEST(Measure, AStopBetweenPointsKeepsTheFinishedRadii) {
  const F3DTModel<unsigned char> v = Porous(20, 4);
  Recorder whole;
  const MeasureOutcome whole_outcome = Measure(ViewOf(v), Options(4), whole);
  const Measurement& all = Completed(whole_outcome);
  // The stop below falls in radius 1, so the complete run must have measured at least radii 0 and
  // 1.
  ASSERT_GE(all.radii.size(), 2u);

  const int n = static_cast<int>(all.sampled.points.size());

  // Two points into radius 1: radius 0 is kept whole, radius 1 is dropped.
  Recorder stopped;
  stopped.stopAfterPoints = n + 2;
  const MeasureOutcome outcome = Measure(ViewOf(v), Options(4), stopped);
  const Measurement& part = Completed(outcome);
  EXPECT_TRUE(part.cancelled);
  // No point is reported after the one at which the stop was reached, even with two threads.
  EXPECT_EQ(stopped.points, n + 2);
  ASSERT_EQ(part.radii.size(), 1u);
  EXPECT_EQ(Bits(part.radii[0].mCoefficients), Bits(all.radii[0].mCoefficients));
  EXPECT_EQ(part.radii[0].mScalar, all.radii[0].mScalar);
  // The mean map is ready once radius 0 is over, so a stop in radius 1 does not lose it.
  EXPECT_EQ(part.meanMap.Size(), all.meanMap.Size());

  // Within radius 0: no radius, and no mean map.
  Recorder early;
  early.stopAfterPoints = 1;
  const MeasureOutcome early_outcome = Measure(ViewOf(v), Options(4), early);
  const Measurement& none = Completed(early_outcome);
  EXPECT_TRUE(none.cancelled);
  EXPECT_TRUE(none.radii.empty());
  // A map that was never filled has size 1, not 0, so this is the check for no map.
  EXPECT_EQ(none.meanMap.Size(), 1u);
}

// The mean map handed over once radius 0's last point is done and before its RadiusDone, the
// compact form of the result's dense map; without the spread, the result keeps no dense map.
// A run stopped within radius 0 hands none over.
TEST(Measure, TheMeanMapIsHandedOverOnceRadiusZeroIsOverWithOrWithoutTheSpread) {
  class MeanMapRecorder : public Recorder {
   public:
    // Shared ownership keeps the maps usable after Measure has returned, when they are expanded
    // and compared.
    std::vector<std::shared_ptr<const CompactMeanMap>> maps;
    void MeanMapReady(const std::shared_ptr<const CompactMeanMap>& map) override {
      events.push_back("mean map");
      maps.push_back(map);
    }
  };
  const F3DTModel<unsigned char> v = Porous(20, 4);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    MeasureOptions options = Options(4);
    // Replaces the two threads of Options: the order of events and the values must hold for one
    // thread and for several.
    options.threads = threads;
    MeanMapRecorder spread;
    const MeasureOutcome spreadOutcome = Measure(ViewOf(v), options, spread);
    const Measurement& dense = Completed(spreadOutcome);
    // The only option that differs between the two runs.
    options.spreadMeanMap = false;
    MeanMapRecorder compact;
    const MeasureOutcome outcome = Measure(ViewOf(v), options, compact);
    const Measurement& m = Completed(outcome);
    EXPECT_EQ(m.meanMap.Size(), 1u);
    ASSERT_EQ(m.radii.size(), dense.radii.size());
    for (std::size_t k = 0; k < m.radii.size(); ++k)
      EXPECT_EQ(Bits(m.radii[k].mCoefficients), Bits(dense.radii[k].mCoefficients));
    // Both runs must hand over the compact map, and both are held against the dense map of the
    // first run, the only one that keeps it.
    for (const MeanMapRecorder* r : {&spread, &compact}) {
      ASSERT_EQ(r->maps.size(), 1u);
      const auto at = std::find(r->events.begin(), r->events.end(), "mean map");
      const auto done0 = std::find(r->events.begin(), r->events.end(), "done 0");
      ASSERT_NE(done0, r->events.end());
      // Exactly one step apart: nothing may come between the map and the end of radius 0.
      EXPECT_EQ(done0 - at, 1) << "not just before the end of radius 0";
      const int n = static_cast<int>(dense.sampled.points.size());
      // The last point of radius 0 has index n - 1, so the map comes neither earlier nor with a
      // delay.
      EXPECT_EQ(*(at - 1), "point " + std::to_string(n - 1));
      const CompactMeanMap& map = *r->maps[0];
      EXPECT_EQ(map.W, dense.boxW);
      EXPECT_EQ(map.H, dense.boxH);
      EXPECT_EQ(map.Z, dense.boxZ);
      F3DTModel<double> expanded;
      // Spreads the values back over the whole box, so that the compact form can be compared with
      // the dense map voxel by voxel.
      ExpandMeanMap(map.phase, map.Values(), map.W, map.H, map.Z, expanded);
      ASSERT_EQ(expanded.Size(), dense.meanMap.Size());
      EXPECT_EQ(
          Bits(std::vector<double>(expanded.Data, expanded.Data + expanded.Size())),
          Bits(std::vector<double>(dense.meanMap.Data, dense.meanMap.Data + dense.meanMap.Size())));
    }
  }
  MeanMapRecorder early;
  early.stopAfterPoints = 1;
  const MeasureOutcome stopped = Measure(ViewOf(v), Options(4), early);
  EXPECT_TRUE(Completed(stopped).cancelled);
  EXPECT_TRUE(early.maps.empty());
}

// The forecast of the work of each radius, for the time left: from the points still in the
// phase, so it falls with the radius and stops once fewer than two points are in.
TEST(Measure, TheLoopPlanForecastsTheWorkOfEveryRadius) {
  const F3DTModel<unsigned char> v = Porous(24, 6);
  Recorder quiet;
  const MeasureOutcome outcome = Measure(ViewOf(v), Options(27), quiet);
  const Measurement& m = Completed(outcome);
  const std::vector<double>& work = m.plan.work;
  // One entry for each radius from 0 to R, hence R + 1.
  ASSERT_EQ(work.size(), std::size_t(m.R) + 1);
  EXPECT_GT(work[0], 0.0);
  bool ended = false;
  // The forecast may stay level or fall, and after the first zero it has to remain zero.
  for (std::size_t q = 1; q < work.size(); ++q) {
    EXPECT_LE(work[q], work[q - 1]) << q;
    if (ended) {
      EXPECT_EQ(work[q], 0.0) << q;
    }
    ended = ended || work[q] == 0.0;
  }
  // A radius whose points are all out has no work, and the loop measured no radius past the
  // forecast's last one.
  std::size_t last = 0;
  // Finds the last radius of the unbroken run that has work: a forecast of 9, 4, 0, 0 gives 1.
  while (last + 1 < work.size() && work[last + 1] > 0.0)
    ++last;
  // The bound leaves room for one radius beyond that: in the example above, the loop may have
  // measured radius 2 but not radius 3.
  EXPECT_LE(m.radii.back().r, int(last) + 1);
}

TEST(Measure, MaxRadiusShortensThePlansForecastAndItsMemory) {
  const F3DTModel<unsigned char> v = Porous(24, 6);
  Recorder quiet;
  const MeasureOutcome fullOutcome = Measure(ViewOf(v), Options(27), quiet);
  const Measurement& full = Completed(fullOutcome);
  // The full plan needs more than two radii, or a maximum radius of 1 would cut nothing and the
  // comparison of memory below would mean nothing.
  ASSERT_GT(full.plan.radii, 2);
  for (const int maxRadius : {0, 1}) {
    SCOPED_TRACE(maxRadius);
    MeasureOptions o = Options(27);
    o.maxRadius = maxRadius;
    const MeasureOutcome outcome = Measure(ViewOf(v), o, quiet);
    const Measurement& m = Completed(outcome);
    // The forecast of the radii it measures, as the full one has them.
    EXPECT_EQ(m.plan.radii, maxRadius + 1);
    ASSERT_EQ(m.plan.work.size(), std::size_t(maxRadius) + 1);
    for (std::size_t q = 0; q < m.plan.work.size(); ++q)
      EXPECT_EQ(m.plan.work[q], full.plan.work[q]) << q;
    // Without the radii in flight it never opens.
    EXPECT_LT(m.plan.peakBytes, full.plan.peakBytes);
    // The maximum is inclusive: 0 still measures radius 0, and 1 measures two radii.
    EXPECT_EQ(int(m.radii.size()), maxRadius + 1);
  }
  MeasureOptions negative = Options(27);
  negative.maxRadius = -1;
  const MeasureOutcome refused = Measure(ViewOf(v), negative, quiet);
  ASSERT_TRUE(std::holds_alternative<MeasureError>(refused));
  EXPECT_EQ(std::get<MeasureError>(refused).message, "ERROR MAXIMUM RADIUS: NUMBER -1 IS NEGATIVE");
}

TEST(Measure, AMemoryLimitThatHoldsNoStageIsNotEnoughMemory) {
  const F3DTModel<unsigned char> v = Porous(12, 5);
  MeasureOptions o = Options();
  // 1024 bytes, less than one byte for each of the 12 x 12 x 12 = 1728 voxels.
  o.memoryLimitBytes = 1 << 10;
  Recorder quiet;
  const MeasureOutcome outcome = Measure(ViewOf(v), o, quiet);
  const MeasureError& error = std::get<MeasureError>(outcome);
  // A kind of its own, so a caller can tell a lack of memory from an input that was refused.
  EXPECT_EQ(error.kind, MeasureErrorKind::kNotEnoughMemory);
  // rfind with position 0 matches only at the start of the string, so this checks the prefix and
  // leaves the estimated figures after it free to change.
  EXPECT_EQ(error.message.rfind("ERROR: not enough memory: pre-processing needs an estimated ", 0),
            0u)
      << error.message;
}

}  // namespace
}  // namespace tort
