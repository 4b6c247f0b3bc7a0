/*
 * Checks the readers and writers of the binary image format byte by byte: a header of
 * little-endian 32-bit integers (type code, W, H and, for volumes, Z) followed by the elements
 * with x fastest. Codes 200 to 203 mark images and 300 to 303 volumes of unsigned char, int, float
 * and double. Writers are compared with byte vectors assembled independently in memory, and
 * readers are fed files built the same way. The table-driven reader tests go through RunReader,
 * which calls one reader on a prefilled container and returns a ReadOutcome describing what
 * changed. Files live in a ScratchDir owned by the test or its fixture.
 */
#include "imagefile/image_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tests/imagefile/test_files.h"

namespace tort {
namespace {

namespace fs = std::filesystem;
using test::AppendElement;
using test::AppendInt32;
using test::Bytes;
using test::FileBytes;
using test::kReadFile;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

// Fills the raw bytes instead of drawing values, so float and double elements can take any bit
// pattern, NaN included. Callers therefore compare with memcmp or as file bytes, since a NaN is
// unequal to itself. A given seed repeats the same bytes.
template <typename T>
void FillRandomBits(T* data, std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto* bytes = reinterpret_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < count * sizeof(T); ++i)
    bytes[i] = static_cast<unsigned char>(rng());
}

// Assembles the file a volume should produce without calling the writer under test: four header
// integers, 16 bytes, then the elements in storage order. A 5 x 4 x 3 volume of doubles gives 16 +
// 60 * 8 = 496 bytes.
template <typename T>
Bytes ExpectedVolumeFile(int code, const F3DTModel<T>& v) {
  Bytes out;
  for (int h : {code, v.W, v.H, v.Z})
    AppendInt32(out, h);
  for (std::size_t i = 0; i < v.Size(); ++i)
    AppendElement(out, v.Data + i);
  return out;
}

// The image counterpart has no Z, so its header is three integers or 12 bytes, and the elements
// start four bytes earlier than in a volume.
template <typename T>
Bytes ExpectedImageFile(int code, const F2DTModel<T>& im) {
  Bytes out;
  for (int h : {code, im.W, im.H})
    AppendInt32(out, h);
  for (std::size_t i = 0; i < im.Size(); ++i)
    AppendElement(out, im.Data + i);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Byte layout

TEST(ImageFileLayout, UcharVolume2x2x1IsTwentyBytes) {
  ScratchDir dir;
  const std::string path = dir.File("v.tif3");
  // The code comes low byte first: 0x2C + 0x01 * 256 = 300. With W = 2, H = 2 and Z = 1 the header
  // takes 16 bytes, and the four voxels bring the file to 20.
  const Bytes expected = {0x2C, 0x01, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 10, 20, 30, 250};

  F3DTModel<unsigned char> v;
  Resize(v, 2, 2, 1);
  v[0] = 10;
  v[1] = 20;
  v[2] = 30;
  v[3] = 250;
  ASSERT_TRUE(SaveF3DT(v, path));
  EXPECT_EQ(ReadBytes(path), expected);

  // The reader gets the handwritten bytes, not the writer's output, so a layout mistake shared by
  // both sides cannot cancel out.
  WriteBytes(path, expected);
  F3DTModel<unsigned char> back;
  ASSERT_TRUE(LoadF3DT(path, back));
  EXPECT_EQ(back.W, 2);
  EXPECT_EQ(back.H, 2);
  EXPECT_EQ(back.Z, 1);
  // Row 1 starts at offset W * y = 2 * 1 = 2, where the file holds 30. Swapped x and y would give
  // 20 here.
  EXPECT_EQ(back(0, 1, 0), 30);  // (z, y, x): x fastest in the file
  EXPECT_EQ(back(0, 1, 1), 250);
}

TEST(ImageFileLayout, DoubleImage3x2IsSixtyBytes) {
  ScratchDir dir;
  const std::string path = dir.File("im.tif2");
  F2DTModel<double> im;
  Resize(im, 3, 2);
  // 0.0 and -0.0 compare equal as numbers and differ only in the sign bit, so only the byte
  // comparison below can tell whether the sign was kept.
  const double values[6] = {1.0, -2.5, 0.0, 1e300, -0.0, 3.25};
  for (int i = 0; i < 6; ++i)
    im[i] = values[i];
  ASSERT_TRUE(SaveF2DT(im, path));

  const Bytes bytes = ReadBytes(path);
  // 12 header bytes plus 6 elements of 8 bytes. This is an ASSERT because the next check takes an
  // iterator 20 bytes into the vector.
  ASSERT_EQ(bytes.size(), 60u);
  // The 12 header bytes, with 0xCB = 203 as the code, and then the first element: 1.0 is
  // 0x3FF0000000000000, stored from its lowest byte up.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 20),
            (Bytes{0xCB, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(bytes, ExpectedImageFile(203, im));
}

// One element of each type, with its bytes written out by hand.
TEST(ImageFileLayout, ElementBytesAreLittleEndianForEveryType) {
  ScratchDir dir;
  // Relies on a default-constructed container holding one element with every dimension 1; the
  // three integers of value 1 added after the code below check that as well.
  auto check3 = [&](auto value, const Bytes& code, const Bytes& element) {
    using T = decltype(value);
    F3DTModel<T> v;
    v[0] = value;
    const std::string path = dir.File("one3");
    // All calls share one path, and SaveF3DT refuses a file that exists, so the file of the
    // previous call has to go first.
    fs::remove(path);
    ASSERT_TRUE(SaveF3DT(v, path));
    Bytes expected = code;
    for (int i = 0; i < 3; ++i)
      expected.insert(expected.end(), {1, 0, 0, 0});
    expected.insert(expected.end(), element.begin(), element.end());
    EXPECT_EQ(ReadBytes(path), expected) << "3-D, " << sizeof(T) << "-byte element";
  };
  // Same check for images, with two dimensions in the header. No removal is needed between calls
  // because SaveF2DT replaces an existing file.
  auto check2 = [&](auto value, const Bytes& code, const Bytes& element) {
    using T = decltype(value);
    F2DTModel<T> im;
    im[0] = value;
    const std::string path = dir.File("one2");
    ASSERT_TRUE(SaveF2DT(im, path));
    Bytes expected = code;
    for (int i = 0; i < 2; ++i)
      expected.insert(expected.end(), {1, 0, 0, 0});
    expected.insert(expected.end(), element.begin(), element.end());
    EXPECT_EQ(ReadBytes(path), expected) << "2-D, " << sizeof(T) << "-byte element";
  };
  // The low code byte runs from 0x2C to 0x2F over the four types, giving 300 to 303. The elements
  // are the in-memory patterns reversed: -2 is 0xFFFFFFFE, 1.0f is 0x3F800000 and -2.0 is
  // 0xC000000000000000.
  check3(static_cast<unsigned char>(0xA7), {0x2C, 0x01, 0, 0}, {0xA7});
  check3(-2, {0x2D, 0x01, 0, 0}, {0xFE, 0xFF, 0xFF, 0xFF});
  check3(1.0f, {0x2E, 0x01, 0, 0}, {0, 0, 0x80, 0x3F});
  check3(-2.0, {0x2F, 0x01, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0xC0});
  // Image codes fit in one byte: 0xC8 = 200 up to 0xCB = 203. 0x12345678 has four different bytes,
  // so any wrong byte order shows. -1.5f is 0xBFC00000 and 0.5 is 0x3FE0000000000000.
  check2(static_cast<unsigned char>(0x5B), {0xC8, 0, 0, 0}, {0x5B});
  check2(0x12345678, {0xC9, 0, 0, 0}, {0x78, 0x56, 0x34, 0x12});
  check2(-1.5f, {0xCA, 0, 0, 0}, {0, 0, 0xC0, 0xBF});
  check2(0.5, {0xCB, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
}

// ---------------------------------------------------------------------------------------------
// Round trips of every element type

template <typename T>
class ImageFileRoundTrip : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so no test finds files that another one
  // left behind.
  ScratchDir dir_;
};
using ElementTypes = ::testing::Types<unsigned char, int, float, double>;
// Every TYPED_TEST of this fixture runs once per listed type, with the type available as
// TypeParam.
TYPED_TEST_SUITE(ImageFileRoundTrip, ElementTypes);

// Offset of the type within its code range: a float volume has code 300 + 2 = 302 and a float
// image 202. Any type other than the first three falls through to 3, so a new element type needs
// its own branch here.
template <typename T>
constexpr int kIndex = std::is_same_v<T, unsigned char> ? 0
                       : std::is_same_v<T, int>         ? 1
                       : std::is_same_v<T, float>       ? 2
                                                        : 3;

// Checks the file against independently built bytes before reading it back. A round trip alone
// would also pass if writer and reader shared the same wrong layout.
TYPED_TEST(ImageFileRoundTrip, VolumeComesBackBitForBit) {
  using T = TypeParam;
  // The fixture base depends on the type parameter, so its members are only found through this->.
  const std::string path = this->dir_.File("v");
  F3DTModel<T> v;
  Resize(v, 5, 4, 3);
  FillRandomBits(v.Data, v.Size(), 1234u + kIndex<T>);
  ASSERT_TRUE(SaveF3DT(v, path));
  EXPECT_EQ(ReadBytes(path), ExpectedVolumeFile(300 + kIndex<T>, v));

  // Starts out with 729 elements, so the load has to replace larger dimensions by 5 x 4 x 3 and
  // not just fill the buffer it finds.
  F3DTModel<T> back(9, 9, 9);
  ASSERT_TRUE(LoadF3DT(path, back));
  EXPECT_EQ(back.W, 5);
  EXPECT_EQ(back.H, 4);
  EXPECT_EQ(back.Z, 3);
  ASSERT_EQ(back.Size(), v.Size());
  // Compares bits, not values: the random patterns may include NaNs, which would fail an
  // element-wise comparison even when copied exactly.
  EXPECT_EQ(std::memcmp(back.Data, v.Data, v.Size() * sizeof(T)), 0);
}

// Same round trip for images. The three different numbers 7, 3 and the code would expose header
// fields written or read in the wrong order.
TYPED_TEST(ImageFileRoundTrip, ImageComesBackBitForBit) {
  using T = TypeParam;
  const std::string path = this->dir_.File("im");
  F2DTModel<T> im;
  Resize(im, 7, 3);
  FillRandomBits(im.Data, im.Size(), 99u + kIndex<T>);
  ASSERT_TRUE(SaveF2DT(im, path));
  EXPECT_EQ(ReadBytes(path), ExpectedImageFile(200 + kIndex<T>, im));

  F2DTModel<T> back;
  ASSERT_TRUE(LoadF2DT(path, back));
  EXPECT_EQ(back.W, 7);
  EXPECT_EQ(back.H, 3);
  // Has to hold before the memcmp, which reads im.Size() elements from both buffers.
  ASSERT_EQ(back.Size(), im.Size());
  EXPECT_EQ(std::memcmp(back.Data, im.Data, im.Size() * sizeof(T)), 0);
}

TYPED_TEST(ImageFileRoundTrip, EmptyContainersRoundTripAsHeaderOnly) {
  using T = TypeParam;
  F3DTModel<T> v;
  // One zero dimension makes the element count 0 while the other two stay meaningful. The file is
  // then just the 16-byte header, and 3, 0, 2 must come back as given instead of collapsing to
  // zeros.
  Resize(v, 3, 0, 2);
  ASSERT_TRUE(SaveF3DT(v, this->dir_.File("v")));
  EXPECT_EQ(ReadBytes(this->dir_.File("v")), FileBytes<T>({300 + kIndex<T>, 3, 0, 2}, {}));
  F3DTModel<T> v_back;
  ASSERT_TRUE(LoadF3DT(this->dir_.File("v"), v_back));
  EXPECT_EQ(v_back.W, 3);
  EXPECT_EQ(v_back.H, 0);
  EXPECT_EQ(v_back.Z, 2);

  F2DTModel<T> im;
  // Here the width is the zero one, and the file is the 12-byte image header alone.
  Resize(im, 0, 4);
  ASSERT_TRUE(SaveF2DT(im, this->dir_.File("im")));
  EXPECT_EQ(ReadBytes(this->dir_.File("im")), FileBytes<T>({200 + kIndex<T>, 0, 4}, {}));
  F2DTModel<T> im_back;
  ASSERT_TRUE(LoadF2DT(this->dir_.File("im"), im_back));
  EXPECT_EQ(im_back.W, 0);
  EXPECT_EQ(im_back.H, 4);
}

TYPED_TEST(ImageFileRoundTrip, SaveF3DTRefusesAnExistingFileUntilItIsDeleted) {
  using T = TypeParam;
  const std::string path = this->dir_.File("v");
  const Bytes old = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
  WriteBytes(path, old);
  F3DTModel<T> v;
  Resize(v, 2, 3, 2);
  FillRandomBits(v.Data, v.Size(), 7u);

  // A refused save must also leave the old file alone, so its bytes are checked as well as the
  // return value; opening it for writing before the check would already have emptied it.
  EXPECT_FALSE(SaveF3DT(v, path));
  EXPECT_EQ(ReadBytes(path), old);

  // The same save succeeds once the file is gone, which shows that the existing file was the
  // reason for the refusal.
  fs::remove(path);
  ASSERT_TRUE(SaveF3DT(v, path));
  EXPECT_EQ(ReadBytes(path), ExpectedVolumeFile(300 + kIndex<T>, v));
}

TYPED_TEST(ImageFileRoundTrip, SaveF2DTReplacesALongerExistingFile) {
  using T = TypeParam;
  const std::string path = this->dir_.File("im");
  // The new file has 12 + 4 * sizeof(T) bytes, at most 44. If the old 500 bytes were overwritten
  // in place, the leftover 0xEE tail would break the comparison of the whole file.
  WriteBytes(path, Bytes(500, 0xEE));
  F2DTModel<T> im;
  Resize(im, 2, 2);
  FillRandomBits(im.Data, im.Size(), 8u);
  ASSERT_TRUE(SaveF2DT(im, path));
  EXPECT_EQ(ReadBytes(path), ExpectedImageFile(200 + kIndex<T>, im));
}

// ---------------------------------------------------------------------------------------------
// Readers given files they must refuse

enum class Reader {
  kF3DT_uc,
  kF3DT_int,
  kF3DT_float,
  kF3DT_double,
  kF2DT_uc,
  kF2DT_int,
  kF2DT_double,
  // These two accept an image code as well as a volume code of their element type, and they report
  // a refusal as a message where the others return false.
  kFUC_3D,
  kFI_3D,
};

// Result of one reader call in a form that does not depend on the element type or on how the
// reader reports failure, so one test body can check all readers.
struct ReadOutcome {
  bool result = false;
  bool untouched = false;  // same buffer, dimensions and contents as before the call
  std::vector<int> dims;   // W, H (, Z) after the call
  std::string console;     // what the call printed
  std::string refusal;     // the line the call refused the file with, if any
};

// Calls a volume reader on a container that already holds data and records what became of it. The
// reader is passed in because LoadF3DT returns a bool while LoadFUC_3D and LoadFI_3D return either
// kReadFile or a refusal line.
template <typename T, typename Load>
ReadOutcome RunVolumeReader(Load load, const std::string& path) {
  F3DTModel<T> c;
  // Known nonzero contents in a known shape, so that a cleared, resized or partly filled container
  // can be told from an untouched one.
  Resize(c, 2, 1, 1);
  c[0] = T(7);
  c[1] = T(9);
  // Comparing the address too can reveal a buffer that was replaced by another with equal
  // contents.
  const T* before = c.Data;
  ::testing::internal::CaptureStdout();
  ReadOutcome o;
  // The const matters below: decltype(read) includes it, which is why the type test compares with
  // const bool and not bool.
  const auto read = load(path, c);
  // Ends the capture right after the call. GoogleTest allows one stdout capture at a time, so each
  // start needs its matching end before the next reader runs.
  o.console = ::testing::internal::GetCapturedStdout();
  if constexpr (std::is_same_v<decltype(read), const bool>) {
    o.result = read;
  } else {
    o.result = read == kReadFile;
    // On failure the variant holds the refusal line as a string; on success there is no string and
    // refusal stays empty.
    if (const std::string* line = std::get_if<std::string>(&read)) o.refusal = *line;
  }
  // The dimensions are compared before the elements, and && stops at the first mismatch, so c[0]
  // and c[1] are read only while the container still claims its two elements.
  o.untouched =
      c.Data == before && c.W == 2 && c.H == 1 && c.Z == 1 && c[0] == T(7) && c[1] == T(9);
  o.dims = {c.W, c.H, c.Z};
  return o;
}

// Image version of the above. LoadF2DT is the only image reader and returns a bool, so no reader
// is passed in and refusal stays empty.
template <typename T>
ReadOutcome RunImageReader(const std::string& path) {
  F2DTModel<T> c;
  Resize(c, 2, 1);
  c[0] = T(7);
  c[1] = T(9);
  const T* before = c.Data;
  ::testing::internal::CaptureStdout();
  ReadOutcome o;
  o.result = LoadF2DT(path, c);
  o.console = ::testing::internal::GetCapturedStdout();
  o.untouched = c.Data == before && c.W == 2 && c.H == 1 && c[0] == T(7) && c[1] == T(9);
  o.dims = {c.W, c.H};
  return o;
}

// Maps a run-time enumerator to the compile-time element type and reader function, which lets the
// parameter tables below name readers as plain data.
ReadOutcome RunReader(Reader reader, const std::string& path) {
  switch (reader) {
    case Reader::kF3DT_uc:
      return RunVolumeReader<unsigned char>(LoadF3DT<unsigned char>, path);
    case Reader::kF3DT_int:
      return RunVolumeReader<int>(LoadF3DT<int>, path);
    case Reader::kF3DT_float:
      return RunVolumeReader<float>(LoadF3DT<float>, path);
    case Reader::kF3DT_double:
      return RunVolumeReader<double>(LoadF3DT<double>, path);
    case Reader::kF2DT_uc:
      return RunImageReader<unsigned char>(path);
    case Reader::kF2DT_int:
      return RunImageReader<int>(path);
    case Reader::kF2DT_double:
      return RunImageReader<double>(path);
    case Reader::kFUC_3D:
      return RunVolumeReader<unsigned char>(LoadFUC_3D, path);
    case Reader::kFI_3D:
      return RunVolumeReader<int>(LoadFI_3D, path);
  }
  // Reached only for a value that is not an enumerator. The default outcome has untouched false,
  // so the refusal tests would fail on it instead of passing by accident.
  return {};
}

// Test parameters print as their case name.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the case structs. The constraint limits it to types with a name member; without this overload a
// case would be printed as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// One malformed file and the readers that must refuse it. The header is a plain list of integers,
// so a case can also leave it incomplete.
struct RefusedFile {
  const char* name;
  std::vector<Reader> readers;
  std::vector<std::int32_t> header;
  std::size_t element_bytes;  // bytes after the header
};

class ImageFileRefusal : public ::testing::TestWithParam<RefusedFile> {
 protected:
  ScratchDir dir_;
};

// A refused header leaves the container as it was, allocates nothing and prints nothing.
TEST_P(ImageFileRefusal, ReturnsFalseWithContainerUntouched) {
  const RefusedFile& c = GetParam();
  const std::string path = dir_.File("f");
  Bytes bytes;
  for (std::int32_t h : c.header)
    AppendInt32(bytes, h);
  // Appends filler after the header. When the header list is too short, these bytes land where its
  // next integer belongs: {300, 2} plus 2 bytes ends in the middle of the height.
  bytes.resize(bytes.size() + c.element_bytes, 0x11);
  WriteBytes(path, bytes);
  for (Reader reader : c.readers) {
    // One file is tried with several readers; the trace adds the enumerator's number to a failure
    // message.
    SCOPED_TRACE(static_cast<int>(reader));
    const ReadOutcome o = RunReader(reader, path);
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.untouched);
    EXPECT_EQ(o.console, "");
  }
}

// Each list pairs readers that accept the same type code, so the files below are refused for their
// dimensions or length and not for a wrong code.
const std::vector<Reader> kUcVolume = {Reader::kF3DT_uc, Reader::kFUC_3D};
const std::vector<Reader> kUcImage = {Reader::kF2DT_uc, Reader::kFUC_3D};
const std::vector<Reader> kIntVolume = {Reader::kF3DT_int, Reader::kFI_3D};
const std::vector<Reader> kIntImage = {Reader::kF2DT_int, Reader::kFI_3D};

// Some cases are chosen so that a product alone looks valid: 2 * -2 * -1 = 4 matches the 4 bytes
// supplied, and -1 * -1 = 1 int matches its 4 bytes, so each sign must be checked. The short
// blocks miss their size narrowly or by half: 2 * 2 * 1 ints need 16 bytes and get 15, two doubles
// need 16 and get 8. The case name becomes part of the test name, so it must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Headers, ImageFileRefusal,
    ::testing::Values(
        // 20 bytes claiming 10^15 voxels: refused from the header, nothing allocated.
        RefusedFile{"HostileHugeVolume", kUcVolume, {300, 100000, 100000, 100000}, 4},
        RefusedFile{"NegativeWidth", kUcVolume, {300, -2, 2, 1}, 4},
        RefusedFile{"TwoNegativeDimensions", kUcVolume, {300, 2, -2, -1}, 4},
        RefusedFile{"NegativeDepthInt", kIntVolume, {301, 1, 1, -1}, 4},
        RefusedFile{"NegativeHeightImage", kUcImage, {200, 3, -1}, 3},
        RefusedFile{"NegativeWidthIntImage", kIntImage, {201, -1, -1}, 4},
        // 2^32 elements: a 32-bit count wraps to 0 and would pass the size test.
        RefusedFile{"CountWrapsInt32", kUcVolume, {300, 65536, 65536, 1}, 0},
        RefusedFile{"CountWrapsInt32Image", kUcImage, {200, 65536, 65536}, 0},
        RefusedFile{"CountJustBeyondInt32Image", kUcImage, {200, 65536, 32768}, 0},
        RefusedFile{"CountOverflowsInt64", kUcVolume, {300, 2147483647, 2147483647, 2147483647}, 0},
        RefusedFile{"EmptyFile", {Reader::kF3DT_uc, Reader::kF2DT_uc}, {}, 0},
        RefusedFile{"HeaderWithoutDepth", kUcVolume, {300, 2, 2}, 0},
        RefusedFile{"HeaderCutInsideAnInteger", kUcVolume, {300, 2}, 2},
        RefusedFile{"ImageHeaderWithoutHeight", kUcImage, {200, 2}, 0},
        RefusedFile{"BlockShortByOneByte", kUcVolume, {300, 2, 2, 1}, 3},
        RefusedFile{"IntBlockShortByOneByte", kIntVolume, {301, 2, 2, 1}, 15},
        RefusedFile{"ImageBlockShort", kUcImage, {200, 4, 3}, 6},
        RefusedFile{"IntImageBlockShort", kIntImage, {201, 2, 3}, 20},
        RefusedFile{"DoubleBlockHalfThere", {Reader::kF3DT_double}, {303, 1, 1, 2}, 8},
        RefusedFile{"FloatBlockShort", {Reader::kF3DT_float}, {302, 3, 1, 1}, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that really holds 2^31 elements is still refused: the containers count in 32 bits.
TEST(ImageFileRefusalLarge, CountBeyondInt32RefusedEvenWhenTheFileIsLongEnough) {
  ScratchDir dir;
  const std::string path = dir.File("sparse");
  Bytes header;
  // 65536 * 32768 = 2^31 voxels, one more than the largest 32-bit signed integer.
  for (std::int32_t h : {300, 65536, 32768, 1})
    AppendInt32(header, h);
  WriteBytes(path, header);
  // 16 header bytes plus one byte per voxel, so the length matches the header exactly and only the
  // limit on the count can cause the refusal.
  fs::resize_file(path, 16 + (std::uintmax_t(1) << 31));  // sparse: no disk blocks used
  const ReadOutcome o = RunReader(Reader::kF3DT_uc, path);
  EXPECT_FALSE(o.result);
  EXPECT_TRUE(o.untouched);
}

TEST(ImageFileRefusalLarge, MissingFileOrDirectory) {
  ScratchDir dir;
  // A directory is a separate case from a missing path because on some systems it can be opened
  // for reading and fails only at the first read.
  for (const std::string& path : {dir.File("missing"), dir.Path().string()}) {
    for (Reader reader : {Reader::kF3DT_uc, Reader::kF3DT_double, Reader::kF2DT_int}) {
      SCOPED_TRACE(path);
      const ReadOutcome o = RunReader(reader, path);
      EXPECT_FALSE(o.result);
      EXPECT_TRUE(o.untouched);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The header alone

TEST(ImageFileHeaderOnly, ReportsWhatTheHeaderClaimsAndWhetherTheFileHoldsIt) {
  // Expected element count when the real product does not fit: (2^31 - 1)^3 is about 9.9e27, while
  // a signed 64-bit integer ends near 9.2e18.
  constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::max();
  // Each row holds a header, the bytes after it and the expected result. The return value only
  // says whether a complete header with a known code was read; loadable says whether the readers
  // would accept the file.
  const struct {
    const char* name;
    std::vector<std::int32_t> header;
    std::size_t elementBytes;  // after the header
    bool read;
    std::int32_t W, H, Z;
    // The product of the dimensions, with Z = 1 for an image. It is -1 when a dimension is
    // negative.
    std::int64_t elements;
    // Needs nonnegative dimensions, a count within 32 bits and enough bytes: 2 * 3 * 4 = 24 voxels
    // load from 24 or 30 bytes but not from 23.
    bool loadable;
  } cases[] = {
      {"complete 8-bit volume", {300, 2, 3, 4}, 24, true, 2, 3, 4, 24, true},
      {"trailing bytes", {300, 2, 3, 4}, 30, true, 2, 3, 4, 24, true},
      {"8-bit block one byte short", {300, 2, 3, 4}, 23, true, 2, 3, 4, 24, false},
      {"complete 32-bit image", {201, 3, 2}, 24, true, 3, 2, 1, 6, true},
      {"32-bit image short", {201, 3, 2}, 23, true, 3, 2, 1, 6, false},
      {"double volume", {303, 1, 1, 2}, 16, true, 1, 1, 2, 2, true},
      {"zero dimension", {300, 7, 0, 9}, 0, true, 7, 0, 9, 0, true},
      {"1001 x 1000 x 1000 over 5 bytes",
       {300, 1001, 1000, 1000},
       5,
       true,
       1001,
       1000,
       1000,
       1001000000,
       false},
      {"1290^3 32-bit over nothing",
       {301, 1290, 1290, 1290},
       0,
       true,
       1290,
       1290,
       1290,
       1290LL * 1290 * 1290,
       false},
      {"every dimension 2^31-1: saturated",
       {300, 2147483647, 2147483647, 2147483647},
       0,
       true,
       2147483647,
       2147483647,
       2147483647,
       kSaturated,
       false},
      {"negative dimension", {300, -4, 2, 2}, 64, true, -4, 2, 2, -1, false},
      {"2^31 elements over a short file",
       {300, 65536, 32768, 1},
       0,
       true,
       65536,
       32768,
       1,
       std::int64_t(1) << 31,
       false},
      {"3-D header cut short", {300, 2, 3}, 0, false, 0, 0, 1, -1, false},
      {"2-D header cut short", {200, 2}, 0, false, 0, 0, 1, -1, false},
      {"unknown code", {304, 1, 1, 1}, 1, false, 0, 0, 1, -1, false},
      {"empty file", {}, 0, false, 0, 0, 1, -1, false},
  };
  ScratchDir dir;
  const std::string path = dir.File("h");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes;
    for (std::int32_t h : c.header)
      AppendInt32(bytes, h);
    bytes.resize(bytes.size() + c.elementBytes, 0);
    WriteBytes(path, bytes);
    ImageFileHeader h;
    ASSERT_EQ(ReadImageFileHeader(path, h), c.read);
    // Without a readable header there is nothing to compare, so the remaining columns of such a
    // row are placeholders.
    if (!c.read) continue;
    EXPECT_EQ(h.code, c.header[0]);
    EXPECT_EQ(h.W, c.W);
    EXPECT_EQ(h.H, c.H);
    EXPECT_EQ(h.Z, c.Z);
    EXPECT_EQ(h.elements, c.elements);
    EXPECT_EQ(h.loadable, c.loadable);
  }
  // A missing file and a directory cannot be described by a table row, because the loop writes a
  // file for each one.
  ImageFileHeader h;
  EXPECT_FALSE(ReadImageFileHeader(dir.File("missing"), h));
  EXPECT_FALSE(ReadImageFileHeader(dir.Path().string(), h));
}

// The readers refuse exactly the headers that are not loadable: the header check is the one
// that precedes every allocation.
TEST(ImageFileHeaderOnly, ReadersLoadExactlyTheLoadableHeaders) {
  ScratchDir dir;
  const std::string path = dir.File("v");
  // Every header here is complete with a known code, and extra decides the rest. 2 x 2 x 2 needs 8
  // bytes, so it loads with 8 but not with 0 or 7; 3 x 0 x 2 needs none and loads each time; the
  // huge and the negative one never load.
  for (const std::vector<std::int32_t>& header : std::vector<std::vector<std::int32_t>>{
           {300, 2, 2, 2}, {300, 1001, 1000, 1000}, {300, -1, 2, 2}, {300, 3, 0, 2}}) {
    for (std::size_t extra : {0u, 7u, 8u}) {
      Bytes bytes;
      for (std::int32_t v : header)
        AppendInt32(bytes, v);
      bytes.resize(bytes.size() + extra, 1);
      WriteBytes(path, bytes);
      ImageFileHeader h;
      ASSERT_TRUE(ReadImageFileHeader(path, h));
      F3DTModel<unsigned char> v;
      // The expectation comes from the header check itself, so this fails as soon as the reader
      // and ReadImageFileHeader apply different rules.
      EXPECT_EQ(LoadF3DT(path, v), h.loadable) << header[1] << " " << extra;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Type codes that do not match the reader

struct WrongCode {
  const char* name;
  // The reader under test; code is a type code that it does not accept.
  Reader reader;
  std::int32_t code;
};

class ImageFileWrongCode : public ::testing::TestWithParam<WrongCode> {
 protected:
  ScratchDir dir_;
};

TEST_P(ImageFileWrongCode, ReturnsFalseWithContainerUntouched) {
  const std::string path = dir_.File("f");
  // Dimensions 2, 1, 1 and plenty of element bytes: only the code is wrong.
  Bytes bytes;
  for (std::int32_t h : {GetParam().code, 2, 1, 1})
    AppendInt32(bytes, h);
  // 64 bytes cover the two elements even as doubles, which take 16, so the length cannot be what
  // causes the refusal.
  bytes.resize(bytes.size() + 64, 0x42);
  WriteBytes(path, bytes);
  const ReadOutcome o = RunReader(GetParam().reader, path);
  EXPECT_FALSE(o.result);
  EXPECT_TRUE(o.untouched);
}

// The codes cover other element types of the same kind, images given to volume readers and the
// reverse, and 0 and -300, which a check on magnitude or on being nonzero might let through.
INSTANTIATE_TEST_SUITE_P(
    Codes, ImageFileWrongCode,
    ::testing::Values(WrongCode{"UcVolumeGivenDouble", Reader::kF3DT_uc, 303},
                      WrongCode{"UcVolumeGivenInt", Reader::kF3DT_uc, 301},
                      WrongCode{"UcVolumeGivenFloat", Reader::kF3DT_uc, 302},
                      WrongCode{"UcVolumeGivenImage", Reader::kF3DT_uc, 200},
                      WrongCode{"UcVolumeGivenZero", Reader::kF3DT_uc, 0},
                      WrongCode{"UcVolumeGivenNegative", Reader::kF3DT_uc, -300},
                      WrongCode{"IntVolumeGivenUc", Reader::kF3DT_int, 300},
                      WrongCode{"DoubleVolumeGivenFloat", Reader::kF3DT_double, 302},
                      WrongCode{"UcImageGivenVolume", Reader::kF2DT_uc, 300},
                      WrongCode{"UcImageGivenIntImage", Reader::kF2DT_uc, 201},
                      WrongCode{"DoubleImageGivenFloatImage", Reader::kF2DT_double, 202}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Zero dimensions and trailing bytes

struct ZeroDimensions {
  // A header with at least one zero dimension, which is valid input: it loads as an empty
  // container and is not treated as an error.
  const char* name;
  Reader reader;
  std::vector<std::int32_t> header;
  // Expected dimensions after the load: two for an image reader, three for a volume reader, where
  // an image file gives Z = 1.
  std::vector<int> dims;
};

class ImageFileZeroDimensions : public ::testing::TestWithParam<ZeroDimensions> {
 protected:
  ScratchDir dir_;
};

// Success alone is not enough here. The container starts as 2 x 1 or 2 x 1 x 1, so the dimension
// check proves that the header's values were taken over.
TEST_P(ImageFileZeroDimensions, LoadsAsEmptyContainerWithTheHeaderDimensions) {
  const std::string path = dir_.File("f");
  Bytes bytes;
  for (std::int32_t h : GetParam().header)
    AppendInt32(bytes, h);
  bytes.push_back(0x99);  // a trailing byte is not an element
  WriteBytes(path, bytes);
  const ReadOutcome o = RunReader(GetParam().reader, path);
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.dims, GetParam().dims);
  EXPECT_EQ(o.console, "");
}

// ZeroDepthAfterLargeOnes passes through 100000 * 100000 = 10^10 before the zero depth brings the
// count to 0, so a reader must not refuse on the partial product.
INSTANTIATE_TEST_SUITE_P(
    Headers, ImageFileZeroDimensions,
    ::testing::Values(
        ZeroDimensions{"ZeroWidth", Reader::kF3DT_uc, {300, 0, 5, 3}, {0, 5, 3}},
        ZeroDimensions{"ZeroHeightInt", Reader::kF3DT_int, {301, 4, 0, 1}, {4, 0, 1}},
        ZeroDimensions{"AllZeroDouble", Reader::kF3DT_double, {303, 0, 0, 0}, {0, 0, 0}},
        ZeroDimensions{"ZeroDepthAfterLargeOnes",
                       Reader::kF3DT_uc,
                       {300, 100000, 100000, 0},
                       {100000, 100000, 0}},
        ZeroDimensions{"ImageZeroWidth", Reader::kF2DT_uc, {200, 0, 3}, {0, 3}},
        ZeroDimensions{"ImageZeroHeightDouble", Reader::kF2DT_double, {203, 5, 0}, {5, 0}},
        ZeroDimensions{"UcImageAsVolume", Reader::kFUC_3D, {200, 0, 7}, {0, 7, 1}},
        ZeroDimensions{"UcVolumeAsVolume", Reader::kFUC_3D, {300, 2, 0, 2}, {2, 0, 2}},
        ZeroDimensions{"IntImageAsVolume", Reader::kFI_3D, {201, 6, 0}, {6, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageFileTrailingBytes, AreIgnored) {
  ScratchDir dir;
  // Includes both ends of the int range. The lowest is written as a subtraction because 2147483648
  // does not fit an int literal.
  const std::vector<int> values = {-7, 0, 2147483647, -2147483647 - 1, 42, 5};
  // 3 * 2 * 1 and 2 * 3 both give 6 elements, so one list of values serves the volume and the
  // image.
  Bytes volume = FileBytes<int>({301, 3, 2, 1}, values);
  Bytes image = FileBytes<int>({201, 2, 3}, values);
  // Five bytes are more than one int, so a reader that took its element count from the file length
  // would pick up a seventh element.
  for (Bytes* b : {&volume, &image})
    b->insert(b->end(), {1, 2, 3, 4, 5});
  WriteBytes(dir.File("v"), volume);
  WriteBytes(dir.File("im"), image);

  F3DTModel<int> v;
  ASSERT_TRUE(LoadF3DT(dir.File("v"), v));
  ASSERT_EQ(v.Size(), values.size());
  EXPECT_EQ(std::vector<int>(v.Data, v.Data + v.Size()), values);

  F2DTModel<int> im;
  ASSERT_TRUE(LoadF2DT(dir.File("im"), im));
  ASSERT_EQ(im.Size(), values.size());
  EXPECT_EQ(std::vector<int>(im.Data, im.Data + im.Size()), values);

  F3DTModel<int> as_volume;
  // Reads the same image file through the volume reader, which must ignore the trailing bytes too.
  ASSERT_EQ(LoadFI_3D(dir.File("im"), as_volume), kReadFile);
  EXPECT_EQ(std::vector<int>(as_volume.Data, as_volume.Data + as_volume.Size()), values);
}

// ---------------------------------------------------------------------------------------------
// LoadFUC_3D and LoadFI_3D

TEST(ImageFileAsVolume, UcImageBecomesOneSliceVolume) {
  ScratchDir dir;
  std::vector<unsigned char> pixels(12);
  // Runs from 3 to 17 * 11 + 3 = 190: all twelve values are different and fit a byte, so any
  // misplaced pixel is noticed.
  for (int i = 0; i < 12; ++i)
    pixels[i] = static_cast<unsigned char>(17 * i + 3);
  WriteBytes(dir.File("im"), FileBytes<unsigned char>({200, 4, 3}, pixels));

  // Starts with 125 voxels so that the load has to shrink it to 4 x 3 x 1.
  F3DTModel<unsigned char> v(5, 5, 5);
  ::testing::internal::CaptureStdout();
  // The result is kept and asserted only after the capture has ended. A failing ASSERT leaves the
  // test at once and would otherwise leave stdout captured.
  const bool loaded = LoadFUC_3D(dir.File("im"), v) == kReadFile;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(v.W, 4);
  EXPECT_EQ(v.H, 3);
  EXPECT_EQ(v.Z, 1);
  // Pixel (x, y) of the image has to appear in slice 0 at the same x and y; in the file it is
  // element y * 4 + x.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(v(0, y, x), pixels[y * 4 + x]) << x << "," << y;
  }
}

TEST(ImageFileAsVolume, IntImageBecomesOneSliceVolume) {
  ScratchDir dir;
  // Negative values and values beyond 16 bits need all four bytes of an element to be read
  // correctly.
  const std::vector<int> pixels = {-1, 2, -3, 4, 65536, -65536, 7, 8, 9, 10, 11, -2147483647};
  WriteBytes(dir.File("im"), FileBytes<int>({201, 4, 3}, pixels));
  F3DTModel<int> v;
  ASSERT_EQ(LoadFI_3D(dir.File("im"), v), kReadFile);
  EXPECT_EQ(v.W, 4);
  EXPECT_EQ(v.H, 3);
  EXPECT_EQ(v.Z, 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(v(0, y, x), pixels[y * 4 + x]) << x << "," << y;
  }
}

// A file that is already a volume keeps its own depth: the Z = 1 rule applies only to image codes.
// Both files hold 8 elements, as 2 x 2 x 2 and as 1 x 4 x 2.
TEST(ImageFileAsVolume, VolumesLoadAsTheyAre) {
  ScratchDir dir;
  const std::vector<unsigned char> voxels = {0, 255, 255, 0, 1, 2, 3, 4};
  const std::vector<int> ints = {-5, 6, -7, 8, 0, 1000, -1000, 3};
  WriteBytes(dir.File("uc"), FileBytes<unsigned char>({300, 2, 2, 2}, voxels));
  WriteBytes(dir.File("int"), FileBytes<int>({301, 1, 4, 2}, ints));

  F3DTModel<unsigned char> uc;
  ASSERT_EQ(LoadFUC_3D(dir.File("uc"), uc), kReadFile);
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ((std::vector<int>{uc.W, uc.H, uc.Z}), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(std::vector<unsigned char>(uc.Data, uc.Data + uc.Size()), voxels);

  F3DTModel<int> in;
  ASSERT_EQ(LoadFI_3D(dir.File("int"), in), kReadFile);
  EXPECT_EQ((std::vector<int>{in.W, in.H, in.Z}), (std::vector<int>{1, 4, 2}));
  EXPECT_EQ(std::vector<int>(in.Data, in.Data + in.Size()), ints);
}

struct TypeMessage {
  const char* name;
  Reader reader;
  Bytes file;  // empty: no file at all
  // Compared as a whole, so any change to the wording of a message has to be made here too.
  std::string refusal;
};

class ImageFileTypeMessage : public ::testing::TestWithParam<TypeMessage> {
 protected:
  ScratchDir dir_;
};

// The reader prints nothing: the message is its value, for the program to print.
TEST_P(ImageFileTypeMessage, RefusesWithTheMessageAndLeavesTheVolume) {
  const std::string path = dir_.File("f");
  // An empty byte list stands for a missing file, so nothing is written and the reader gets a path
  // that does not exist.
  if (!GetParam().file.empty()) WriteBytes(path, GetParam().file);
  const ReadOutcome o = RunReader(GetParam().reader, path);
  EXPECT_FALSE(o.result);
  EXPECT_TRUE(o.untouched);
  EXPECT_EQ(o.console, "");
  EXPECT_EQ(o.refusal, GetParam().refusal);
}

// The four bytes after the header are too few for the single double that codes 303 and 203
// announce. Those cases still expect the type message, so the code decides before the length does.
Bytes Header(std::vector<std::int32_t> ints) {
  return FileBytes<unsigned char>(ints, {1, 2, 3, 4});
}

const std::string kUcMessage = "ERROR IMAGE: ONLY UC IMAGES ARE ACCEPTED";
// The int reader's message contains the code it found in the file. A missing file is reported with
// code 0, the value GetTypeFastDAtA gives for it.
std::string IntMessage(const std::string& code) {
  return "ERROR: Image type is not correct; integer is requested (code = " + code +
         "; allowed code = 201; 301";
}

// The unsigned char reader gives one fixed message for a wrong type, a missing file and a file too
// short to hold a code; the int reader's message varies with the code.
INSTANTIATE_TEST_SUITE_P(
    Codes, ImageFileTypeMessage,
    ::testing::Values(
        TypeMessage{"UcGivenIntVolume", Reader::kFUC_3D, Header({301, 1, 1, 1}), kUcMessage},
        TypeMessage{"UcGivenIntImage", Reader::kFUC_3D, Header({201, 1, 1}), kUcMessage},
        TypeMessage{"UcGivenDoubleVolume", Reader::kFUC_3D, Header({303, 1, 1, 1}), kUcMessage},
        TypeMessage{"UcGivenMissingFile", Reader::kFUC_3D, {}, kUcMessage},
        TypeMessage{"UcGivenThreeBytes", Reader::kFUC_3D, {0x2C, 0x01, 0}, kUcMessage},
        TypeMessage{"IntGivenUcVolume", Reader::kFI_3D, Header({300, 1, 1, 1}), IntMessage("300")},
        TypeMessage{"IntGivenUcImage", Reader::kFI_3D, Header({200, 1, 1}), IntMessage("200")},
        TypeMessage{"IntGivenDoubleImage", Reader::kFI_3D, Header({203, 1, 1}), IntMessage("203")},
        TypeMessage{"IntGivenNegativeCode", Reader::kFI_3D, Header({-5, 1, 1}), IntMessage("-5")},
        TypeMessage{"IntGivenMissingFile", Reader::kFI_3D, {}, IntMessage("0")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// GetTypeFastDAtA

struct TypeCodeFile {
  const char* name;
  // Separates a missing file from an empty one, which the byte list alone could not do.
  bool exists;
  Bytes bytes;
  // 0 stands for a code that cannot be read, so no error is reported apart from the value.
  int code;
};

class GetTypeFastDAtATest : public ::testing::TestWithParam<TypeCodeFile> {
 protected:
  ScratchDir dir_;
};

TEST_P(GetTypeFastDAtATest, ReadsTheFirstFourBytesLittleEndian) {
  const std::string path = dir_.File("f");
  if (GetParam().exists) WriteBytes(path, GetParam().bytes);
  EXPECT_EQ(GetTypeFastDAtA(path), GetParam().code);
}

// ThreeBytes holds the start of code 300 and would read as 300 if the absent byte counted as zero,
// yet 0 is expected. ByteOrder has a fifth byte that must not affect the result, and four 0xFF
// bytes give -1, so the code is signed.
INSTANTIATE_TEST_SUITE_P(
    Files, GetTypeFastDAtATest,
    ::testing::Values(TypeCodeFile{"Missing", false, {}, 0}, TypeCodeFile{"Empty", true, {}, 0},
                      TypeCodeFile{"ThreeBytes", true, {0x2C, 0x01, 0}, 0},
                      TypeCodeFile{"ExactlyFourBytes", true, {0x2F, 0x01, 0, 0}, 303},
                      TypeCodeFile{"ImageHeader", true, {0xC8, 0, 0, 0, 4, 0, 0, 0}, 200},
                      TypeCodeFile{"ByteOrder", true, {0x78, 0x56, 0x34, 0x12, 0xFF}, 0x12345678},
                      TypeCodeFile{"Negative", true, {0xFF, 0xFF, 0xFF, 0xFF}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory gives the same 0 as a missing or short file.
TEST(GetTypeFastDAtADirectory, IsZero) {
  ScratchDir dir;
  EXPECT_EQ(GetTypeFastDAtA(dir.Path().string()), 0);
}

// ---------------------------------------------------------------------------------------------
// The two volume writers

TEST(ImageFileVolumeWriters, BothWriteTheSameBytesAndDifferOnExistingFiles) {
  ScratchDir dir;
  F3DTModel<double> v;
  Resize(v, 3, 2, 4);
  FillRandomBits(v.Data, v.Size(), 2024u);
  // One expected vector for all three writers, 16 + 24 * 8 = 208 bytes, since they may differ only
  // in how they treat an existing file.
  const Bytes expected = ExpectedVolumeFile(303, v);

  ASSERT_TRUE(SaveF3DT_1(v, dir.File("one")));
  ASSERT_TRUE(SaveF3DT_2(v, dir.File("two")));
  ASSERT_TRUE(SaveF3DT(v, dir.File("any")));
  EXPECT_EQ(ReadBytes(dir.File("one")), expected);
  EXPECT_EQ(ReadBytes(dir.File("two")), expected);
  EXPECT_EQ(ReadBytes(dir.File("any")), expected);

  // Longer than the 208 new bytes, so a replacement that failed to shorten the file would be
  // noticed.
  const Bytes old(1000, 0xAB);
  WriteBytes(dir.File("one"), old);
  WriteBytes(dir.File("two"), old);
  // SaveF3DT_1 refuses the existing file and keeps its bytes, whereas SaveF3DT_2 below replaces
  // it. Callers that must not lose a file depend on this difference.
  EXPECT_FALSE(SaveF3DT_1(v, dir.File("one")));
  EXPECT_EQ(ReadBytes(dir.File("one")), old);
  EXPECT_TRUE(SaveF3DT_2(v, dir.File("two")));
  EXPECT_EQ(ReadBytes(dir.File("two")), expected);
}

TEST(ImageFileImageWriters, SaveF2DT_2WritesWhatSaveF2DTWrites) {
  ScratchDir dir;
  F2DTModel<double> im(4, 5);
  FillRandomBits(im.Data, im.Size(), 5u);
  // File b already exists when SaveF2DT_2 writes it and file a does not, so the test also covers
  // replacing a file.
  WriteBytes(dir.File("b"), Bytes(3, 1));
  ASSERT_TRUE(SaveF2DT(im, dir.File("a")));
  ASSERT_TRUE(SaveF2DT_2(im, dir.File("b")));
  EXPECT_EQ(ReadBytes(dir.File("a")), ExpectedImageFile(203, im));
  EXPECT_EQ(ReadBytes(dir.File("b")), ExpectedImageFile(203, im));
}

struct UnwritablePath {
  const char* name;
  std::string relative;  // inside the scratch directory; "" is the directory itself
};

class ImageFileUnwritable : public ::testing::TestWithParam<UnwritablePath> {
 protected:
  ScratchDir dir_;
};

// Each writer must report a path it cannot open through its return value. The containers hold
// valid data, so the path is the only reason to fail.
TEST_P(ImageFileUnwritable, WritersReturnFalse) {
  // The empty string selects the scratch directory itself, which exists but cannot be written as a
  // file.
  const std::string path =
      GetParam().relative.empty() ? dir_.Path().string() : dir_.File(GetParam().relative);
  F3DTModel<double> vd(2, 2, 2);
  F3DTModel<unsigned char> vu(2, 2, 2);
  F2DTModel<double> imd(2, 2);
  F2DTModel<int> imi(2, 2);
  // 2 * 2 * 2 = 8 voxels. The assignment runs from right to left, so the double receives the value
  // already stored as unsigned char, and 1 is exact in both types.
  for (std::size_t i = 0; i < 8; ++i)
    vd[i] = vu[i] = 1;
  for (std::size_t i = 0; i < 4; ++i)
    imd[i] = imi[i] = 1;
  EXPECT_FALSE(SaveF3DT(vd, path));
  EXPECT_FALSE(SaveF3DT(vu, path));
  EXPECT_FALSE(SaveF3DT_1(vd, path));
  EXPECT_FALSE(SaveF3DT_2(vd, path));
  EXPECT_FALSE(SaveF2DT(imd, path));
  EXPECT_FALSE(SaveF2DT(imi, path));
  EXPECT_FALSE(SaveF2DT_2(imd, path));
}

// The two ways to fail differ: in one the parent directory does not exist, in the other the target
// exists but is a directory.
INSTANTIATE_TEST_SUITE_P(Paths, ImageFileUnwritable,
                         ::testing::Values(UnwritablePath{"MissingDirectory", "no/such/file"},
                                           UnwritablePath{"TargetIsADirectory", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tort
