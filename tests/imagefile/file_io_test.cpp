/*
 * Checks the byte conversions under the image files against bytes written out by hand: integers to
 * and from little-endian order, and the in-place reversal of blocks of elements.
 */
#include "imagefile/file_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tort::detail {
namespace {

TEST(HeaderIntegers, EncodeAndDecodeLittleEndian) {
  struct Case {
    std::int32_t value;
    unsigned char bytes[4];
  };
  // 0x12345678 has four different bytes, so any wrong order shows. The smallest value is written
  // as a difference because 2147483648 doesn't fit an int.
  const Case cases[] = {
      {0, {0, 0, 0, 0}},
      {300, {0x2C, 0x01, 0, 0}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {2147483647, {0xFF, 0xFF, 0xFF, 0x7F}},
      {-2147483647 - 1, {0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    unsigned char out[4] = {};
    EncodeInt32(c.value, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4),
              std::vector<unsigned char>(c.bytes, c.bytes + 4))
        << c.value;
    EXPECT_EQ(DecodeInt32(c.bytes), c.value);
  }
}

// The conversion a big-endian host applies to element blocks.
TEST(ReverseElementBytes, ReversesEachElementInPlace) {
  struct Case {
    std::size_t element_size;
    std::vector<unsigned char> before;
    std::vector<unsigned char> after;
  };
  const Case cases[] = {
      {1, {1, 2, 3}, {1, 2, 3}},
      {2, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {4, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {8,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> data = c.before;
    // The second argument counts elements, not bytes: 16 bytes of size 8 are 2 elements, each
    // reversed on its own.
    ReverseElementBytes(data.data(), data.size() / c.element_size, c.element_size);
    EXPECT_EQ(data, c.after) << c.element_size;
  }
}

}  // namespace
}  // namespace tort::detail
