// What the machine lets this process use: CPUs and memory, from the affinity mask, /proc and the
// control groups. The parsers are pure functions over file texts so that tests can feed them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tort {

// CPUs in the affinity mask, limited by the CPU quotas (rounded up) of the process's control
// groups and their ancestors, cgroup v2 and v1; at least 1.
int UsableCpuCount();

// MemAvailable, limited by the smallest memory limit less usage of the process's control groups
// and their ancestors, less SafetyMarginBytes; never negative. Without /proc/meminfo the physical
// memory stands in for MemAvailable.
std::int64_t UsableMemoryBytes();

// The bytes kept back from `usable`: 5 % of it or 256 MiB, whichever is larger.
std::int64_t SafetyMarginBytes(std::int64_t usable);

// --- Parsers of file texts ---------------------------------------------------------------------

// cgroup v2 `cpu.max`, "QUOTA PERIOD" in microseconds: the CPUs the quota is worth
// (QUOTA / PERIOD); nullopt for "max PERIOD" (no quota) and for text that does not parse.
std::optional<double> ParseCpuMax(std::string_view cpu_max);

// cgroup v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us`: QUOTA / PERIOD; nullopt for quota -1 (no
// quota) and for text that does not parse.
std::optional<double> ParseCfsQuota(std::string_view quota_us, std::string_view period_us);

// "MemAvailable:" of /proc/meminfo in KiB; nullopt when the line is absent or does not parse.
std::optional<std::int64_t> ParseMemAvailableKiB(std::string_view meminfo);

// A byte count file of the memory controller (v2 `memory.max`, `memory.current`; v1
// `memory.limit_in_bytes`, `memory.usage_in_bytes`); nullopt for "max" (no limit) and for text
// that is not one non-negative decimal number.
std::optional<std::int64_t> ParseMemoryBytes(std::string_view text);

// The value of line "KEY VALUE" in a `memory.stat` text; nullopt when absent or not a number.
std::optional<std::int64_t> ParseMemoryStatField(std::string_view memory_stat,
                                                 std::string_view key);

// The process's control group path from /proc/self/cgroup: the v2 line "0::PATH" when
// `controller` is empty, otherwise the v1 line whose controller list holds `controller`.
std::optional<std::string> ParseCgroupPath(std::string_view proc_self_cgroup,
                                           std::string_view controller = {});

// Where a control group hierarchy is mounted: `root` is the group shown at `mount_point`.
struct CgroupMount {
  std::string root;
  std::string mount_point;
  bool operator==(const CgroupMount&) const = default;
};

// The first mount in /proc/self/mountinfo of the cgroup v2 hierarchy (`controller` empty) or of
// the v1 hierarchy holding `controller`; nullopt when there is none.
std::optional<CgroupMount> ParseCgroupMount(std::string_view mountinfo,
                                            std::string_view controller = {});

// Directories of group `cgroup_path` and of its ancestors up to the mount's root, innermost
// first; empty when the group is not below the mount's root or the path climbs with "..".
std::vector<std::string> CgroupDirectories(const CgroupMount& mount, std::string_view cgroup_path);

// --- Control group limits through a file reader ------------------------------------------------

// Whole text of the file at `path`, nullopt when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The smallest CPU quota (in CPUs, not rounded) of the process's groups and their ancestors in
// the v2 and the v1 `cpu` hierarchy; nullopt when no group has one. Without a readable
// /proc/self/mountinfo the usual mount points under /sys/fs/cgroup are assumed.
std::optional<double> CgroupCpuQuota(const FileReader& read);

// The smallest limit less usage (reclaimable inactive file cache not counted as usage) of the
// process's groups and their ancestors in the v2 and the v1 `memory` hierarchy, at least 0;
// nullopt when no group has a limit.
std::optional<std::int64_t> CgroupMemoryHeadroomBytes(const FileReader& read);

}  // namespace tort
