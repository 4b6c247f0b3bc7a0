// The four entry points of one implementation (the production transforms or the literal oracle),
// so that the pinned examples run against both, and small volume builders for the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/image.h"
#include "distance/raster_transform.h"

namespace tort::testing_support {

using Mask = F3DTModel<unsigned char>;

struct TransformSet {
  std::string name;
  int (*chamfer_int)(const Mask&, F3DTModel<int>&, int, std::string_view);
  int (*chamfer_real)(const Mask&, F3DTModel<double>&, int, std::string_view);
  int (*geodesic_int)(const Mask&, const Mask&, F3DTModel<int>&, int, std::string_view);
  int (*geodesic_real)(const Mask&, const Mask&, F3DTModel<double>&, int, std::string_view);
  // The refusal line of each of the four for these arguments, none when it accepts them.
  std::optional<std::string> (*chamfer_int_refusal)(std::string_view);
  std::optional<std::string> (*chamfer_real_refusal)(std::string_view);
  std::optional<std::string> (*geodesic_int_refusal)(const Mask&, const Mask&, std::string_view);
  std::optional<std::string> (*geodesic_real_refusal)(const Mask&, const Mask&, std::string_view);
};

TransformSet ProductionTransforms();
TransformSet ReferenceTransforms();

// A W x H x Z volume with every voxel `value`; Resize keeps zero dimensions as given.
template <typename T>
F3DTModel<T> Filled(int W, int H, int Z, T value) {
  F3DTModel<T> v;
  Resize(v, W, H, Z);
  for (std::size_t i = 0; i < v.Size(); ++i)
    v[i] = value;
  return v;
}

template <typename T>
std::vector<T> Contents(const F3DTModel<T>& v) {
  return std::vector<T>(v.Data, v.Data + v.Size());
}

template <typename T>
T& At(F3DTModel<T>& v, int x, int y, int z) {
  return v[x + static_cast<std::int64_t>(v.W) * (y + static_cast<std::int64_t>(v.H) * z)];
}

// A 1-slice volume drawn as text rows (y = 0 first): '#' is 0, any other character 255.
Mask FromRows(const std::vector<std::string>& rows);

// Walls across x with one gap each, alternating between the low-y and high-y end, and in 3-D
// also between the low-z and high-z end: every gap turns the path against a scan direction.
Mask Serpentine(int W, int H, int Z);

// The same shape and the same bytes.
template <typename T>
bool SameMap(const F3DTModel<T>& a, const F3DTModel<T>& b) {
  return a.W == b.W && a.H == b.H && a.Z == b.Z &&
         (a.Size() == 0 || std::memcmp(a.Data, b.Data, a.Size() * sizeof(T)) == 0);
}

// Runs `body` on every build of the passes this processor runs (baseline and AVX2); the best one
// is active again afterwards.
template <typename Body>
void ForEachEngine(Body body) {
  using detail::RasterEngine;
  for (RasterEngine engine : {RasterEngine::kBaseline, RasterEngine::kAvx2}) {
    if (!detail::UseRasterEngine(engine)) continue;
    SCOPED_TRACE(engine == RasterEngine::kAvx2 ? "AVX2 engine" : "baseline engine");
    body();
  }
  detail::UseRasterEngine(RasterEngine::kAvx2) || detail::UseRasterEngine(RasterEngine::kBaseline);
}

}  // namespace tort::testing_support
