// NumPy `.npy` input: every accepted dtype, memory order and byte order against the same voxels
// as a typed file, the census of out-of-range values, and headers that are refused or unreadable
// before anything is allocated. The files are built here from the format's description.
#include "imagefile/npy_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "imagefile/raw_file.h"
#include "tests/imagefile/test_files.h"

namespace tort {
namespace {

using test::kReadFile;
using test::kUnreadableFile;
using test::ScratchDir;

// Builds NumPy array files byte by byte and checks the reader against voxels, flags and messages
// known in advance. NpyHeader fills in the dictionary text and NpyRaw frames it; NpyFile then adds
// the elements through AppendValue, and WriteText puts the bytes on disk. Tests that load voxels
// first read a layout from the path and then hand the same path and layout to the loader, so the
// file must stay unchanged between the two calls. In a Dtype, kind goes into the header while
// bytes sets the element width written, so the two must agree.
struct Dtype {
  const char* kind;  // "b1", "u2", ...
  int bytes;
  bool isSigned;
};

// The preamble and the header `dict`, padded so that the data starts at a multiple of 64.
std::string NpyRaw(std::string dict, int version = 1) {
  // Six bytes of magic, two of version, then a header length of two bytes in version 1 and four
  // otherwise.
  const std::size_t preamble = version == 1 ? 10 : 12;
  std::size_t total = preamble + dict.size() + 1;
  // The 1 added above reserves room for the closing newline, which counts as part of the header.
  // With version 1 and a dictionary of 57 characters, 10 + 57 + 1 = 68 rounds up to 128, so 60
  // spaces are added and the stored length is 118.
  total = (total + 63) / 64 * 64;
  dict.append(total - preamble - dict.size() - 1, ' ');
  dict += '\n';
  std::string out = "\x93NUMPY";
  out += char(version);
  // The minor version. It is appended as a single char because a string literal holding only a NUL
  // would append nothing.
  out += '\0';
  const std::size_t n = dict.size();
  out += char(n & 0xff);
  out += char((n >> 8) & 0xff);
  if (version != 1) {
    out += char((n >> 16) & 0xff);
    out += char((n >> 24) & 0xff);
  }
  return out + dict;
}

// The descr and shape texts are pasted in unchecked, which lets the header tests pass an unclosed
// tuple or slip an extra key in behind the shape.
std::string NpyHeader(const std::string& descr, bool fortran, const std::string& shape,
                      int version = 1) {
  return NpyRaw("{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                    ", 'shape': " + shape + ", }",
                version);
}

// Value `v` as `bytes` bytes of two's complement in the given byte order.
void AppendValue(std::string& out, std::int64_t v, int bytes, bool big) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int k = 0; k < bytes; ++k) {
    // Big-endian starts from the highest byte, little-endian from the lowest: 258 in two bytes
    // gives 01 02 or 02 01. Going through the unsigned value keeps the bits of negatives, so -2 in
    // four bytes ends in FE with FF elsewhere.
    const int shift = 8 * (big ? bytes - 1 - k : k);
    out += char((u >> shift) & 0xff);
  }
}

// The voxel value at (x, y, z) of the fixtures: every byte value occurs, 0 and 1 for booleans.
std::int64_t FixtureValue(int x, int y, int z, bool boolean) {
  const int v = (x * 7 + y * 31 + z * 101) % 256;
  return boolean ? v % 2 : v;
}

// An array of shape (Z, H, W), or (H, W) when `twoD`, laid out in C or Fortran order.
std::string NpyFile(const Dtype& t, bool big, bool fortran, int W, int H, int Z, bool twoD,
                    std::int64_t (*value)(int, int, int, bool)) {
  const char order = t.bytes == 1 ? '|' : (big ? '>' : '<');
  std::string shape(1, '(');
  // A 2-D shape drops Z, but the loops below still run over it, so the caller must pass Z = 1 or
  // more elements are written than the header declares.
  if (!twoD) shape.append(std::to_string(Z)).append(", ");
  shape.append(std::to_string(H)).append(", ").append(std::to_string(W)).append(")");
  std::string out = NpyHeader(std::string(1, order) + t.kind, fortran, shape);
  const bool boolean = t.kind[0] == 'b';
  if (fortran) {
    // In Fortran order the first index of (Z, H, W) varies fastest, so z is the innermost loop; in
    // C order the last one does, so x is.
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y)
        for (int z = 0; z < Z; ++z)
          AppendValue(out, value(x, y, z, boolean), t.bytes, big);
  } else {
    for (int z = 0; z < Z; ++z)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          AppendValue(out, value(x, y, z, boolean), t.bytes, big);
  }
  return out;
}

// Copying by iterator range keeps the NUL bytes that headers and elements contain.
void WriteText(const std::string& path, const std::string& bytes) {
  test::WriteBytes(path, test::Bytes(bytes.begin(), bytes.end()));
}

// The 64-bit unsigned type is absent because it is refused, as the header test below checks.
const Dtype kDtypes[] = {{"b1", 1, false}, {"u1", 1, false}, {"i1", 1, true}, {"u2", 2, false},
                         {"i2", 2, true},  {"u4", 4, false}, {"i4", 4, true}, {"i8", 8, true}};

TEST(NpyFile, EveryDtypeAndOrderLoadsTheVoxelsOfTheSameTypedFile) {
  ScratchDir dir;
  const int W = 5, H = 4, Z = 3;
  for (const bool twoD : {false, true}) {
    const int z = twoD ? 1 : Z;
    for (const Dtype& t : kDtypes) {
      // The typed file of the same voxels, in 8 bits (code 300 or 200).
      std::vector<unsigned char> voxels;
      // x runs fastest, then y, then z, which is the element order the typed file is written in.
      for (int k = 0; k < z; ++k)
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            voxels.push_back(static_cast<unsigned char>(FixtureValue(x, y, k, t.kind[0] == 'b')));
      const std::string typed = dir.File("typed.img");
      const std::vector<std::int32_t> header =
          twoD ? std::vector<std::int32_t>{200, W, H} : std::vector<std::int32_t>{300, W, H, z};
      ASSERT_TRUE(WriteRawImageFile(typed, header, voxels.data(), voxels.size()));
      F3DTModel<unsigned char> expected;
      // The reference comes from the typed file's own loader rather than straight from the vector,
      // so the two readers must agree on dimensions as well as on voxels.
      ASSERT_EQ(LoadFUC_3D(typed, expected), kReadFile);
      for (const bool big : {false, true}) {
        for (const bool fortran : {false, true}) {
          SCOPED_TRACE(::testing::Message()
                       << t.kind << (big ? " big-endian" : " little-endian")
                       << (fortran ? " Fortran" : " C") << (twoD ? " 2-D" : " 3-D"));
          const std::string path = dir.File("a.npy");
          WriteText(path, NpyFile(t, big, fortran, W, H, z, twoD, FixtureValue));
          ASSERT_TRUE(LooksLikeNpy(path));
          NpyLayout layout;
          ASSERT_EQ(ReadNpyLayout(path, layout), kReadFile);
          EXPECT_EQ(layout.rank, twoD ? 2 : 3);
          // Only b1 and u1 are expected to count as plain bytes; i1 is already an integer type
          // because of its sign.
          EXPECT_EQ(layout.integers, t.bytes > 1 || t.isSigned);
          EXPECT_TRUE(layout.dataFits);
          F3DTModel<unsigned char> v;
          // Starts as true so that a loader that never writes the flag fails for the types whose
          // values are all in range.
          bool outOfRange = true;
          ASSERT_TRUE(LoadNpyVolume(path, layout, v, outOfRange));
          // Signed bytes hold 128..255 as negative values: outside the range, as for TIFF.
          const bool high =
              std::any_of(voxels.begin(), voxels.end(), [](unsigned char x) { return x > 127; });
          // For i1 only the 3-D array is out of range. With z = 0 the largest fixture value is 4 *
          // 7 + 3 * 31 = 121, while (0, 1, 1) gives 132, stored as the signed byte -124.
          EXPECT_EQ(outOfRange, t.bytes == 1 && t.isSigned && high);
          // The dimensions are asserted first because the comparison below reads v.Size() elements
          // from the expected data and would run past its end if the sizes differed.
          ASSERT_EQ(v.W, expected.W);
          ASSERT_EQ(v.H, expected.H);
          ASSERT_EQ(v.Z, expected.Z);
          // Holds for out-of-range signed bytes too: the voxel written as 132 and read as -124
          // must still come out as 132.
          EXPECT_TRUE(std::equal(v.Data, v.Data + v.Size(), expected.Data));
        }
      }
    }
  }
}

std::int64_t WideValue(int x, int, int, bool) {
  return x == 0 ? 0 : 65535;
}

TEST(NpyFile, OutOfRangeValuesAreFlaggedAndCounted) {
  ScratchDir dir;
  struct Case {
    Dtype dtype;
    std::int64_t (*value)(int, int, int, bool);
    std::vector<std::int64_t> values;
  };
  // The values are the distinct ones expected in the census, in ascending order. 4000000000 does
  // not fit a signed 32-bit integer, so reading u4 as signed would show up as a negative entry,
  // and 1 << 40 would be lost if i8 were cut to 32 bits.
  const std::vector<Case> cases = {
      {{"u2", 2, false}, WideValue, {0, 65535}},
      {{"i4", 4, true},
       [](int x, int, int, bool) -> std::int64_t { return x - 2; },
       {-2, -1, 0, 1}},
      {{"i8", 8, true},
       [](int x, int, int, bool) -> std::int64_t { return x == 1 ? std::int64_t(1) << 40 : 7; },
       {7, std::int64_t(1) << 40}},
      {{"u4", 4, false},
       [](int, int y, int, bool) -> std::int64_t { return y == 0 ? 4000000000 : 255; },
       {255, 4000000000}},
  };
  for (const Case& c : cases) {
    for (const bool fortran : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.dtype.kind << (fortran ? " Fortran" : " C"));
      const std::string path = dir.File("w.npy");
      WriteText(path, NpyFile(c.dtype, true, fortran, 4, 3, 2, false, c.value));
      NpyLayout layout;
      ASSERT_EQ(ReadNpyLayout(path, layout), kReadFile);
      F3DTModel<unsigned char> v;
      // Starts at the opposite of the expected result, so the loader has to set it.
      bool outOfRange = false;
      IntegerValues census;
      ASSERT_TRUE(LoadNpyVolume(path, layout, v, outOfRange, &census));
      EXPECT_TRUE(outOfRange);
      // Each array has 4 * 3 * 2 = 24 voxels but few different values, so the census must drop
      // duplicates, and its order must not depend on the memory order. The i4 case keeps just -2,
      // -1, 0 and 1.
      EXPECT_EQ(std::vector<std::int64_t>(census.kept, census.kept + census.keptCount), c.values);
    }
  }
}

// The range rule of every dtype at its edges, in both orders; a signed byte of 0 and 1 is in range
// (it was once compared with 255 cast to the byte, -1).
TEST(NpyFile, EveryDtypeFollowsTheRangeRuleAtItsEdges) {
  ScratchDir dir;
  struct Case {
    Dtype dtype;
    std::int64_t value;
    bool outOfRange;
  };
  // Several values have a low part that looks harmless: 256 has a low byte of 0, and 1 << 32 has
  // 32 low bits of 0. A range test made after narrowing would let them through.
  const std::vector<Case> cases = {
      {{"i1", 1, true}, 1, false},        {{"i1", 1, true}, 127, false},
      {{"i1", 1, true}, -1, true},        {{"i1", 1, true}, -128, true},
      {{"u1", 1, false}, 255, false},     {{"b1", 1, false}, 1, false},
      {{"u2", 2, false}, 255, false},     {{"u2", 2, false}, 256, true},
      {{"i2", 2, true}, 255, false},      {{"i2", 2, true}, -1, true},
      {{"u4", 4, false}, 255, false},     {{"u4", 4, false}, 4294967295, true},
      {{"i4", 4, true}, 255, false},      {{"i4", 4, true}, -2147483647 - 1, true},
      {{"i8", 8, true}, 255, false},      {{"i8", 8, true}, std::int64_t(1) << 32, true},
      {{"i8", 8, true}, INT64_MIN, true},
  };
  // NpyFile takes a plain function pointer, which a lambda with captures cannot convert to, so the
  // value travels through a static that must be set before each call.
  static std::int64_t edge = 0;
  for (const Case& c : cases) {
    for (const bool fortran : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.dtype.kind << " " << c.value << (fortran ? " F" : " C"));
      edge = c.value;
      const std::string path = dir.File("edge.npy");
      WriteText(path, NpyFile(c.dtype, false, fortran, 3, 2, 2, false,
                              [](int x, int y, int z, bool) -> std::int64_t {
                                return x == 1 && y == 1 && z == 1 ? edge : 0;
                              }));
      NpyLayout layout;
      ASSERT_EQ(ReadNpyLayout(path, layout), kReadFile);
      F3DTModel<unsigned char> v;
      // Preset to the wrong answer, so both the true and the false cases prove that the flag was
      // written.
      bool outOfRange = !c.outOfRange;
      ASSERT_TRUE(LoadNpyVolume(path, layout, v, outOfRange));
      EXPECT_EQ(outOfRange, c.outOfRange);
      if (!c.outOfRange) {
        // The index is x + W * y + W * H * z with W = 3 and H = 2, so voxel (1, 1, 1) is element
        // 10 in either memory order.
        EXPECT_EQ(v[1 + 3 * 1 + 6 * 1], c.value);
      }
    }
  }
}

TEST(NpyFile, HeadersAreRefusedOrUnreadableBeforeAnyElement) {
  // This test creates no file; the path is passed so that the refusal messages can quote it.
  const std::string p = "x.npy";
  const std::string typeRefusal =
      "' ARE NOT ACCEPTED, ONLY BOOL, INT8 TO INT64 AND UINT8 TO "
      "UINT32 ('x.npy')";
  struct Case {
    const char* name;
    std::string head;
    OrRefusal<FileRead> outcome;
  };
  const std::string dims = "ERROR DIMENSIONS: THE NUMPY ARRAY HAS SHAPE ";
  std::string v4 = NpyHeader("<u2", false, "(2, 2)");
  // Byte 6 is the major version, right after the six bytes of magic. The rest of the header stays
  // valid, so the version alone decides the outcome.
  v4[6] = 4;
  const std::vector<Case> cases = {
      {"float", NpyHeader("<f4", false, "(2, 2)"),
       OrRefusal<FileRead>("ERROR IMAGE: NUMPY ARRAYS OF TYPE '<f4" + typeRefusal)},
      {"uint64", NpyHeader("<u8", false, "(2, 2)"),
       OrRefusal<FileRead>("ERROR IMAGE: NUMPY ARRAYS OF TYPE '<u8" + typeRefusal)},
      {"complex", NpyHeader("<c16", false, "(2, 2)"),
       OrRefusal<FileRead>("ERROR IMAGE: NUMPY ARRAYS OF TYPE '<c16" + typeRefusal)},
      {"wide unsigned without byte order", NpyHeader("|u2", false, "(2, 2)"),
       OrRefusal<FileRead>("ERROR IMAGE: NUMPY ARRAYS OF TYPE '|u2" + typeRefusal)},
      {"structured", NpyRaw("{'descr': [('a', '<u1')], 'fortran_order': False, 'shape': (2,), }"),
       OrRefusal<FileRead>(
           "ERROR IMAGE: NUMPY ARRAYS OF A STRUCTURED TYPE ARE NOT ACCEPTED, ONLY INTEGER ONES "
           "('x.npy')")},
      {"1-D", NpyHeader("|u1", false, "(7,)"),
       OrRefusal<FileRead>(dims + "(7,); ONLY 2-D AND 3-D ARRAYS ARE ACCEPTED ('x.npy')")},
      {"4-D", NpyHeader("|u1", false, "(1, 2, 3, 4)"),
       OrRefusal<FileRead>(dims + "(1, 2, 3, 4); ONLY 2-D AND 3-D ARRAYS ARE ACCEPTED ('x.npy')")},
      {"0-D", NpyHeader("|u1", false, "()"),
       OrRefusal<FileRead>(dims + "(); ONLY 2-D AND 3-D ARRAYS ARE ACCEPTED ('x.npy')")},
      {"version 4", v4, kUnreadableFile},
      {"no magic", "\x93NUMPX\x01\x00\x00\x00", kUnreadableFile},
      {"header longer than the file", NpyHeader("|u1", false, "(2, 2)").substr(0, 40),
       kUnreadableFile},
      {"no shape", NpyRaw("{'descr': '|u1', 'fortran_order': False}"), kUnreadableFile},
      {"negative dimension", NpyHeader("|u1", false, "(2, -2)"), kUnreadableFile},
      {"unknown key", NpyHeader("|u1", false, "(2, 2), 'extra': 1"), kUnreadableFile},
      {"order not a boolean", NpyRaw("{'descr': '|u1', 'fortran_order': 0, 'shape': (2, 2), }"),
       kUnreadableFile},
      {"tuple without its end", NpyHeader("|u1", false, "(2, 2"), kUnreadableFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpyLayout layout;
    // The stated file size leaves 100 bytes beyond the head, more than the small arrays here need,
    // so a missing element cannot be the cause of an outcome. The truncated case passes 40 bytes
    // of a 128-byte header.
    EXPECT_EQ(ParseNpyHeader(c.head, c.head.size() + 100, p, layout), c.outcome);
  }
}

TEST(NpyFile, SizesComeFromTheHeaderAndAreCheckedAgainstTheFile) {
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t extraBytes;  // after the header
    std::int64_t voxels;
    bool fits;
  };
  // Three dimensions of 2^40 multiply to 2^120, so the voxel count must stop at INT64_MAX instead
  // of wrapping to a small number that might seem to fit.
  const std::string huge = std::to_string(std::int64_t(1) << 40);
  const std::vector<Case> cases = {
      {"exact", NpyHeader("<u2", false, "(3, 4, 5)"), 120, 60, true},
      {"one byte short", NpyHeader("<u2", false, "(3, 4, 5)"), 119, 60, false},
      {"version 2", NpyHeader(">i4", true, "(2, 3)", 2), 24, 6, true},
      {"Python 2 longs", NpyHeader("|u1", false, "(2L, 3L)"), 6, 6, true},
      {"saturated count", NpyHeader("<i8", false, "(" + huge + ", " + huge + ", " + huge + ")"),
       1000, INT64_MAX, false},
      {"empty", NpyHeader("|u1", false, "(0, 3)"), 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpyLayout layout;
    ASSERT_EQ(ParseNpyHeader(c.head, c.head.size() + c.extraBytes, "p", layout), kReadFile);
    EXPECT_EQ(layout.voxels, c.voxels);
    // Fit is judged in bytes: 3 * 4 * 5 elements of two bytes need 120, so 119 fail. An empty
    // array needs none and fits a file that ends with its header.
    EXPECT_EQ(layout.dataFits, c.fits);
    // The data must start right after the padded header, whose length field is four bytes wide in
    // the version 2 case.
    EXPECT_EQ(layout.dataOffset, c.head.size());
  }
  // A file shorter than its elements, or an empty array with a dimension no container holds, is
  // refused before the volume is touched.
  ScratchDir dir;
  const std::string path = dir.File("short.npy");
  WriteText(path, NpyHeader("<u2", false, "(3, 4, 5)") + std::string(119, '\0'));
  NpyLayout layout;
  ASSERT_EQ(ReadNpyLayout(path, layout), kReadFile);
  F3DTModel<unsigned char> untouched(2, 2, 2);
  bool outOfRange = false;
  EXPECT_FALSE(LoadNpyVolume(path, layout, untouched, outOfRange));
  // The array would have set W to 5, so a width still at 2 shows that the load stopped before
  // resizing the volume.
  EXPECT_EQ(untouched.W, 2);
  // With no elements the size check passes, so the width has to be refused by itself: 3000000000
  // exceeds the largest 32-bit signed integer, 2147483647.
  WriteText(path, NpyHeader("|u1", false, "(0, 3000000000)"));
  ASSERT_EQ(ReadNpyLayout(path, layout), kReadFile);
  EXPECT_FALSE(LoadNpyVolume(path, layout, untouched, outOfRange));
  EXPECT_EQ(untouched.W, 2);
  // Not a NumPy file at all.
  WriteText(path, "\x93NUMP");
  // Five bytes are one short of the magic, so both calls must cope with a file that ends inside
  // it.
  EXPECT_FALSE(LooksLikeNpy(path));
  EXPECT_EQ(ReadNpyLayout(path, layout), kUnreadableFile);
}

}  // namespace
}  // namespace tort
