// CPU and memory facts of the running process: the affinity mask, /proc/meminfo and the cgroup v2
// and v1 quota and limit files, each file allowed to be absent or garbage.
#include "measurement/resources.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "containers/units.h"

namespace tort {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// The whole of `text` as a decimal integer, an optional '-' allowed only when `allowNegative`.
std::optional<std::int64_t> WholeInteger(std::string_view text, bool allowNegative) {
  if (text.empty() || (text.front() == '-' && !allowNegative)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at runs of blanks.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  while (true) {
    while (!text.empty() && IsBlank(text.front()))
      text.remove_prefix(1);
    if (text.empty()) return fields;
    std::size_t n = 0;
    while (n < text.size() && !IsBlank(text[n]))
      ++n;
    fields.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
}

// Calls `visit` with each line, without its line feed, until it returns true.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (visit(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// True when the comma-separated `list` holds `item`.
bool ListHolds(std::string_view list, std::string_view item) {
  while (true) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// mountinfo writes blanks, tabs, line feeds and backslashes of paths as octal escapes.
std::string UnescapeMountPath(std::string_view text) {
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                (text[i + 3] - '0'));
      i += 3;
    } else {
      path += text[i];
    }
  }
  return path;
}

std::optional<double> Ratio(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<double>(quota) / static_cast<double>(period);
}

template <typename T>
void KeepSmallest(std::optional<T>& smallest, std::optional<T> candidate) {
  if (candidate && (!smallest || *candidate < *smallest)) smallest = candidate;
}

// Kernel files are small; the cap only guards against a path that turns out to be endless.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, n);
    if (text.size() > kMaxBytes) return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

// Group directories of one hierarchy: v2 when `controller` is empty. An unreadable mountinfo
// leaves the usual mount point, so a container without /proc/self/mountinfo is still limited.
std::vector<std::string> OwnGroupDirectories(const FileReader& read, std::string_view controller,
                                             const char* usualMountPoint) {
  const std::optional<std::string> cgroup = read("/proc/self/cgroup");
  if (!cgroup) return {};
  const std::optional<std::string> path = ParseCgroupPath(*cgroup, controller);
  if (!path) return {};
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  std::optional<CgroupMount> mount;
  if (mountinfo)
    mount = ParseCgroupMount(*mountinfo, controller);
  else
    mount = CgroupMount{"/", usualMountPoint};
  if (!mount) return {};
  return CgroupDirectories(*mount, *path);
}

std::optional<std::string> ReadIn(const FileReader& read, const std::string& dir,
                                  const char* name) {
  return read(dir + "/" + name);
}

// Limit less usage of one group; nullopt without a limit. An unreadable usage counts as none:
// MemAvailable still bounds the result.
std::optional<std::int64_t> Headroom(const FileReader& read, const std::string& dir,
                                     const char* limitFile, const char* usageFile,
                                     std::string_view inactiveFileKey) {
  const std::optional<std::string> limitText = ReadIn(read, dir, limitFile);
  const std::optional<std::int64_t> limit = limitText ? ParseMemoryBytes(*limitText) : std::nullopt;
  if (!limit) return std::nullopt;
  const std::optional<std::string> usageText = ReadIn(read, dir, usageFile);
  std::int64_t usage = usageText ? ParseMemoryBytes(*usageText).value_or(0) : 0;
  // Inactive file cache is given back under pressure, so it is not counted as used.
  if (const std::optional<std::string> stat = ReadIn(read, dir, "memory.stat")) {
    const std::int64_t inactive = ParseMemoryStatField(*stat, inactiveFileKey).value_or(0);
    usage -= std::clamp<std::int64_t>(inactive, 0, usage);
  }
  return std::max<std::int64_t>(0, *limit - usage);
}

int AffinityCpuCount() {
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  // The mask must cover every CPU the kernel knows; a larger system answers EINVAL, so grow.
  for (long cpus = std::max(1024L, configured); cpus <= (1L << 22); cpus *= 2) {
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                         [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0) return CPU_COUNT_S(size, set.get());
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, std::numeric_limits<int>::max())) : 1;
}

std::int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  if (pages > kInt64Max / pageSize) return kInt64Max;
  return std::int64_t{pages} * pageSize;
}

}  // namespace

// --- Top level --------------------------------------------------------------------------------

int UsableCpuCount() {
  int count = std::max(1, AffinityCpuCount());
  if (const std::optional<double> quota = CgroupCpuQuota(ReadSmallFile)) {
    // A fraction of a CPU still needs a whole thread to run on.
    const double cpus = std::max(1.0, std::ceil(*quota));
    if (cpus < count) count = static_cast<int>(cpus);
  }
  return count;
}

std::int64_t UsableMemoryBytes() {
  std::int64_t usable = 0;
  const std::optional<std::string> meminfo = ReadSmallFile("/proc/meminfo");
  const std::optional<std::int64_t> kib = meminfo ? ParseMemAvailableKiB(*meminfo) : std::nullopt;
  if (kib)
    usable = *kib > kInt64Max / 1024 ? kInt64Max : *kib * 1024;
  else
    // Nothing then tells what others use: the whole memory, still bounded by the groups below.
    usable = PhysicalMemoryBytes();
  if (const std::optional<std::int64_t> headroom = CgroupMemoryHeadroomBytes(ReadSmallFile))
    usable = std::min(usable, *headroom);
  return std::max<std::int64_t>(0, usable - SafetyMarginBytes(usable));
}

std::int64_t SafetyMarginBytes(std::int64_t usable) {
  // The run's estimate covers its big buffers only; code, stacks, allocator slack and other
  // processes growing meanwhile need room too, a floor on a small machine and a share on a big one.
  return std::max(256 * kMiB, usable / 20);
}

// --- Parsers ----------------------------------------------------------------------------------

std::optional<double> ParseCpuMax(std::string_view cpu_max) {
  const std::vector<std::string_view> f = Fields(cpu_max);
  if (f.size() != 2) return std::nullopt;
  const std::optional<std::int64_t> period = WholeInteger(f[1], false);
  if (f[0] == "max" || !period) return std::nullopt;
  const std::optional<std::int64_t> quota = WholeInteger(f[0], false);
  return quota ? Ratio(*quota, *period) : std::nullopt;
}

std::optional<double> ParseCfsQuota(std::string_view quota_us, std::string_view period_us) {
  const std::optional<std::int64_t> quota = WholeInteger(Trim(quota_us), true);
  const std::optional<std::int64_t> period = WholeInteger(Trim(period_us), false);
  if (!quota || !period) return std::nullopt;
  return Ratio(*quota, *period);
}

std::optional<std::int64_t> ParseMemAvailableKiB(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::optional<std::int64_t> kib;
  ForEachLine(meminfo, [&](std::string_view line) {
    if (line.substr(0, kKey.size()) != kKey) return false;
    const std::vector<std::string_view> f = Fields(line.substr(kKey.size()));
    if (f.size() == 2 && f[1] == "kB") kib = WholeInteger(f[0], false);
    return true;
  });
  return kib;
}

std::optional<std::int64_t> ParseMemoryBytes(std::string_view text) {
  return WholeInteger(Trim(text), false);
}

std::optional<std::int64_t> ParseMemoryStatField(std::string_view memory_stat,
                                                 std::string_view key) {
  std::optional<std::int64_t> value;
  ForEachLine(memory_stat, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() != 2 || f[0] != key) return false;
    value = WholeInteger(f[1], false);
    return true;
  });
  return value;
}

std::optional<std::string> ParseCgroupPath(std::string_view proc_self_cgroup,
                                           std::string_view controller) {
  std::optional<std::string> path;
  ForEachLine(proc_self_cgroup, [&](std::string_view line) {
    // "ID:CONTROLLERS:PATH"; the path itself may hold colons.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return false;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view groupPath = line.substr(second + 1);
    if (groupPath.empty() || groupPath.front() != '/') return false;
    const bool match = controller.empty() ? id == "0" && controllers.empty()
                                          : id != "0" && ListHolds(controllers, controller);
    if (match) path = std::string(groupPath);
    return match;
  });
  return path;
}

std::optional<CgroupMount> ParseCgroupMount(std::string_view mountinfo,
                                            std::string_view controller) {
  std::optional<CgroupMount> mount;
  ForEachLine(mountinfo, [&](std::string_view line) {
    // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS"
    const std::vector<std::string_view> f = Fields(line);
    const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 6 || dash < f.begin() + 6 || f.end() - dash < 4) return false;
    const std::string_view type = dash[1];
    const std::string_view superOptions = dash[3];
    const bool match = controller.empty() ? type == "cgroup2"
                                          : type == "cgroup" && ListHolds(superOptions, controller);
    if (match) mount = CgroupMount{UnescapeMountPath(f[3]), UnescapeMountPath(f[4])};
    return match;
  });
  return mount;
}

std::vector<std::string> CgroupDirectories(const CgroupMount& mount, std::string_view cgroup_path) {
  std::string_view root = mount.root;
  while (!root.empty() && root.back() == '/')
    root.remove_suffix(1);
  if (cgroup_path.substr(0, root.size()) != root) return {};
  std::string_view relative = cgroup_path.substr(root.size());
  if (!relative.empty() && relative.front() != '/') return {};  // "/a" is not below "/ab"
  while (!relative.empty() && relative.back() == '/')
    relative.remove_suffix(1);
  std::vector<std::string> dirs;
  std::string_view rest = relative;
  while (true) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == "..") return {};
    if (rest.empty()) break;
    if (last.empty() || last == ".") {
      rest = rest.substr(0, slash);
      continue;
    }
    dirs.push_back(mount.mount_point + std::string(rest));
    rest = rest.substr(0, slash);
  }
  dirs.push_back(mount.mount_point);
  return dirs;
}

// --- Control group limits ---------------------------------------------------------------------

std::optional<double> CgroupCpuQuota(const FileReader& read) {
  std::optional<double> smallest;
  for (const std::string& dir : OwnGroupDirectories(read, {}, "/sys/fs/cgroup")) {
    const std::optional<std::string> text = ReadIn(read, dir, "cpu.max");
    if (text) KeepSmallest(smallest, ParseCpuMax(*text));
  }
  for (const std::string& dir : OwnGroupDirectories(read, "cpu", "/sys/fs/cgroup/cpu")) {
    const std::optional<std::string> quota = ReadIn(read, dir, "cpu.cfs_quota_us");
    const std::optional<std::string> period = ReadIn(read, dir, "cpu.cfs_period_us");
    if (quota && period) KeepSmallest(smallest, ParseCfsQuota(*quota, *period));
  }
  return smallest;
}

std::optional<std::int64_t> CgroupMemoryHeadroomBytes(const FileReader& read) {
  std::optional<std::int64_t> smallest;
  for (const std::string& dir : OwnGroupDirectories(read, {}, "/sys/fs/cgroup"))
    KeepSmallest(smallest, Headroom(read, dir, "memory.max", "memory.current", "inactive_file"));
  for (const std::string& dir : OwnGroupDirectories(read, "memory", "/sys/fs/cgroup/memory")) {
    KeepSmallest(smallest, Headroom(read, dir, "memory.limit_in_bytes", "memory.usage_in_bytes",
                                    "total_inactive_file"));
  }
  return smallest;
}

}  // namespace tort
