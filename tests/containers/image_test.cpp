/*
 * Checks the 1D, 2D and 3D containers through their public fields: construction, resizing,
 * indexing and moves. Construction raises a size below one to one, while Resize stores sizes as
 * given, empties the container on a zero and throws on a negative one. The raw Data pointer shows
 * whether a buffer was kept, dropped or handed over. Tests that overwrite the size fields by hand
 * set them back to one element afterwards.
 */
#include "containers/image.h"

#include <gtest/gtest.h>

#include <new>
#include <type_traits>

namespace tort {
namespace {

TEST(ContainerConstruction, NonPositiveDimensionsBecomeOne) {
  F3DTModel<int> v(0, 5, -3);
  EXPECT_EQ(v.W, 1);
  EXPECT_EQ(v.H, 5);
  EXPECT_EQ(v.Z, 1);
  EXPECT_EQ(v.Size(), 5u);
  // Wstride is the row length in bytes, so a row of one int gives 4.
  EXPECT_EQ(v.Wstride, 4);

  F2DTModel<double> im(-1, 0);
  EXPECT_EQ(im.W, 1);
  EXPECT_EQ(im.H, 1);
  EXPECT_EQ(im.Wstride, 8);

  FDTModel<double> vec(0);
  EXPECT_EQ(vec.W, 1);
}

TEST(ContainerConstruction, DefaultVolumeAndImageHoldOneZero) {
  F3DTModel<double> v;
  EXPECT_EQ(v.W * v.H * v.Z, 1);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v.Wstride, 8);
  F2DTModel<unsigned char> im;
  EXPECT_EQ(im.W * im.H, 1);
  EXPECT_EQ(im[0], 0);
  FDTModel<int> vec;
  EXPECT_EQ(vec.W, 1);
}

TEST(ContainerResize, StoresDimensionsAsPassedAndAllowsEmpty) {
  F3DTModel<unsigned char> v(4, 4, 4);
  Resize(v, 0, 0, 0);
  EXPECT_EQ(v.W, 0);
  EXPECT_EQ(v.H, 0);
  EXPECT_EQ(v.Z, 0);
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_EQ(v.Data, nullptr);
  Resize(v, 1, 1, 1);
  EXPECT_EQ(v.Size(), 1u);
  EXPECT_NE(v.Data, nullptr);
  // One zero among the sizes is enough to empty the container, yet the other sizes are still
  // stored.
  Resize(v, 3, 0, 2);
  EXPECT_EQ(v.W, 3);
  EXPECT_EQ(v.H, 0);
  EXPECT_EQ(v.Size(), 0u);

  FDTModel<int> vec(7);
  Resize(vec, 0);
  EXPECT_EQ(vec.W, 0);
  F2DTModel<double> im;
  Resize(im, 3, 2);
  EXPECT_EQ(im.Size(), 6u);
  EXPECT_EQ(im.Wstride, 24);
}

TEST(ContainerResize, SameElementCountKeepsTheBufferButTakesTheNewShape) {
  F3DTModel<double> v(64, 64, 64);
  const double* buffer = v.Data;
  // Both shapes hold 262144 elements, so the pointer must survive while Wstride follows the new
  // width, 32 * 8 = 256.
  Resize(v, 32, 128, 64);
  EXPECT_EQ(v.Data, buffer);
  EXPECT_EQ(v.W, 32);
  EXPECT_EQ(v.H, 128);
  EXPECT_EQ(v.Wstride, 256);
  Resize(v, 32, 128, 65);
  EXPECT_EQ(v.Size(), 32u * 128u * 65u);
  v[v.Size() - 1] = 1.0;  // the new buffer has the new size (checked by the sanitizers)
  Resize(v, 0, 0, 0);
  EXPECT_EQ(v.Data, nullptr);
  Resize(v, 0, 4, 4);
  EXPECT_EQ(v.Data, nullptr);
  EXPECT_EQ(v.H, 4);
}

TEST(ContainerResize, NegativeDimensionThrowsAndLeavesDestroyableContainer) {
  F3DTModel<double> v(2, 2, 2);
  EXPECT_THROW(Resize(v, -1, 2, 2), std::bad_alloc);
  EXPECT_EQ(v.Size(), 0u);
  FDTModel<int> vec(3);
  EXPECT_THROW(Resize(vec, -5), std::bad_alloc);
  F2DTModel<int> im;
  EXPECT_THROW(Resize(im, 2, -2), std::bad_alloc);
}

TEST(ContainerAccess, LinearIndexMatchesCoordinates) {
  F3DTModel<int> v(4, 3, 2);
  for (int i = 0; i < 24; ++i)
    v[i] = i;
  // The offset is (z * H + y) * W + x, here (1 * 3 + 2) * 4 + 3 = 23.
  EXPECT_EQ(v(1, 2, 3), 23);  // (z, y, x)
  EXPECT_EQ(&v(1, 2, 3), &v[23]);
  const int i = 17, W = 4, H = 3;
  const int z = i / (W * H), y = (i - z * W * H) / W, x = i - z * W * H - y * W;
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);
  EXPECT_EQ(z, 1);
  EXPECT_EQ(v(z, y, x), 17);

  F2DTModel<double> im(3, 2);
  im(1, 2) = 5.0;  // (y, x)
  EXPECT_EQ(im[1 * 3 + 2], 5.0);
  FDTModel<double> vec(3);
  vec(2) = 1.5;
  EXPECT_EQ(vec[2], 1.5);
}

TEST(ContainerAccess, OffsetsPastTwoToTheThirtyOneAreNotTruncated) {
  // Address arithmetic only: the element offset of the last voxel of 1000^3 must not wrap.
  F3DTModel<double> v;
  v.W = 1000;
  v.H = 1000;
  v.Z = 1000;
  // The distance in bytes, 999999999 * 8 = 7999999992, does not fit in 32 bits. The buffer still
  // holds one element, so this address must not be read.
  const double* last = &v(999, 999, 999);
  EXPECT_EQ(last - v.Data, std::ptrdiff_t(999'999'999));
  v.W = v.H = v.Z = 1;
  F3DTModel<unsigned char> wide;
  wide.W = 100000;
  wide.H = 100000;
  wide.Z = 1;
  // The product exceeds 32 bits, so it has to be formed in a wider type.
  EXPECT_EQ(wide.Size(), std::size_t(10'000'000'000));
  wide.W = wide.H = 1;
}

TEST(ContainerOwnership, MovesTransferTheBuffer) {
  static_assert(!std::is_copy_constructible_v<F3DTModel<int>>);
  F3DTModel<int> a(2, 3, 4);
  a[5] = 42;
  int* data = a.Data;
  F3DTModel<int> b(std::move(a));
  EXPECT_EQ(b.Data, data);
  EXPECT_EQ(b[5], 42);
  EXPECT_EQ(b.W, 2);
  // The source must give up its pointer, or two containers would own one buffer.
  EXPECT_EQ(a.Data, nullptr);
  F3DTModel<int> c;
  c = std::move(b);
  EXPECT_EQ(c.Data, data);
  EXPECT_EQ(c.Z, 4);
}

}  // namespace
}  // namespace tort
