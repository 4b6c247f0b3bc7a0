// The four entry points of one implementation (the production transforms or the literal oracle),
// so that the pinned examples run against both, and small volume builders for the fixtures.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "containers/image.h"

namespace tort::testing_support {

using Mask = F3DTModel<unsigned char>;

struct TransformSet {
  std::string name;
  int (*chamfer_int)(const Mask&, F3DTModel<int>&, int, std::string_view);
  int (*chamfer_real)(const Mask&, F3DTModel<double>&, int, std::string_view);
  int (*geodesic_int)(const Mask&, const Mask&, F3DTModel<int>&, int, std::string_view);
  int (*geodesic_real)(const Mask&, const Mask&, F3DTModel<double>&, int, std::string_view);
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

}  // namespace tort::testing_support
