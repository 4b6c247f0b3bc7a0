// Parts of a range on threads of their own.
#include "containers/parallel_parts.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tort {

// Cuts [0, count) into consecutive parts and runs a callback on each, one part per thread, with
// part 0 on the caller. Exceptions are kept per part and rethrown only after the joins, since
// destroying a joinable thread would terminate the program.
int PartCount(std::int64_t count, int threads, std::int64_t grain) {
  if (count <= 0) return 1;
  // Rounding down keeps parts from falling below the grain: 10 elements with grain 4 make 2 parts
  // of 5.
  const std::int64_t byGrain = std::max<std::int64_t>(1, count / std::max<std::int64_t>(grain, 1));
  return static_cast<int>(std::clamp<std::int64_t>(byGrain, 1, std::max(threads, 1)));
}

void ForEachPart(std::int64_t count, int threads, std::int64_t grain,
                 const std::function<void(std::int64_t, std::int64_t, int)>& work) {
  const int parts = PartCount(count, threads, grain);
  auto range = [count, parts](int part, std::int64_t& begin, std::int64_t& end) {
    // Neighbours compute their shared bound alike, leaving no gap or overlap: 10 elements in 3
    // parts give 0-3, 3-6 and 6-10.
    begin = count * part / parts;
    end = count * (part + 1) / parts;
  };
  if (parts == 1) {
    work(0, std::max<std::int64_t>(count, 0), 0);
    return;
  }
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(parts));
  auto run = [&](int part) {
    try {
      std::int64_t begin = 0, end = 0;
      range(part, begin, end);
      work(begin, end, part);
    } catch (...) {
      failures[std::size_t(part)] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  std::vector<int> refused;
  for (int part = 1; part < parts; ++part) {
    try {
      pool.emplace_back(run, part);
    } catch (const std::system_error&) {
      refused.push_back(part);
    }
  }
  run(0);
  for (const int part : refused)
    run(part);
  for (std::thread& t : pool)
    t.join();
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
}

}  // namespace tort
