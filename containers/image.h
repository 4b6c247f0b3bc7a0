// The 1-, 2- and 3-D containers every computation works on: one contiguous, uninitialised
// buffer with 32-bit signed dimensions, addressed by linear index without bounds checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace tort {

namespace detail {

// Element count of a shape; -1 when a dimension is negative.
inline std::int64_t ElementCount(std::int64_t a, std::int64_t b = 1, std::int64_t c = 1) {
  return (a < 0 || b < 0 || c < 0) ? -1 : a * b * c;
}

// Row length in bytes; informative only, so a value past 2^31 simply wraps.
template <typename T>
int RowBytes(int W) {
  return static_cast<int>(static_cast<std::int64_t>(W) * static_cast<std::int64_t>(sizeof(T)));
}

// Asks for transparent huge pages on large buffers: a first write to 134 MB of doubles costs
// about 80 ms in 4 KiB page faults and about 20 ms with 2 MiB pages.
void AdviseHugePages(void* data, std::size_t bytes);

// Uninitialised storage: volumes reach 10^9 voxels, so nothing is written on allocation.
template <typename T>
T* Allocate(std::size_t count) {
  if (count == 0) return nullptr;
  T* data = new T[count];
  AdviseHugePages(data, count * sizeof(T));
  return data;
}

// Gives `c` a buffer of `count` elements. The old contents are discarded either way; a buffer
// of the same size is kept, because the transforms resize their output on every call.
// A negative count is an allocation failure, as for `new`; the container is then empty.
template <typename C>
void Reallocate(C& c, std::int64_t count, std::size_t current) {
  if (c.Data != nullptr && count >= 0 && static_cast<std::size_t>(count) == current) return;
  delete[] c.Data;
  c.Data = nullptr;
  if (count < 0) throw std::bad_alloc();
  c.Data = Allocate<std::remove_reference_t<decltype(*c.Data)>>(static_cast<std::size_t>(count));
}

}  // namespace detail

template <typename T>
class FDTModel {
 public:
  T* Data = nullptr;
  int W = 0;

  FDTModel() : Data(detail::Allocate<T>(1)), W(1) {}
  explicit FDTModel(int _W) : W(_W > 0 ? _W : 1) { Data = detail::Allocate<T>(Size()); }
  ~FDTModel() { delete[] Data; }
  FDTModel(const FDTModel&) = delete;
  FDTModel& operator=(const FDTModel&) = delete;
  FDTModel(FDTModel&& o) noexcept
      : Data(std::exchange(o.Data, nullptr)), W(std::exchange(o.W, 0)) {}
  FDTModel& operator=(FDTModel&& o) noexcept {
    std::swap(Data, o.Data);
    std::swap(W, o.W);
    return *this;
  }

  int GetW() const { return W; }
  std::size_t Size() const { return static_cast<std::size_t>(W > 0 ? W : 0); }

  T& operator()(std::int64_t i) { return Data[i]; }
  const T& operator()(std::int64_t i) const { return Data[i]; }
  T& operator[](std::int64_t i) { return Data[i]; }
  const T& operator[](std::int64_t i) const { return Data[i]; }
};

template <typename T>
class F2DTModel {
 public:
  T* Data = nullptr;
  int W = 0;
  int H = 0;
  int Wstride = 0;

  F2DTModel() : Data(detail::Allocate<T>(1)), W(1), H(1), Wstride(sizeof(T)) { Data[0] = T(0); }
  F2DTModel(int _W, int _H)
      : W(_W > 0 ? _W : 1), H(_H > 0 ? _H : 1), Wstride(detail::RowBytes<T>(W)) {
    Data = detail::Allocate<T>(Size());
  }
  ~F2DTModel() { delete[] Data; }
  F2DTModel(const F2DTModel&) = delete;
  F2DTModel& operator=(const F2DTModel&) = delete;
  F2DTModel(F2DTModel&& o) noexcept
      : Data(std::exchange(o.Data, nullptr)),
        W(std::exchange(o.W, 0)),
        H(std::exchange(o.H, 0)),
        Wstride(std::exchange(o.Wstride, 0)) {}
  F2DTModel& operator=(F2DTModel&& o) noexcept {
    std::swap(Data, o.Data);
    std::swap(W, o.W);
    std::swap(H, o.H);
    std::swap(Wstride, o.Wstride);
    return *this;
  }

  int GetW() const { return W; }
  int GetH() const { return H; }
  std::size_t Size() const {
    return W > 0 && H > 0 ? static_cast<std::size_t>(W) * static_cast<std::size_t>(H) : 0;
  }

  T& operator()(int y, int x) { return Data[std::int64_t(y) * W + x]; }
  const T& operator()(int y, int x) const { return Data[std::int64_t(y) * W + x]; }
  T& operator()(std::int64_t i) { return Data[i]; }
  const T& operator()(std::int64_t i) const { return Data[i]; }
  T& operator[](std::int64_t i) { return Data[i]; }
  const T& operator[](std::int64_t i) const { return Data[i]; }
};

template <typename T>
class F3DTModel {
 public:
  T* Data = nullptr;
  int W = 0;
  int H = 0;
  int Z = 0;
  int Wstride = 0;

  F3DTModel() : Data(detail::Allocate<T>(1)), W(1), H(1), Z(1), Wstride(sizeof(T)) {
    Data[0] = T(0);
  }
  F3DTModel(int _W, int _H, int _Z)
      : W(_W > 0 ? _W : 1),
        H(_H > 0 ? _H : 1),
        Z(_Z > 0 ? _Z : 1),
        Wstride(detail::RowBytes<T>(W)) {
    Data = detail::Allocate<T>(Size());
  }
  ~F3DTModel() { delete[] Data; }
  F3DTModel(const F3DTModel&) = delete;
  F3DTModel& operator=(const F3DTModel&) = delete;
  F3DTModel(F3DTModel&& o) noexcept
      : Data(std::exchange(o.Data, nullptr)),
        W(std::exchange(o.W, 0)),
        H(std::exchange(o.H, 0)),
        Z(std::exchange(o.Z, 0)),
        Wstride(std::exchange(o.Wstride, 0)) {}
  F3DTModel& operator=(F3DTModel&& o) noexcept {
    std::swap(Data, o.Data);
    std::swap(W, o.W);
    std::swap(H, o.H);
    std::swap(Z, o.Z);
    std::swap(Wstride, o.Wstride);
    return *this;
  }

  int GetW() const { return W; }
  int GetH() const { return H; }
  int GetZ() const { return Z; }
  // Element count in 64 bits: a 1000^3 volume of doubles needs offsets beyond 2^31 bytes.
  std::size_t Size() const {
    return W > 0 && H > 0 && Z > 0 ? static_cast<std::size_t>(W) * static_cast<std::size_t>(H) *
                                         static_cast<std::size_t>(Z)
                                   : 0;
  }

  T& operator()(int z, int y, int x) { return Data[(std::int64_t(H) * z + y) * W + x]; }
  const T& operator()(int z, int y, int x) const { return Data[(std::int64_t(H) * z + y) * W + x]; }
  T& operator()(std::int64_t i) { return Data[i]; }
  const T& operator()(std::int64_t i) const { return Data[i]; }
  T& operator[](std::int64_t i) { return Data[i]; }
  const T& operator[](std::int64_t i) const { return Data[i]; }
};

// Re-dimension a container: the dimensions are stored as passed, the contents discarded.
// After an allocation failure, or a negative dimension, the container is empty and safe to
// destroy.
template <typename T>
void Resize(FDTModel<T>& c, int W) {
  const std::int64_t count = detail::ElementCount(W);
  const std::size_t current = c.Size();
  c.W = 0;
  detail::Reallocate(c, count, current);
  c.W = W;
}

template <typename T>
void Resize(F2DTModel<T>& c, int W, int H) {
  const std::int64_t count = detail::ElementCount(W, H);
  const std::size_t current = c.Size();
  c.W = c.H = c.Wstride = 0;
  detail::Reallocate(c, count, current);
  c.W = W;
  c.H = H;
  c.Wstride = detail::RowBytes<T>(W);
}

template <typename T>
void Resize(F3DTModel<T>& c, int W, int H, int Z) {
  const std::int64_t count = detail::ElementCount(W, H, Z);
  const std::size_t current = c.Size();
  c.W = c.H = c.Z = c.Wstride = 0;
  detail::Reallocate(c, count, current);
  c.W = W;
  c.H = H;
  c.Z = Z;
  c.Wstride = detail::RowBytes<T>(W);
}

// Gives the memory of a large container back while its object stays alive.
template <typename T>
void Release(F3DTModel<T>& c) {
  Resize(c, 1, 1, 1);
}

}  // namespace tort
