// Small helpers shared by the tests of tortuosity/: volumes from lists, a scratch directory,
// and the result file read back line by line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/loop_text.h"
#include "app/result_outputs.h"
#include "config/parameter_file.h"
#include "containers/image.h"
#include "output/console.h"
#include "output/result_file.h"
#include "tortuosity/erosion_loop.h"

namespace tort::testing {

template <typename T>
F3DTModel<T> Volume(int W, int H, int Z, T value) {
  F3DTModel<T> v(W, H, Z);
  for (std::size_t i = 0; i < v.Size(); ++i)
    v.Data[i] = value;
  return v;
}

template <typename T>
F3DTModel<T> Volume(int W, int H, int Z, std::initializer_list<T> values) {
  F3DTModel<T> v(W, H, Z);
  EXPECT_EQ(values.size(), v.Size());
  std::size_t i = 0;
  for (T x : values)
    v.Data[i++] = x;
  return v;
}

// The current map of starting voxel s by the plain rule, voxel by voxel: 1.0 at s, geo / ref
// where the voxel was reached and has a reference, 0.0 elsewhere. The loop never stores it.
inline void CurrentTortuosityMap(const F3DTModel<double>& geo, const F3DTModel<double>& ref,
                                 std::int64_t s, F3DTModel<double>& current) {
  Resize(current, geo.W, geo.H, geo.Z);
  for (std::int64_t v = 0; v < std::int64_t(geo.Size()); ++v) {
    double value = 0.0;
    if (geo[v] != 0.0 || v == s) {
      if (ref[v] != 0.0) value = geo[v] / ref[v];
      if (v == s) value = 1.0;
    }
    current[v] = value;
  }
}

template <typename T>
FDTModel<T> Vector(std::initializer_list<T> values) {
  FDTModel<T> v;
  Resize(v, static_cast<int>(values.size()));
  std::size_t i = 0;
  for (T x : values)
    v.Data[i++] = x;
  return v;
}

template <typename T>
std::vector<T> Elements(const T* data, std::size_t count) {
  return std::vector<T>(data, data + count);
}

// Bit patterns, so that equal means identical to the last bit (and tells -0.0 from 0.0).
inline std::vector<std::uint64_t> Bits(const double* data, std::size_t count) {
  std::vector<std::uint64_t> bits(count);
  for (std::size_t i = 0; i < count; ++i)
    bits[i] = std::bit_cast<std::uint64_t>(data[i]);
  return bits;
}

// Distance-like maps with many exact zeros.
inline F3DTModel<double> RandomMap(int W, int H, int Z, std::mt19937_64& rng, double zeroShare) {
  F3DTModel<double> map(W, H, Z);
  std::uniform_real_distribution<double> value(0.0, 40.0);
  std::bernoulli_distribution zero(zeroShare);
  for (std::size_t v = 0; v < map.Size(); ++v)
    map[v] = zero(rng) ? 0.0 : value(rng);
  return map;
}

// A directory of its own for one test, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    // The process id keeps suites that run at once (release, sanitizers) out of each other's way.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("tortuosity_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Lines of a result file; every line must end with CR LF.
inline std::vector<std::string> ResultLines(const std::string& path) {
  const std::string text = ReadAll(path);
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF at the end of " << path;
      lines.push_back(text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

// Console text split at '\n'.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The loop's outputs wired as the program wires them: the console, the result file, the preview
// image file and the display keys of a parameter file.
inline LoopTextSinks FileLoopIO(ResultFile& result, const std::string& parameterFile,
                                const std::string& OUTPREV) {
  LoopTextSinks io;
  io.console = [](std::string_view line) { ConsoleLine(line); };
  io.resultLine = [&result](std::string_view line) { result.Line(line); };
  io.resultFlush = [&result] { result.Flush(); };
  io.preview = [OUTPREV](F2DTModel<double>& slice) { WritePreview(slice, OUTPREV); };
  io.displayKeys = [parameterFile](int& Plan3D, int& Axe3D) {
    ReadDisplayKeys(parameterFile, Plan3D, Axe3D);
  };
  return io;
}

}  // namespace tort::testing

namespace tort {

// The loop with its text sent to `sinks`, as the program sends it.
inline ErosionLoopResult ErosionLoop(const ErosionLoopInput& in, const LoopTextSinks& sinks,
                                     const ErosionLoopOptions& options = {}) {
  LoopText text(sinks, in.twoDInput);
  return ErosionLoop(in, static_cast<LoopObserver&>(text), options);
}

}  // namespace tort
