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

// A limit that holds one worker but not two: the run goes on, serially, with the same outputs.
TEST(MemoryLimit, ALimitForOneWorkerGivesTheSerialRun) {
  const F3DTModel<unsigned char> sample = PorousFixture(64, 64, 64, 9);
  const LoopMemory memory = EstimateLoopMemory(64, 64, 64, 12, false, true);
  const std::int64_t MiB = std::int64_t(1) << 20;
  const std::int64_t limit = (memory.shared + memory.perWorker + memory.perWorker / 2) / MiB + 1;
  ASSERT_LT(limit * MiB, memory.shared + 2 * memory.perWorker);
  auto run = [&](const std::string& memoryLimit, std::string* errors) {
    RunDirectory d;
    d.WriteVolume("in.img", sample);
    auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
    keys["IN"] = "in.img";
    keys["Threads"] = "4";
    if (!memoryLimit.empty()) keys["MemoryLimit"] = memoryLimit;
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    *errors = o.error_stream;
    return CollectLeftovers(d, o);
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

TEST(MemoryLimit, ALimitBelowOneWorkerIsRefusedBeforeTheLoop) {
  RunDirectory d;
  d.WriteVolume("in.img", PorousFixture(64, 64, 64, 9));
  auto keys = RunKeys(d, "in.img", "Stratified", 12, 3);
  keys["MemoryLimit"] = "1";
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 4);
  EXPECT_THAT(o.error_stream, HasSubstr("ERROR: not enough memory"));
  EXPECT_THAT(o.error_stream, HasSubstr("the limit is 1 MiB"));
  // The header and the starting points are written; no radius was measured.
  ASSERT_FALSE(o.result.empty());
  EXPECT_THAT(o.result.back(), StartsWith("Starting points number = "));
  EXPECT_THAT(o.console, ::testing::Not(::testing::Contains("Kelvio")));
}

}  // namespace
}  // namespace tort::testing
