/*
 * Checks WriteRawImageFile at byte level, through the matching loader, and on paths that cannot be
 * written. Expected bytes come from literals or from AppendInt32, not from the writer. Each test
 * owns a ScratchDir, so its files disappear when the test ends.
 */
#include "imagefile/raw_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "tests/imagefile/test_files.h"

namespace tort {
namespace {

using test::Bytes;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

TEST(WriteRawImageFile, WritesHeaderLittleEndianThenTheBytesAsGiven) {
  ScratchDir dir;
  const std::string path = dir.File("raw");
  WriteBytes(path, Bytes(100, 0x55));  // replaced, not overwritten in place
  const unsigned char elements[] = {9, 8, 7};
  ASSERT_TRUE(WriteRawImageFile(path, {300, -1, 0x01020304, 100000}, elements, sizeof elements));
  // 300 is 0x012C and becomes 2C 01 00 00; 100000 is 0x186A0 and becomes A0 86 01 00. The three
  // elements follow with no padding.
  EXPECT_EQ(ReadBytes(path), (Bytes{0x2C, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0xA0,
                                    0x86, 0x01, 0, 9, 8, 7}));
}

TEST(WriteRawImageFile, HeaderOnlyAndLongHeaders) {
  ScratchDir dir;
  ASSERT_TRUE(WriteRawImageFile(dir.File("empty"), {}, nullptr, 0));
  EXPECT_EQ(ReadBytes(dir.File("empty")), Bytes{});

  ASSERT_TRUE(WriteRawImageFile(dir.File("code"), {200}, nullptr, 0));
  EXPECT_EQ(ReadBytes(dir.File("code")), (Bytes{0xC8, 0, 0, 0}));

  // More integers than one block of the header writer.
  std::vector<std::int32_t> header(37);
  Bytes expected;
  for (int i = 0; i < 37; ++i) {
    header[i] = 1000 * i - 7;
    test::AppendInt32(expected, header[i]);
  }
  ASSERT_TRUE(WriteRawImageFile(dir.File("long"), header, nullptr, 0));
  // The integers run from -7 to 35993, all different, so a block dropped, repeated or swapped
  // would show.
  EXPECT_EQ(ReadBytes(dir.File("long")), expected);
}

TEST(WriteRawImageFile, FilesItWritesAreReadBackByTheReaders) {
  ScratchDir dir;
  const int ints[] = {-1, 1 << 20, 3, 4, 5, 6};
  ASSERT_TRUE(WriteRawImageFile(dir.File("v"), {301, 3, 1, 2}, ints, sizeof ints));
  F3DTModel<int> v;
  ASSERT_TRUE(LoadF3DT(dir.File("v"), v));
  // The header's 3 x 1 x 2 gives the six ints compared here.
  EXPECT_EQ(std::vector<int>(v.Data, v.Data + v.Size()), std::vector<int>(ints, ints + 6));
}

TEST(WriteRawImageFile, UnwritablePathIsFalse) {
  ScratchDir dir;
  const unsigned char one = 1;
  EXPECT_FALSE(WriteRawImageFile(dir.File("missing/dir/raw"), {300, 1, 1, 1}, &one, 1));
  // The directory itself is the path here, so the open has to fail.
  EXPECT_FALSE(WriteRawImageFile(dir.Path().string(), {300, 1, 1, 1}, &one, 1));
}

}  // namespace
}  // namespace tort
