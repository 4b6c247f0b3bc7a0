// Every large allocation of a small run made to fail in turn, in a child process each: the run
// ends with exit code 3 and "ERROR: out of memory", never by an abort. Operator new is replaced in
// this executable only (allocation_hook.cpp), so the program itself carries no hook.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/driver.h"
#include "tests/app/allocation_hook.h"
#include "tests/app/run_fixture.h"

namespace {

using allocation_hook::failAt;
using allocation_hook::fired;
using allocation_hook::largeAllocations;
using allocation_hook::liveBytes;
using allocation_hook::minBytes;
using allocation_hook::peakBytes;
using allocation_hook::startingThread;
using allocation_hook::workersOnly;

}  // namespace

namespace tort::testing {
namespace {

struct ChildRun {
  bool exited = false;
  int code = 0;
  int signal = 0;
  bool fired = false;
  long allocations = 0;
  long long peakBytes = 0;  // held through operator new at once, from the start of the run
  std::string errors;
};

// RunMeasurement in a child whose k-th large allocation fails (k = 0: none).
ChildRun RunWithFailingAllocation(const RunDirectory& d, long k) {
  const std::string report = d.File("report.txt");
  const std::string errors = d.File("errors.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(d.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::string program = d.File("tortuosity");
    char* argv[] = {program.data(), nullptr};
    largeAllocations = 0;
    peakBytes = liveBytes.load();
    const long long before = liveBytes.load();
    startingThread = true;
    failAt = k;
    int code = 99;  // what escaped RunMeasurement
    try {
      code = static_cast<int>(RunMeasurement(1, argv));
    } catch (...) {
    }
    failAt = 0;
    if (std::FILE* f = std::fopen(report.c_str(), "w")) {
      std::fprintf(f, "%d %ld %lld\n", fired.load() ? 1 : 0, largeAllocations.load(),
                   peakBytes.load() - before);
      std::fclose(f);
    }
    std::fflush(stdout);
    ::_exit(code & 0xFF);
  }
  ChildRun r;
  int status = 0;
  ::waitpid(child, &status, 0);
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : 0;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (std::FILE* f = std::fopen(report.c_str(), "r")) {
    int firedFlag = 0;
    if (std::fscanf(f, "%d %ld %lld", &firedFlag, &r.allocations, &r.peakBytes) == 3) {
      r.fired = firedFlag != 0;
    }
    std::fclose(f);
    std::remove(report.c_str());
  }
  r.errors = FileBytes(errors);
  return r;
}

struct Counted {
  const char* name;
  std::size_t minBytes;
  bool workersOnly;
};

// Two workers on two threads, a table, a preview and a result image: every stage allocates.
TEST(AllocationFaults, EveryAllocationThatFailsEndsTheRunWithExitCodeThree) {
  RunDirectory d;
  d.WriteVolume("in.img", PorousFixture(8, 8, 6, 3));
  auto keys = RunKeys(d, "in.img", "Stratified", 3, 1);
  keys["ExportCSV"] = d.File("t.csv");
  keys["Threads"] = std::to_string(2);
  d.WriteParameters(keys);
  for (const Counted c : {Counted{"allocations of 256 bytes or more", 256, false},
                          Counted{"every allocation on a worker thread", 1, true}}) {
    SCOPED_TRACE(c.name);
    minBytes = c.minBytes;
    workersOnly = c.workersOnly;
    const ChildRun whole = RunWithFailingAllocation(d, 0);
    ASSERT_TRUE(whole.exited);
    ASSERT_EQ(whole.code, 0) << whole.errors;
    ASSERT_GT(whole.allocations, 0);
    // Threads make the count vary from run to run; past a run's count none fails.
    const long last = whole.allocations + whole.allocations / 4 + 10;
    long failed = 0;
    for (long k = 1; k <= last; ++k) {
      SCOPED_TRACE(k);
      const ChildRun r = RunWithFailingAllocation(d, k);
      ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << "\n" << r.errors;
      if (!r.fired) {
        EXPECT_EQ(r.code, 0) << r.errors;
        continue;
      }
      ++failed;
      EXPECT_EQ(r.code, 3) << r.errors;
      EXPECT_THAT(r.errors, ::testing::HasSubstr("ERROR: out of memory\n"));
    }
    EXPECT_GT(failed, 0);
    std::printf("%s: %ld in the run, %ld made to fail in turn\n", c.name, whole.allocations,
                failed);
  }
}

std::int64_t EstimatedMiB(const std::string& errors) {
  const std::string key = "estimated peak memory: ";
  const std::size_t at = errors.find(key);
  return at == std::string::npos ? -1 : std::stoll(errors.substr(at + key.size()));
}

// The bytes the run holds at once on the heap, from loading to the result image, against the
// estimate the plan of the loop prints, for each source of the reference values. Iterations 1
// and 2 are budgets the shared table is not known to serve: each point then has a reference map.
TEST(MemoryEstimate, HeapPeakStaysUnderTheEstimateForEveryReferenceSource) {
  struct Case {
    const char* name;
    bool maskMode;
    const char* iterations;
    const char* threads;
  };
  const std::vector<Case> cases = {
      {"shared table, one worker", false, "10", "1"},
      {"shared table, four workers", false, "10", "4"},
      {"reference maps, Iterations 1", false, "1", "1"},
      {"reference maps, Iterations 2, four workers", false, "2", "4"},
      {"mask mode", true, "10", "4"},
  };
  minBytes = 256;
  workersOnly = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img",
                  c.maskMode ? MaskModeFixture(48, 48, 48, 3, 4) : PorousFixture(48, 48, 48, 3));
    auto keys = RunKeys(d, "in.img", "Stratified", 8, 2);
    keys["Iterations"] = c.iterations;
    keys["Threads"] = c.threads;
    d.WriteParameters(keys);
    const ChildRun r = RunWithFailingAllocation(d, 0);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.code, 0) << r.errors;
    const std::int64_t estimate = EstimatedMiB(r.errors);
    ASSERT_GT(estimate, 0) << r.errors;
    std::printf("%s: heap peak %.2f MiB, estimate %lld MiB\n", c.name,
                double(r.peakBytes) / double(1 << 20), static_cast<long long>(estimate));
    EXPECT_LE(r.peakBytes, estimate << 20);
  }
}

}  // namespace
}  // namespace tort::testing
