// TIFF inputs reach the measurement as typed files do: the same volume, 2-D flag and range flag
// for the same data, the content deciding the format whatever the name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/input.h"
#include "imagefile/raw_file.h"
#include "tests/app/run_fixture.h"
#include "tests/imagefile/tiff_fixture.h"

namespace tort {
namespace {

using test::PagesOf;
using test::TiffForm;
using test::TiffPage;
using test::WriteTiff;
using testing::RunDirectory;

// Writes small TIFF files, loads them through the application's input functions and compares the
// volume, flags and refusal text with what is expected. The first test writes the same values
// twice, as a TIFF and as a typed raw file, and uses the typed load as the reference. Primary
// loads there and in the refusal test go through LoadIN, which starts from a fresh Outcome, so no
// volume or message carries over. The last test calls the loaders directly, because a second
// volume is checked against the dimensions of one already loaded.
struct Outcome {
  bool loaded = false;
  std::string refusal;
  bool outOfRange = false;
  InputVolumes v;
};

Outcome LoadIN(const std::string& path) {
  Outcome o;
  o.loaded = LoadInputVolume(path, o.v, o.outOfRange, o.refusal);
  return o;
}

// Widens the voxels to int, so they compare with lists of plain numbers and gtest prints failures
// as numbers instead of characters.
std::vector<int> Values(const F3DTModel<unsigned char>& v) {
  return std::vector<int>(v.Data, v.Data + v.Size());
}

// The typed file of `values`: 8-bit codes for 8-bit data, 32-bit integer codes otherwise.
void WriteTyped(const std::string& path, bool eightBit, int W, int H, int Z,
                const std::vector<std::int64_t>& values) {
  // One slice is written as a 2-D file whose header has no Z entry. The first header word joins
  // rank and sample type: an 8-bit page gives 200, a 32-bit integer stack 301.
  const int rank = Z == 1 ? 2 : 3;
  std::vector<std::int32_t> header = {100 * rank + (eightBit ? 0 : 1), W, H};
  if (rank == 3) header.push_back(Z);
  if (eightBit) {
    // Narrowing to a byte loses nothing here, since the 8-bit cases use inRange, whose values lie
    // within 0 to 255.
    std::vector<unsigned char> bytes(values.begin(), values.end());
    ASSERT_TRUE(WriteRawImageFile(path, header, bytes.data(), bytes.size()));
  } else {
    std::vector<std::int32_t> ints(values.begin(), values.end());
    ASSERT_TRUE(WriteRawImageFile(path, header, ints.data(), ints.size() * 4));
  }
}

TEST(TiffInput, LoadsAsTheTypedFileOfTheSameDataWhateverTheName) {
  // Between them the forms vary sample width, signedness, compression and strip or tile layout,
  // none of which may change the loaded result.
  TiffForm u8, u16, s32;
  u16.bits = 16;
  u16.compression = COMPRESSION_LZW;
  s32.bits = 32;
  s32.sampleFormat = SAMPLEFORMAT_INT;
  s32.tileSize = 16;
  const std::vector<std::int64_t> inRange = {0, 255, 7, 0, 255, 255, 0, 9, 0, 0, 255, 1};
  // Differs from inRange in one value, -1 in place of 255; tooLarge likewise has a single 256 in
  // place of 0. One such voxel must be enough to raise the range flag.
  const std::vector<std::int64_t> negative = {0, 255, 7, 0, 255, -1, 0, 9, 0, 0, 255, 1};
  const std::vector<std::int64_t> tooLarge = {0, 255, 7, 0, 256, 255, 0, 9, 0, 0, 255, 1};
  const struct {
    const char* name;
    TiffForm form;
    int Z;  // 3 x 2 x Z, or 6 x 2 x 1 for one page
    std::vector<std::int64_t> values;
  } cases[] = {
      {"8-bit stack", u8, 2, inRange},         {"8-bit page", u8, 1, inRange},
      {"16-bit stack", u16, 2, inRange},       {"16-bit page", u16, 1, inRange},
      {"16-bit, 256", u16, 2, tooLarge},       {"signed 32-bit stack", s32, 2, inRange},
      {"signed 32-bit, -1", s32, 2, negative}, {"signed 32-bit page, -1", s32, 1, negative},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    // Both shapes hold the same 12 values: 6 x 2 x 1 for a page and 3 x 2 x 2 for a stack.
    const int W = c.Z == 1 ? 6 : 3, H = 2;
    // The TIFF under a typed file's name, the typed file under a TIFF name.
    WriteTiff(d.File("in.img"), PagesOf(W, H, c.Z, c.values), c.form);
    const bool eightBit = c.form.bits == 8;
    WriteTyped(d.File("typed.tif"), eightBit, W, H, c.Z, c.values);
    const Outcome tiff = LoadIN(d.File("in.img"));
    const Outcome typed = LoadIN(d.File("typed.tif"));
    // A failed ASSERT inside WriteTyped returns from that helper alone, so this check is what ends
    // the case when the reference file is unusable.
    ASSERT_TRUE(typed.loaded) << typed.refusal;
    ASSERT_TRUE(tiff.loaded) << tiff.refusal;
    EXPECT_EQ(tiff.v.twoDInput, c.Z == 1);
    EXPECT_EQ(tiff.v.twoDInput, typed.v.twoDInput);
    EXPECT_EQ(tiff.outOfRange, typed.outOfRange);
    // True for the three cases built from tooLarge or negative. An out-of-range value raises the
    // flag but does not refuse the load.
    EXPECT_EQ(tiff.outOfRange, c.values != inRange);
    EXPECT_EQ(tiff.v.I.W, typed.v.I.W);
    EXPECT_EQ(tiff.v.I.H, typed.v.I.H);
    EXPECT_EQ(tiff.v.I.Z, typed.v.I.Z);
    EXPECT_EQ(Values(tiff.v.I), Values(typed.v.I));
  }
}

TEST(TiffInput, RefusalsEndTheLoad) {
  RunDirectory d;
  const std::string path = d.File("in.tif");

  TiffForm rgb;
  rgb.samplesPerPixel = 3;
  rgb.photometric = PHOTOMETRIC_RGB;
  // The pixel values are ordinary, so the three samples per pixel and the RGB photometric are what
  // the refusal names. Its page number counts from 1.
  WriteTiff(path, {TiffPage{2, 2, {0, 255, 0, 255}}}, rgb);
  Outcome o = LoadIN(path);
  EXPECT_FALSE(o.loaded);
  EXPECT_EQ(o.refusal,
            "ERROR IMAGE: ONLY GRAYSCALE TIFF PAGES ARE ACCEPTED; SAMPLES PER PIXEL 3, "
            "PHOTOMETRIC 2 (PAGE 1 OF '" +
                path + "')");

  // 1000 x 1000 x 1001 voxels in directories whose pixel data is one row per page: refused
  // before anything of the volume's size is allocated.
  TiffForm sparse;
  sparse.rowsPerStrip = 1;
  sparse.compression = COMPRESSION_ADOBE_DEFLATE;
  sparse.pixels = false;
  // 1000 x 1000 x 1001 is 1,001,000,000 voxels, one page above the limit of 1000^3.
  WriteTiff(path, std::vector<TiffPage>(1001, TiffPage{1000, 1000, {}}), sparse);
  o = LoadIN(path);
  EXPECT_FALSE(o.loaded);
  EXPECT_EQ(o.refusal, "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)");
  // LoadIN began with a new InputVolumes, so a size of one voxel shows that the refused dimensions
  // did not reach I.
  EXPECT_EQ(o.v.I.Size(), 1u);

  // Exactly 1000^3 passes the limit, and then fails on its missing pixel data.
  WriteTiff(path, std::vector<TiffPage>(1000, TiffPage{1000, 1000, {}}), sparse);
  o = LoadIN(path);
  EXPECT_FALSE(o.loaded);
  EXPECT_EQ(o.refusal, "ERROR FILE: PROBLEM TO READ FILE '" + path + "'");

  // A signature and nothing a directory could be read from.
  std::vector<unsigned char> bytes = {'I', 'I', 42, 0, 1, 2, 3};
  // The empty header puts the signature at the very start of the file. Three bytes follow it, one
  // short of the four-byte offset to the first directory.
  ASSERT_TRUE(WriteRawImageFile(path, {}, bytes.data(), bytes.size()));
  o = LoadIN(path);
  EXPECT_FALSE(o.loaded);
  EXPECT_EQ(o.refusal, "ERROR FILE: PROBLEM TO READ FILE '" + path + "'");
}

VolumeDims Dims(const InputVolumes& v) {
  return VolumeDims{v.I.W, v.I.H, v.I.Z};
}

// The first volume must be loaded before any second one, because Dims(v) supplies the shape the
// second has to match.
TEST(TiffInput, SecondVolume) {
  RunDirectory d;
  WriteTiff(d.File("in.tif"), PagesOf(3, 2, 2, {0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 0, 255}),
            TiffForm{});
  InputVolumes v;
  bool outOfRange = false;
  std::string refusal;
  ASSERT_TRUE(LoadInputVolume(d.File("in.tif"), v, outOfRange, refusal)) << refusal;

  // The 100s show that intermediate 16-bit values arrive unchanged, not reduced to 0 and 255.
  const std::vector<std::int64_t> second = {0, 100, 255, 0, 100, 0, 255, 100, 0, 0, 0, 255};
  TiffForm u16;
  u16.bits = 16;
  WriteTiff(d.File("in2.img"), PagesOf(3, 2, 2, second), u16);
  ASSERT_TRUE(LoadSecondVolume(d.File("in2.img"), Dims(v), v.second, outOfRange, refusal))
      << refusal;
  EXPECT_FALSE(outOfRange);
  EXPECT_EQ(Values(v.second), std::vector<int>(second.begin(), second.end()));

  // Each shape departs from the loaded 3 x 2 x 2 in a single dimension, so width, height and depth
  // are each tested alone.
  const struct {
    const char* name;
    std::uint32_t W, H, Z;
  } others[] = {{"one page fewer", 3, 2, 1}, {"wider", 4, 2, 2}, {"taller", 3, 3, 2}};
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    const std::string path = d.File("other.tif");
    WriteTiff(path, PagesOf(c.W, c.H, c.Z, std::vector<std::int64_t>(c.W * c.H * c.Z, 255)),
              TiffForm{});
    EXPECT_FALSE(LoadSecondVolume(path, Dims(v), v.second, outOfRange, refusal));
    EXPECT_EQ(refusal, "ERROR DIMENSIONS: IMAGE ('" + path + "') HAS NOT THE SAME DIMENSIONS AS I");
  }

  // The dimensions match the first volume here, which leaves the floating-point sample format as
  // the reason for the refusal.
  TiffForm floating;
  floating.bits = 32;
  floating.sampleFormat = SAMPLEFORMAT_IEEEFP;
  WriteTiff(d.File("float.tif"), PagesOf(3, 2, 2, second), floating);
  EXPECT_FALSE(LoadSecondVolume(d.File("float.tif"), Dims(v), v.second, outOfRange, refusal));
  EXPECT_EQ(refusal, "ERROR IMAGE: FLOATING-POINT TIFF PAGES ARE NOT ACCEPTED (PAGE 1 OF '" +
                         d.File("float.tif") + "')");
}

}  // namespace
}  // namespace tort
