// The integer values of an input refused for values outside 0 to 255, gathered after the refusal
// so that the error stream can say what was found and how to convert it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tort {

// The distinct values of a volume, the first kKept of them exactly (in ascending order), and
// the smallest and largest of all.
struct IntegerValues {
  static constexpr int kKept = 5;
  std::int64_t kept[kKept] = {};
  int keptCount = 0;
  bool more = false;  // more than kKept distinct values
  std::int64_t min = 0, max = 0;

  void Add(std::int64_t value);
  // Every element of `data`, as the loaders hold them.
  template <typename T>
  void AddAll(const T* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      Add(static_cast<std::int64_t>(data[i]));
  }
};

// The error-stream lines (each ended by '\n') that follow the refusal of values outside 0 to 255:
// the values found ("two values, 0 and 65535") and how to convert them to an accepted input.
std::string OutOfRangeExplanation(const IntegerValues& values);

}  // namespace tort
