// The CPU and memory facts: each parser against file texts, the control group walk against a
// small fake file tree, and the real functions' answers checked against the system's own.
#include "measurement/resources.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <latch>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "containers/units.h"

namespace tort {
namespace {

// --- Parsers ----------------------------------------------------------------------------------

TEST(ResourceParsers, CpuMaxIsQuotaOverPeriodOrNothing) {
  // An empty optional stands both for "no quota" and for text that can't be read, so callers treat
  // a malformed file as if it set no limit.
  struct Case {
    const char* text;
    std::optional<double> cpus;
  };
  // The quota over the period is a number of CPUs: 150000 / 100000 gives 1.5, and a quota below
  // its period gives a fraction, 50000 / 100000 = 0.5. Blanks and tabs around the two fields don't
  // matter, but there must be exactly two whole positive numbers. A zero period is refused before
  // it could divide, and a third field or a trailing letter voids the whole text.
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"150000 100000\n", 1.5},
      {"100000 100000", 1.0},
      {"50000 100000\n", 0.5},
      {"  400000\t100000  \n", 4.0},
      {"", std::nullopt},
      {"max", std::nullopt},
      {"150000", std::nullopt},
      {"150000 0", std::nullopt},
      {"0 100000", std::nullopt},
      {"-1 100000", std::nullopt},
      {"150000 -100000", std::nullopt},
      {"1.5 1", std::nullopt},
      {"150000x 100000", std::nullopt},
      {"150000 100000 7", std::nullopt},
      {"max max", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseCpuMax(c.text), c.cpus);
  }
}

TEST(ResourceParsers, CfsQuotaIsQuotaOverPeriodUnlessUnlimited) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<double> cpus;
  };
  // In cgroup v1 the two numbers come from separate files, and a quota of -1 means unlimited. Each
  // text must hold one plain decimal integer, so "1e5" and "100000 1" give nothing. The
  // twenty-digit quota doesn't fit 64 bits and must be refused, not cut to the largest value.
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"250000\n", "100000\n", 2.5},
      {"50000", "100000", 0.5},
      {"100000", "0", std::nullopt},
      {"100000", "-1", std::nullopt},
      {"", "100000", std::nullopt},
      {"100000", "", std::nullopt},
      {"1e5", "100000", std::nullopt},
      {"100000 1", "100000", std::nullopt},
      {"0", "100000", std::nullopt},
      {"99999999999999999999", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quota) + " / " + c.period);
    EXPECT_EQ(ParseCfsQuota(c.quota, c.period), c.cpus);
  }
}

TEST(ResourceParsers, MemAvailableIsTheKibOfItsOwnLine) {
  struct Case {
    const char* meminfo;
    std::optional<std::int64_t> kib;
  };
  // The answer stays in KiB, as the file writes it; nothing is scaled to bytes here. A number
  // without its "kB" is refused too, since its unit would be a guess.
  const Case cases[] = {
      {"MemTotal:       24680696 kB\nMemFree:        20000000 kB\n"
       "MemAvailable:   24289004 kB\nBuffers:          123456 kB\n",
       24289004},
      {"MemAvailable: 7 kB", 7},
      // Only a line that starts with the key counts.
      {"XMemAvailable: 5 kB\nMemAvailable: 9 kB\n", 9},
      // A kernel too old for the line, a cut-short file, an unexpected unit or number.
      {"MemTotal: 100 kB\nMemFree: 50 kB\n", std::nullopt},
      {"", std::nullopt},
      {"MemAvailable:\n", std::nullopt},
      {"MemAvailable: 12 MB\n", std::nullopt},
      {"MemAvailable: 12\n", std::nullopt},
      {"MemAvailable: -12 kB\n", std::nullopt},
      {"MemAvailable: 1.5 kB\n", std::nullopt},
      {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meminfo);
    EXPECT_EQ(ParseMemAvailableKiB(c.meminfo), c.kib);
  }
}

TEST(ResourceParsers, MemoryBytesAreOneNonNegativeNumberAndMaxIsNoLimit) {
  // The largest value must still be read, while the number one above it must be refused and not
  // wrap to a negative limit.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::int64_t> bytes;
  };
  // Zero is a real limit and must stay distinct from the empty optional, which means no limit or
  // unreadable text. The long v1 figure is 2^63 - 4096, the largest 64-bit value rounded down to a
  // 4096-byte page. It is kept as an ordinary number, so no special case is needed for it.
  const Case cases[] = {
      {"max\n", std::nullopt},
      {"1073741824\n", std::int64_t{1} << 30},
      {"0\n", 0},
      // What cgroup v1 shows for "no limit": a number, left to lose against MemAvailable.
      {"9223372036854771712\n", 9223372036854771712},
      {"9223372036854775807", kMax},
      {"9223372036854775808", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"1G", std::nullopt},
      {"12 34", std::nullopt},
      {"MAX", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMemoryBytes(c.text), c.bytes);
  }
}

TEST(ResourceParsers, MemoryStatFieldMatchesTheWholeKey) {
  // The keys overlap on purpose: "active_file" is the tail of "inactive_file", which is the tail
  // of "total_inactive_file". The last line has a key but no number.
  const char* const stat =
      "anon 4096\nfile 8192\nactive_file 100\ninactive_file 300\ntotal_inactive_file 700\n"
      "broken x\n";
  struct Case {
    const char* key;
    std::optional<std::int64_t> value;
  };
  // "inactive" begins a key that exists, yet must find nothing: a match on the prefix alone would
  // return 300 for it. "broken" has its line but no numeric value, and gives the same empty answer
  // as a key that is absent.
  const Case cases[] = {{"inactive_file", 300},     {"total_inactive_file", 700},
                        {"active_file", 100},       {"anon", 4096},
                        {"inactive", std::nullopt}, {"broken", std::nullopt},
                        {"missing", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ParseMemoryStatField(stat, c.key), c.value);
  }
}

TEST(ResourceParsers, CgroupPathOfTheV2LineOrOfTheV1Controller) {
  // A hybrid host: v1 controllers, one of them combined, beside the v2 line.
  const char* const hybrid =
      "9:name=systemd:/user.slice\n4:memory:/jobs/42\n2:cpu,cpuacct:/jobs/cpu:heavy\n"
      "1:cpuset:/\n0::/user.slice/session-3.scope\n";
  struct Case {
    const char* text;
    const char* controller;
    std::optional<std::string> path;
  };
  // An empty controller name asks for the v2 line, the one that starts with "0::". Only the first
  // two colons separate fields, so "2:cpu,cpuacct:/jobs/cpu:heavy" yields the path
  // "/jobs/cpu:heavy" whole. Lines with too few colons, or with a path that doesn't start with a
  // slash, are passed over.
  const Case cases[] = {
      {hybrid, "", "/user.slice/session-3.scope"},
      {hybrid, "memory", "/jobs/42"},
      // The path itself may hold a colon; a combined list names each controller.
      {hybrid, "cpu", "/jobs/cpu:heavy"},
      {hybrid, "cpuacct", "/jobs/cpu:heavy"},
      {hybrid, "cpuset", "/"},
      {hybrid, "pids", std::nullopt},
      // A named hierarchy is not a controller.
      {hybrid, "systemd", std::nullopt},
      {"0::/\n", "", "/"},
      {"0::/\n", "cpu", std::nullopt},
      {"4:memory:/a\n", "", std::nullopt},
      {"", "", std::nullopt},
      {"garbage\n0:\n0::relative\n", "", std::nullopt},
      {"0::/no/line/feed", "", "/no/line/feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " controller " + c.controller);
    EXPECT_EQ(ParseCgroupPath(c.text, c.controller), c.path);
  }
}

TEST(ResourceParsers, CgroupMountOfTheRightTypeAndController) {
  // The fourth field is the root within the hierarchy and the fifth the mount point. Between the
  // mount options and the lone "-" stands a varying number of optional fields, none for the memory
  // mount and two for the cpu one, so the type can't be found by counting from the left. A space
  // in a path is written as the octal escape \040 and must be decoded before the path is opened.
  const char* const mountinfo =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
      "33 32 0:30 /jobs /sys/fs/cgroup/cpu\\040and\\040more rw shared:7 master:2 - cgroup cgroup "
      "rw,cpu,cpuacct\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
  struct Case {
    const char* text;
    const char* controller;
    std::optional<CgroupMount> mount;
  };
  // An empty controller asks for the cgroup2 mount. The cpuacct mount is listed ahead of the one
  // for cpu, so a search for the bare letters "cpu" would stop at the wrong line.
  const Case cases[] = {
      {mountinfo, "", CgroupMount{"/", "/sys/fs/cgroup/unified"}},
      {mountinfo, "memory", CgroupMount{"/", "/sys/fs/cgroup/memory"}},
      // The first mount whose options list the controller; "cpuacct" alone does not hold "cpu".
      {mountinfo, "cpu", CgroupMount{"/jobs", "/sys/fs/cgroup/cpu and more"}},
      {mountinfo, "pids", std::nullopt},
      {"32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n", "", std::nullopt},
      {"", "", std::nullopt},
      // Cut short before the file system type.
      {"42 32 0:39 / /sys/fs/cgroup rw -\n", "", std::nullopt},
      {"42 32 0:39 / /sys/fs/cgroup rw - cgroup2\n", "", std::nullopt},
      {"42 32 0:39 / - cgroup2 cgroup2 rw\n", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " controller " + c.controller);
    EXPECT_EQ(ParseCgroupMount(c.text, c.controller), c.mount);
  }
}

TEST(ResourceParsers, CgroupDirectoriesClimbFromTheGroupToTheMountRoot) {
  using Dirs = std::vector<std::string>;
  const CgroupMount top{"/", "/sys/fs/cgroup"};
  // Here the mount shows only the subtree /docker/abc, as a container may see it, so that prefix
  // has to be cut from a group's path before the rest is appended to the mount point.
  const CgroupMount nested{"/docker/abc", "/sys/fs/cgroup/memory"};
  struct Case {
    CgroupMount mount;
    const char* path;
    Dirs dirs;
  };
  // The directories run from the group itself up to the mount point, deepest first. For the nested
  // mount, /docker/abc/job loses its root /docker/abc, and the remaining /job gives
  // /sys/fs/cgroup/memory/job, then its parent. The prefix must end at a whole path component:
  // /docker/abcd shares the letters but lies outside, so it gets an empty list.
  const Case cases[] = {
      {top, "/", {"/sys/fs/cgroup"}},
      {top, "/a/b", {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}},
      {top, "/a/b/", {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}},
      // The mount shows only its root and below.
      {nested, "/docker/abc", {"/sys/fs/cgroup/memory"}},
      {nested, "/docker/abc/job", {"/sys/fs/cgroup/memory/job", "/sys/fs/cgroup/memory"}},
      {nested, "/docker/abcd", {}},
      {nested, "/other", {}},
      // Never out of the hierarchy through "..".
      {top, "/..", {}},
      {top, "/a/../../etc", {}},
      {nested, "/docker/abc/../../x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount.root + " at " + c.mount.mount_point + ", group " + c.path);
    EXPECT_EQ(CgroupDirectories(c.mount, c.path), c.dirs);
  }
}

// --- Control group walk over a fake file tree -------------------------------------------------

using Files = std::map<std::string, std::string>;

// The reader keeps a reference to the map, not a copy, so the map must outlive it; a temporary
// passed here would leave it dangling.
FileReader ReaderOf(const Files& files) {
  // The return type is spelled out because the two return statements have different types, from
  // which the compiler could not deduce one.
  return [&files](const std::string& path) -> std::optional<std::string> {
    const auto it = files.find(path);
    // A path that isn't in the map answers like a file that can't be opened, which differs from a
    // file that is there but empty.
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// The root is "/", so a group's path is simply appended: group /a/b is read in /sys/fs/cgroup/a/b.
constexpr const char* kV2Mounts =
    "25 1 0:22 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
// On this hybrid host cpu and cpuacct share one mount, memory has its own, and the v2 tree sits
// beside them with its own root directory.
constexpr const char* kV1Mounts =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";

// A limit on an ancestor binds the groups below it, so the strictest level decides. CPU quota and
// memory headroom are judged apart and may come from different levels.
TEST(CgroupLimits, SmallestQuotaAndHeadroomOverTheGroupAndItsAncestors) {
  struct Case {
    const char* name;
    Files files;
    std::optional<double> cpus;
    // Zero means the limit is used up; an empty optional means that no level gave a readable
    // limit. The two must not be confused.
    std::optional<std::int64_t> headroom;
  };
  // In the first case the group has 1000 - 600 = 400 bytes left but its parent only 2000 - 1900 =
  // 100, so 100 is the answer. In the second, 500 of the 900 bytes in use are inactive file cache,
  // which leaves 1000 - (900 - 500) = 600.
  const Case cases[] = {
      {"v2, the parent is stricter than the group",
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "1000\n"},
        {"/sys/fs/cgroup/a/b/memory.current", "600\n"},
        {"/sys/fs/cgroup/a/cpu.max", "250000 100000\n"},
        {"/sys/fs/cgroup/a/memory.max", "2000\n"},
        {"/sys/fs/cgroup/a/memory.current", "1900\n"}},
       2.5,
       100},
      {"v2, the group is stricter; inactive file cache is not usage",
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/cgroup/a/b/cpu.max", "50000 100000\n"},
        {"/sys/fs/cgroup/a/b/memory.max", "1000\n"},
        {"/sys/fs/cgroup/a/b/memory.current", "900\n"},
        {"/sys/fs/cgroup/a/b/memory.stat", "anon 200\ninactive_file 500\n"},
        {"/sys/fs/cgroup/a/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/memory.max", "max\n"}},
       0.5,
       600},
      {"v2, usage above the limit leaves nothing, never less",
       {{"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/cgroup/a/memory.max", "1000\n"},
        {"/sys/fs/cgroup/a/memory.current", "1500\n"}},
       std::nullopt,
       0},
      {"v2, an unreadable usage counts as none",
       {{"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/cgroup/a/memory.max", "1000\n"},
        {"/sys/fs/cgroup/a/memory.current", "lots\n"}},
       std::nullopt,
       1000},
      {"v2 without mountinfo: the usual mount point",
       {{"/proc/self/cgroup", "0::/a\n"},
        {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
        {"/sys/fs/cgroup/memory.max", "5000\n"},
        {"/sys/fs/cgroup/memory.current", "1000\n"}},
       3.0,
       4000},
      {"hybrid: v1 quota and limit of a parent, the empty v2 tree beside them",
       {{"/proc/self/cgroup", "4:memory:/jobs/42\n2:cpu,cpuacct:/jobs/42\n0::/\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/jobs/42/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/jobs/cpu.cfs_quota_us", "150000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/jobs/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/jobs/42/memory.usage_in_bytes", "5000\n"},
        {"/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "8000\n"},
        {"/sys/fs/cgroup/memory/jobs/memory.usage_in_bytes", "7000\n"},
        {"/sys/fs/cgroup/memory/jobs/memory.stat", "inactive_file 1\ntotal_inactive_file 3000\n"},
        {"/sys/fs/cgroup/unified/cpu.max", "garbage"}},
       1.5,
       4000},
      {"v1 and v2 both limit: the smaller wins",
       {{"/proc/self/cgroup", "2:cpu:/j\n0::/k\n"},
        {"/proc/self/mountinfo",
         "33 32 0:30 / /v1 rw - cgroup cgroup rw,cpu\n42 32 0:39 / /v2 rw - cgroup2 cgroup2 rw\n"},
        {"/v1/j/cpu.cfs_quota_us", "200000"},
        {"/v1/j/cpu.cfs_period_us", "100000"},
        {"/v2/k/cpu.max", "700000 1000000"}},
       0.7,
       std::nullopt},
      {"nothing readable", {}, std::nullopt, std::nullopt},
      {"garbage everywhere",
       {{"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", "nonsense\n"},
        {"/sys/fs/cgroup/a/cpu.max", "fast\n"},
        {"/sys/fs/cgroup/a/memory.max", "big\n"}},
       std::nullopt,
       std::nullopt},
      {"a group outside the mount is not read",
       {{"/proc/self/cgroup", "0::/../a\n"},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/sys/fs/cgroup/../a/cpu.max", "100000 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map belongs to the case, which lives through the whole loop, so the reader's reference
    // holds.
    const FileReader read = ReaderOf(c.files);
    // In the hybrid case the group itself is unlimited and its parent gives 150000 / 100000 = 1.5.
    // With both versions set, 2.0 from v1 loses to 0.7 from v2. A group path with ".." yields
    // nothing, although the mount root has a readable quota: the walk doesn't fall back to the
    // root.
    EXPECT_EQ(CgroupCpuQuota(read), c.cpus);
    // The v1 case must use total_inactive_file, not the group's own inactive_file of 1: 8000 -
    // (7000 - 3000) = 4000. The huge figure one level down leaves far more headroom and so loses.
    EXPECT_EQ(CgroupMemoryHeadroomBytes(read), c.headroom);
  }
}

// --- The margin and the real machine ----------------------------------------------------------

TEST(Resources, SafetyMarginIsFivePercentWithA256MibFloor) {
  struct Case {
    std::int64_t usable;
    std::int64_t margin;
  };
  // At 1024 MiB five percent would be about 51 MiB, so the floor applies; at 10240 MiB the share
  // is 512 MiB and takes over. With nothing usable the margin is still 256 MiB, larger than the
  // amount it is taken from.
  const Case cases[] = {{0, 256 * kMiB},
                        {1024 * kMiB, 256 * kMiB},
                        // 5 % of 5120 MiB is exactly the floor.
                        {5120 * kMiB, 256 * kMiB},
                        {10240 * kMiB, 512 * kMiB},
                        {100 * 1024 * kMiB, 5 * 1024 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usable);
    EXPECT_EQ(SafetyMarginBytes(c.usable), c.margin);
  }
}

std::int64_t PhysicalBytes() {
  // The page count is widened before the multiplication, so the product is formed in 64 bits even
  // where long has 32.
  return std::int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE);
}

TEST(Resources, RealAnswersLieWithinWhatTheSystemReports) {
  const int cpus = UsableCpuCount();
  EXPECT_GE(cpus, 1);
  // Only an upper bound can be checked, since a quota or an affinity mask may leave the process
  // fewer CPUs than are configured.
  EXPECT_LE(cpus, sysconf(_SC_NPROCESSORS_CONF));
  const std::int64_t bytes = UsableMemoryBytes();
  EXPECT_GT(bytes, 0);
  // SafetyMarginBytes(0) is the floor of 256 MiB, the least that is held back, so the answer must
  // stay at least that far below the physical memory.
  EXPECT_LE(bytes, PhysicalBytes() - SafetyMarginBytes(0));
}

// Called at once from many threads, as workers starting together might, the functions must
// share no unguarded state: the same CPU count everywhere and sane memory figures.
TEST(Resources, ConcurrentCallsAgree) {
  constexpr int kThreads = 8;
  constexpr int kCallsEach = 20;
  // Taken before the threads start, as the value they must all reproduce.
  const int expectedCpus = UsableCpuCount();
  const std::int64_t physical = PhysicalBytes();
  // Both vectors get their full size of 8 * 20 = 160 up front. Each thread then writes only its
  // own slots, and no lock is needed; growing them from the threads would be a data race.
  std::vector<int> cpus(kThreads * kCallsEach);
  std::vector<std::int64_t> bytes(kThreads * kCallsEach);
  // Holds each thread until the eighth has arrived, so that the calls overlap instead of running
  // one thread after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads
    // run. The rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kCallsEach; ++i) {
        // Thread 2 in its call 3 writes slot 2 * 20 + 3 = 43; no two threads share a slot.
        cpus[t * kCallsEach + i] = UsableCpuCount();
        bytes[t * kCallsEach + i] = UsableMemoryBytes();
      }
    });
  }
  // The results may be read only after the joins, which order the threads' writes before the
  // checks.
  for (std::thread& thread : threads)
    thread.join();
  for (std::size_t i = 0; i < cpus.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cpus[i], expectedCpus);
    EXPECT_GT(bytes[i], 0);
    // Free memory can change between two calls, so the figures are only held within bounds and not
    // compared with one another.
    EXPECT_LE(bytes[i], physical);
  }
}

}  // namespace
}  // namespace tort
