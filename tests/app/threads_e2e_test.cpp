// Whole runs of the built program with every thread count and with a memory limit that holds a
// single worker: the result file, the console, the last preview and the result image must be
// the serial run's, byte for byte; a limit that holds no worker is refused before the loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "containers/units.h"
#include "measurement/preprocess.h"
#include "tests/app/run_fixture.h"
#include "tortuosity/erosion_loop.h"

namespace tort::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Case {
  const char* name;
  std::function<void(const RunDirectory&, std::map<std::string, std::string>&)> setUp;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ThreadCounts : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadCounts, EveryThreadCountGivesTheSerialRun) {
  auto run = [](const std::string& threads, const std::string& memoryLimit) {
    RunDirectory d;
    auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
    // Relative, so the console lines of runs in different directories compare equal.
    keys["IN"] = "in.img";
    keys["Plan3D"] = "7";
    keys["Axe3D"] = "1";
    GetParam().setUp(d, keys);
    if (!threads.empty()) keys["Threads"] = threads;
    if (!memoryLimit.empty()) keys["MemoryLimit"] = memoryLimit;
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_THAT(o.error_stream, HasSubstr("workers: "));
    return CollectLeftovers(d, o);
  };
  const Leftovers serial = run("1", "");
  // The previews show the plane the keys name (y = 7, a Z x W slice of the cropped volume; a
  // 2-D input always shows its one plane, W x H).
  auto header = [](const std::string& bytes, int k) {
    std::int32_t value = 0;
    if (bytes.size() >= std::size_t(4 * (k + 1))) std::memcpy(&value, bytes.data() + 4 * k, 4);
    return value;
  };
  ASSERT_GE(serial.image.size(), 16u);
  const bool twoD = header(serial.image, 0) == 203;
  const int W = header(serial.image, 1), H = header(serial.image, 2);
  const int Z = twoD ? 1 : header(serial.image, 3);
  EXPECT_EQ(header(serial.preview, 0), 203);
  EXPECT_EQ(header(serial.preview, 1), twoD ? W : Z);
  EXPECT_EQ(header(serial.preview, 2), twoD ? H : W);
  // The fixture must reach later radii with points out.
  EXPECT_THAT(serial.result, ::testing::Contains("Radius = 2"));
  EXPECT_THAT(serial.result,
              ::testing::Contains(::testing::MatchesRegex("[1-9][0-9]*/[0-9]+ points out")));
  for (const char* threads : {"2", "3", "0", "-1", "40"}) {
    SCOPED_TRACE(::testing::Message() << "Threads " << threads);
    const Leftovers other = run(threads, "");
    EXPECT_EQ(other.console, serial.console);
    EXPECT_EQ(other.result, serial.result);
    EXPECT_TRUE(other.preview == serial.preview);
    EXPECT_TRUE(other.image == serial.image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ThreadCounts,
    ::testing::Values(
        Case{"binary", [](const RunDirectory& d,
                          auto&) { d.WriteVolume("in.img", PorousFixture(30, 26, 20, 4)); }},
        Case{"mask_mode",
             [](const RunDirectory& d, auto&) {
               d.WriteVolume("in.img", MaskModeFixture(30, 26, 20, 5, 8));
             }},
        Case{"with_skeleton",
             [](const RunDirectory& d, auto& keys) {
               // The eroded phase is the input's pores cut by the plane x = 11.
               const F3DTModel<unsigned char> in = PorousFixture(30, 26, 20, 6);
               F3DTModel<unsigned char> second = PorousFixture(30, 26, 20, 6);
               for (std::size_t k = 11; k < second.Size(); k += 30)
                 second[k] = 0;
               d.WriteVolume("in.img", in);
               d.WriteVolume("in2.img", second);
               keys["withSke"] = "true";
               keys["IN2"] = "in2.img";
             }},
        Case{"two_d_input", [](const RunDirectory& d,
                               auto&) { d.WriteImage2D("in.img", PorousFixture(90, 70, 1, 7)); }}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A whole run on `sample` with 12 stratified points and the given keys (a key with an empty
// value is left out); `errors` receives the error stream.
Leftovers RunSample(const F3DTModel<unsigned char>& sample,
                    const std::map<std::string, std::string>& extra, std::string* errors) {
  RunDirectory d;
  d.WriteVolume("in.img", sample);
  auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
  keys["IN"] = "in.img";
  for (const auto& [key, value] : extra)
    if (!value.empty()) keys[key] = value;
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  *errors = o.error_stream;
  return CollectLeftovers(d, o);
}

// The loop's estimate for a 64^3 sample whose phase fills its box.
LoopMemory SampleLoopMemory(const F3DTModel<unsigned char>& sample, int n) {
  return EstimateLoopMemory(LoopShapeOf(sample, n, 0, false));
}

// A limit that holds one worker but not two: the run goes on, serially, with the same outputs.
TEST(MemoryLimit, ALimitForOneWorkerGivesTheSerialRun) {
  const F3DTModel<unsigned char> sample = PorousFixture(64, 64, 64, 9);
  const LoopMemory memory = SampleLoopMemory(sample, 12);
  const std::int64_t limit = (memory.shared + memory.perWorker + memory.perWorker / 2) / kMiB + 1;
  ASSERT_GE(limit * kMiB, memory.oneWorker);
  ASSERT_LT(limit * kMiB, memory.shared + memory.manyWorkers + 2 * memory.perWorker);
  auto run = [&](const std::string& memoryLimit, std::string* errors) {
    return RunSample(sample, {{"Threads", "4"}, {"MemoryLimit", memoryLimit}}, errors);
  };
  std::string errors;
  const Leftovers free = run("", &errors);
  EXPECT_THAT(errors, HasSubstr("Threads: 4, workers: 4"));
  const Leftovers one = run(std::to_string(limit), &errors);
  EXPECT_THAT(errors, HasSubstr("Threads: 4, workers: 1"));
  EXPECT_EQ(one.console, free.console);
  EXPECT_EQ(one.result, free.result);
  EXPECT_TRUE(one.preview == free.preview);
  EXPECT_TRUE(one.image == free.image);
}

// The key reaches the loop: 10 and an invalid value (with its warning) give the run without
// the key; 1 gives other distances.
TEST(IterationsKey, SetsTheBudgetOfThePerPointTransforms) {
  const F3DTModel<unsigned char> sample = PorousFixture(30, 26, 20, 4);
  auto run = [&](const std::string& iterations, std::string* errors) {
    return RunSample(sample, {{"Threads", "2"}, {"Iterations", iterations}}, errors);
  };
  std::string errors;
  const Leftovers absent = run("", &errors);
  EXPECT_THAT(errors, ::testing::Not(HasSubstr("WARNING")));
  const struct {
    const char* value;
    bool same;
    const char* warning;  // empty: none
  } cases[] = {
      {"10", true, ""},
      {"-4", true,
       "WARNING: parameter 'Iterations' has the value '-4', which is not 0 or a "
       "positive integer; 10 is used"},
      {"ten", true,
       "WARNING: parameter 'Iterations' has the value 'ten', which is not 0 or a "
       "positive integer; 10 is used"},
      // One iteration leaves maps of this sample unfinished, and the run says so.
      {"1", false, "did not converge within Iterations 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Leftovers other = run(c.value, &errors);
    if (*c.warning != 0) {
      EXPECT_THAT(errors, HasSubstr(c.warning));
    } else {
      EXPECT_THAT(errors, ::testing::Not(HasSubstr("WARNING")));
    }
    EXPECT_EQ(other.result == absent.result, c.same);
    EXPECT_EQ(other.image == absent.image, c.same);
  }
}

// Limits too small for a stage end the run before it, with exit code 4 and one line naming
// the estimate and the limit; the result file keeps what was written before.
TEST(MemoryLimit, ALimitBelowAStageIsRefusedBeforeIt) {
  const F3DTModel<unsigned char> sample = PorousFixture(64, 64, 64, 9);
  const std::int64_t preprocess = EstimatePreprocessMemory(64, 64, 64, false);
  const LoopMemory loop = SampleLoopMemory(sample, 12);
  // Loading the 64^3 input takes a quarter of a MiB, so 1 MiB holds it but not pre-processing.
  ASSERT_GT(preprocess, kMiB);
  const std::int64_t afterPreprocess = preprocess / kMiB + 1;
  ASSERT_LT(afterPreprocess * kMiB, loop.oneWorker);
  const struct {
    std::string name;
    std::int64_t limit;
    std::string message;
    std::string lastStage;  // the last banner on the console
    std::string lastResultLine;
  } cases[] = {
      {"pre-processing", 1,
       "ERROR: not enough memory: pre-processing needs an estimated " +
           std::to_string((preprocess + kMiB - 1) / kMiB) + " MiB, the limit is 1 MiB",
       "Tests", "Target number of starting points = 12 "},
      {"loop", afterPreprocess,
       "ERROR: not enough memory: measuring one point at a time needs an estimated",
       "Stratified Sampling", "Starting points number = "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", sample);
    auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
    keys["MemoryLimit"] = std::to_string(c.limit);
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 4);
    EXPECT_THAT(o.error_stream, HasSubstr(c.message));
    EXPECT_THAT(o.error_stream, HasSubstr("the limit is " + std::to_string(c.limit) + " MiB"));
    ASSERT_FALSE(o.console.empty());
    EXPECT_EQ(o.console.back(), c.lastStage);
    ASSERT_FALSE(o.result.empty());
    EXPECT_THAT(o.result.back(), StartsWith(c.lastResultLine));
  }
}

}  // namespace
}  // namespace tort::testing
