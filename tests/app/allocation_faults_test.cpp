// Every large allocation of a small run made to fail in turn, in a child process each: the run
// ends with exit code 3 and "ERROR: out of memory", never by an abort. Operator new is replaced in
// this executable only (allocation_hook.cpp), so the program itself carries no hook.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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
using allocation_hook::minBytes;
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
    startingThread = true;
    failAt = k;
    int code = 99;  // what escaped RunMeasurement
    try {
      code = static_cast<int>(RunMeasurement(1, argv));
    } catch (...) {
    }
    failAt = 0;
    if (std::FILE* f = std::fopen(report.c_str(), "w")) {
      std::fprintf(f, "%d %ld\n", fired.load() ? 1 : 0, largeAllocations.load());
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
    if (std::fscanf(f, "%d %ld", &firedFlag, &r.allocations) == 2) r.fired = firedFlag != 0;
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
  d.WriteVolume("in.img", PorousFixture(10, 10, 8, 3));
  auto keys = RunKeys(d, "in.img", "Stratified", 4, 1);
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

}  // namespace
}  // namespace tort::testing
