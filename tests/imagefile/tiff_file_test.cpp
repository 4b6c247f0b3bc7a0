// TIFF reader and writer: every accepted form loads as the typed file of the same data, every
// refused form gives its message, written float TIFFs read back through libtiff unchanged.
#include "imagefile/tiff_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imagefile/image_file.h"
#include "tests/imagefile/test_files.h"
#include "tests/imagefile/tiff_fixture.h"

namespace tort {
namespace {

using test::Bytes;
using test::EncodedRun;
using test::kReadFile;
using test::kUnreadableFile;
using test::PagesOf;
using test::ReadBytes;
using test::ScratchDir;
using test::TiffForm;
using test::TiffPage;
using test::WriteBytes;
using test::WriteTiff;
using test::WriteTiffWithStriles;

// Odd sizes: the last strip and the edge tiles are partial.
constexpr std::uint32_t kW = 37, kH = 21, kZ = 3;

// A fixed seed gives the same sequence on every platform, as the standard defines mt19937 exactly.
// The values are 0..255 but are held as 64-bit integers, the type the page fixture takes for every
// sample format.
std::vector<std::int64_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::int64_t> v(n);
  for (auto& x : v)
    x = std::int64_t(rng() % 256);
  return v;
}

// The typed 8-bit file of the same values, loaded as the typed loader gives it to the caller.
F3DTModel<unsigned char> ViaTypedFile(const ScratchDir& dir, std::uint32_t W, std::uint32_t H,
                                      std::uint32_t Z, const std::vector<std::int64_t>& values) {
  const std::string path = dir.File("typed.img");
  // The name is the same on every call, so the old file goes first: a failed save could otherwise
  // be hidden by loading the data of an earlier case.
  std::filesystem::remove(path);
  bool written = false;
  // A single page is compared with a typed image, several pages with a typed volume; LoadFUC_3D is
  // expected to read both into a volume.
  if (Z == 1) {
    F2DTModel<unsigned char> im(static_cast<int>(W), static_cast<int>(H));
    for (std::size_t i = 0; i < values.size(); ++i)
      im[i] = static_cast<unsigned char>(values[i]);
    written = SaveF2DT(im, path);
  } else {
    F3DTModel<unsigned char> v(static_cast<int>(W), static_cast<int>(H), static_cast<int>(Z));
    for (std::size_t i = 0; i < values.size(); ++i)
      v[i] = static_cast<unsigned char>(values[i]);
    written = SaveF3DT(v, path);
  }
  // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void and
  // this one returns the volume.
  EXPECT_TRUE(written);
  F3DTModel<unsigned char> loaded;
  EXPECT_EQ(LoadFUC_3D(path, loaded), kReadFile);
  return loaded;
}

// What both reading steps gave. The defaults are those of a failed read, so a step that did not
// run cannot pass for a success.
struct Loaded {
  OrRefusal<FileRead> status = FileRead::kUnreadable;
  TiffLayout layout;
  bool decoded = false;
  bool outOfRange = false;
  F3DTModel<unsigned char> volume;
};

// Reads in the order the reader needs: first the directories into a layout, then the pixels by
// that layout. Decoding is skipped when the first step fails, which leaves the volume as
// constructed.
Loaded Load(const std::string& path) {
  Loaded l;
  l.status = ReadTiffLayout(path, l.layout);
  if (l.status == kReadFile) {
    l.decoded = LoadTiffVolume(path, l.layout, l.volume, l.outOfRange);
  }
  return l;
}

// The next allocation of this size is likely to get these bytes back (the sanitizer's malloc
// fills new blocks with a value of its own, which serves as well).
void LeaveFreedMemoryFullOf(std::size_t bytes, unsigned char value) {
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  // Writes to a block that is about to be freed have no visible effect, so a compiler may drop
  // them; volatile keeps them.
  volatile unsigned char* bytesOf = block;
  for (std::size_t i = 0; i < bytes; ++i)
    bytesOf[i] = value;
  std::free(block);
}

// The sizes are asserted first, so that indexing b by a's range stays within b. The assertion ends
// only this helper, not the test that calls it.
void ExpectSameVolume(const F3DTModel<unsigned char>& a, const F3DTModel<unsigned char>& b) {
  ASSERT_EQ(a.W, b.W);
  ASSERT_EQ(a.H, b.H);
  ASSERT_EQ(a.Z, b.Z);
  // One count instead of an expectation per voxel: a wrong decoder would otherwise print up to 37
  // * 21 * 3 = 2331 failures for a case.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.Size(); ++i)
    differing += a[i] != b[i];
  EXPECT_EQ(differing, 0u);
}

// ---------------------------------------------------------------------------------------------
// Recognition

TEST(TiffRecognition, ByTheFirstFourBytesOnly) {
  ScratchDir dir;
  // The mark and the magic must agree: 42 or 43 in the byte order that the mark names. Four bytes
  // are enough and three are not, so a recognised file may still be unreadable as a TIFF.
  const struct {
    const char* name;
    Bytes bytes;
    bool tiff;
  } cases[] = {
      {"little-endian", {'I', 'I', 42, 0, 8, 0, 0, 0}, true},
      {"big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8}, true},
      {"BigTIFF little-endian", {'I', 'I', 43, 0, 8, 0, 0, 0}, true},
      {"BigTIFF big-endian", {'M', 'M', 0, 43, 0, 8, 0, 0}, true},
      {"exactly four bytes", {'I', 'I', 42, 0}, true},
      {"byte order mark and magic disagree", {'I', 'I', 0, 42}, false},
      {"big-endian mark, little-endian magic", {'M', 'M', 42, 0}, false},
      {"mixed marks", {'I', 'M', 42, 0}, false},
      {"other magic", {'I', 'I', 44, 0}, false},
      {"typed volume header", {0x2C, 0x01, 0, 0, 1, 0, 0, 0}, false},
      {"three bytes", {'I', 'I', 42}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use a name without a TIFF ending, so the result can come only from the content.
    const std::string path = dir.File("f.img");
    WriteBytes(path, c.bytes);
    EXPECT_EQ(LooksLikeTiff(path), c.tiff);
  }
  // A missing file and a directory must both give false, without an exception.
  EXPECT_FALSE(LooksLikeTiff(dir.File("absent.tif")));
  EXPECT_FALSE(LooksLikeTiff(dir.Path().string()));
}

// Only the string is judged; none of these files exists. A bare ".tif" counts, "tif" without its
// dot does not, and in "x.tif/y" the ending belongs to the directory.
TEST(TiffRecognition, NamesEndingInTifOrTiffInAnyCase) {
  const struct {
    const char* name;
    bool tiff;
  } cases[] = {
      {"a.tif", true},    {"a.tiff", true},    {"A.TIF", true},      {"b.TiFf", true},
      {".tif", true},     {"dir/x.tif", true}, {"a.tif.img", false}, {"a.tiffs", false},
      {"atif", false},    {"a.ti", false},     {"tif", false},       {"", false},
      {"x.tif/y", false}, {"a.img", false},    {"a.tf", false},      {"a.gif", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HasTiffName(c.name), c.tiff) << '"' << c.name << '"';
}

// ---------------------------------------------------------------------------------------------
// Accepted forms

TEST(TiffRead, EveryAcceptedFormLoadsAsTheTypedFileOfTheSameData) {
  TiffForm u8;
  // Takes the form by value and returns the changed copy, so u8 keeps its defaults and each case
  // states only what differs from them.
  auto with = [](TiffForm f, auto change) {
    change(f);
    return f;
  };
  // Tiles of 16 cover a 37 x 21 page with 3 x 2 tiles, of which the right column and the lower row
  // are padded. The min-is-white case expects the values as they were given to the writer, not
  // inverted.
  const struct {
    const char* name;
    TiffForm form;
    std::uint32_t Z;
  } cases[] = {
      {"8-bit, uncompressed strips", u8, kZ},
      {"8-bit, one strip per page", with(u8, [](TiffForm& f) { f.rowsPerStrip = kH; }), kZ},
      {"8-bit, LZW", with(u8, [](TiffForm& f) { f.compression = COMPRESSION_LZW; }), kZ},
      {"8-bit, LZW with predictor",
       with(u8,
            [](TiffForm& f) {
              f.compression = COMPRESSION_LZW;
              // The predictor stores differences between neighbouring samples, so decompressing
              // alone is not enough: the samples must be summed up again along each row.
              f.predictor = true;
            }),
       kZ},
      {"8-bit, Deflate", with(u8, [](TiffForm& f) { f.compression = COMPRESSION_ADOBE_DEFLATE; }),
       kZ},
      {"8-bit, PackBits", with(u8, [](TiffForm& f) { f.compression = COMPRESSION_PACKBITS; }), kZ},
      {"8-bit, tiles", with(u8, [](TiffForm& f) { f.tileSize = 16; }), kZ},
      {"8-bit, min-is-white", with(u8, [](TiffForm& f) { f.photometric = PHOTOMETRIC_MINISWHITE; }),
       kZ},
      {"8-bit, BigTIFF", with(u8, [](TiffForm& f) { f.bigTiff = true; }), kZ},
      {"8-bit, single page", u8, 1},
      {"8-bit, single tiled BigTIFF page",
       with(u8,
            [](TiffForm& f) {
              f.bigTiff = true;
              f.tileSize = 32;
            }),
       1},
      {"signed 8-bit", with(u8, [](TiffForm& f) { f.sampleFormat = SAMPLEFORMAT_INT; }), kZ},
      {"16-bit, uncompressed", with(u8, [](TiffForm& f) { f.bits = 16; }), kZ},
      {"16-bit, big-endian",
       with(u8,
            [](TiffForm& f) {
              f.bits = 16;
              // Byte order shows up even with small values: a 1 read in the wrong order becomes
              // 256, which fails both the range flag and the comparison.
              f.bigEndian = true;
            }),
       kZ},
      {"16-bit, Deflate with predictor, tiles",
       with(u8,
            [](TiffForm& f) {
              f.bits = 16;
              f.compression = COMPRESSION_ADOBE_DEFLATE;
              // With 16-bit samples the differences are taken between whole samples, not bytes,
              // and they start anew in each row of a tile.
              f.predictor = true;
              f.tileSize = 16;
            }),
       kZ},
      {"signed 16-bit, LZW, big-endian BigTIFF",
       with(u8,
            [](TiffForm& f) {
              f.bits = 16;
              f.sampleFormat = SAMPLEFORMAT_INT;
              f.compression = COMPRESSION_LZW;
              f.bigEndian = true;
              f.bigTiff = true;
            }),
       kZ},
      {"32-bit, PackBits",
       with(u8,
            [](TiffForm& f) {
              f.bits = 32;
              f.compression = COMPRESSION_PACKBITS;
            }),
       kZ},
      {"32-bit, big-endian tiles",
       with(u8,
            [](TiffForm& f) {
              f.bits = 32;
              f.bigEndian = true;
              f.tileSize = 16;
            }),
       kZ},
      {"signed 32-bit, Deflate, single page",
       with(u8,
            [](TiffForm& f) {
              f.bits = 32;
              f.sampleFormat = SAMPLEFORMAT_INT;
              f.compression = COMPRESSION_ADOBE_DEFLATE;
            }),
       1},
      {"signed 32-bit, BigTIFF tiles",
       with(u8,
            [](TiffForm& f) {
              f.bits = 32;
              f.sampleFormat = SAMPLEFORMAT_INT;
              f.bigTiff = true;
              f.tileSize = 16;
            }),
       kZ},
  };
  ScratchDir dir;
  std::uint32_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed per case gives each its own data, so a file left over from the previous case
    // would not match, while every run still repeats the same values.
    const std::vector<std::int64_t> values = RandomBytes(std::size_t(kW) * kH * c.Z, seed++);
    const std::string path = dir.File("stack.tif");
    WriteTiff(path, PagesOf(kW, kH, c.Z, values), c.form);
    const Loaded l = Load(path);
    ASSERT_EQ(l.status, kReadFile);
    EXPECT_EQ(l.layout.W, kW);
    EXPECT_EQ(l.layout.H, kH);
    EXPECT_EQ(l.layout.pages, c.Z);
    EXPECT_EQ(l.layout.voxels, std::int64_t(kW) * kH * c.Z);
    const bool unsigned8 = c.form.bits == 8 && c.form.sampleFormat == SAMPLEFORMAT_UINT;
    // Everything but unsigned 8-bit counts as integer pages, including signed 8-bit, whose values
    // may also fall outside 0..255.
    EXPECT_EQ(l.layout.integerPages, !unsigned8);
    ASSERT_TRUE(l.decoded);
    // Values 128..255 are out of range for signed 8-bit pages, whose bytes hold -128..-1.
    const bool signed8 = c.form.bits == 8 && c.form.sampleFormat == SAMPLEFORMAT_INT;
    // Out of range does not change the bytes: 200 written to a signed page is read as -56, and
    // converting that to unsigned char gives 200 again. So the volume still equals the typed one
    // below. The wider signed forms hold 0..255 as they are and raise no flag.
    EXPECT_EQ(l.outOfRange, signed8);
    ExpectSameVolume(l.volume, ViaTypedFile(dir, kW, kH, c.Z, values));
  }
}

TEST(TiffRead, WiderIntegersFollowTheRangeRuleOfThirtyTwoBitFiles) {
  // Several values would look harmless if only their low byte were checked: 256 becomes 0, 65536 +
  // 7 becomes 7 and 32767 becomes 255. The range must therefore be tested on the full sample,
  // before it is narrowed.
  const struct {
    std::uint16_t bits;
    std::uint16_t format;
    std::int64_t value;
    bool outOfRange;
  } cases[] = {
      {16, SAMPLEFORMAT_UINT, 255, false},      {16, SAMPLEFORMAT_UINT, 256, true},
      {16, SAMPLEFORMAT_UINT, 65535, true},     {16, SAMPLEFORMAT_INT, 0, false},
      {16, SAMPLEFORMAT_INT, -1, true},         {16, SAMPLEFORMAT_INT, 32767, true},
      {32, SAMPLEFORMAT_UINT, 255, false},      {32, SAMPLEFORMAT_UINT, 4000000000, true},
      {32, SAMPLEFORMAT_UINT, 65536 + 7, true}, {32, SAMPLEFORMAT_INT, -2147483647 - 1, true},
      {32, SAMPLEFORMAT_INT, 300, true},        {8, SAMPLEFORMAT_INT, -128, true},
      {8, SAMPLEFORMAT_INT, 127, false},        {8, SAMPLEFORMAT_UINT, 255, false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "-bit, format " << c.format << ", " << c.value);
    TiffForm form;
    form.bits = c.bits;
    form.sampleFormat = c.format;
    // The tested value sits on the second page, among in-range values.
    std::vector<std::int64_t> values = {0, 1, 2, 3, 4, 5, 6, 7};
    // With 2 x 2 pages, index 6 is the third pixel of the second page, so a check that looked at
    // the first page alone would miss it.
    values[6] = c.value;
    const std::string path = dir.File("range.tif");
    WriteTiff(path, PagesOf(2, 2, 2, values), form);
    const Loaded l = Load(path);
    ASSERT_EQ(l.status, kReadFile);
    // An out-of-range value is no decoding failure: the load succeeds and reports it through the
    // flag, and leaves the decision to the caller.
    ASSERT_TRUE(l.decoded);
    EXPECT_EQ(l.outOfRange, c.outOfRange);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The other voxels must be right even when the flag is set. What the offending voxel itself
      // holds is not checked in that case.
      if (i != 6) {
        EXPECT_EQ(l.volume[i], values[i]) << i;
      }
    }
    if (!c.outOfRange) {
      EXPECT_EQ(l.volume[6], c.value);
    }
  }
}

// A refused stack is decoded once more for its census: every value, in strips, tiles and 8-bit
// pages mixed with wider ones, as it is in the file.
TEST(TiffRead, OutOfRangeStacksGiveTheCensusOfTheirValues) {
  ScratchDir dir;
  const std::string path = dir.File("census.tif");
  TiffForm strips;
  strips.bits = 16;
  // Copied before the sample format changes, so the first page stays unsigned 16-bit and the
  // second is signed 16-bit in tiles; the third is plain 8-bit.
  TiffForm tiles = strips;
  tiles.tileSize = 16;
  tiles.sampleFormat = SAMPLEFORMAT_INT;
  TiffForm bytes;
  std::vector<TiffPage> pages = PagesOf(17, 3, 3, std::vector<std::int64_t>(17 * 3 * 3, 0));
  // The marked values sit at telling places. In a page of 17 x 3, index 50 is the last pixel, in
  // the tile column that holds only one column of the image. The 200 is in range by itself, but
  // the census covers all pages once any value is out of range.
  pages[0].values[5] = 65535;
  pages[1].values[50] = -2;
  pages[2].values[16] = 200;
  WriteTiff(path, pages, std::vector<TiffForm>{strips, tiles, bytes});
  TiffLayout layout;
  ASSERT_EQ(ReadTiffLayout(path, layout), kReadFile);
  F3DTModel<unsigned char> volume;
  bool outOfRange = false;
  IntegerValues census;
  ASSERT_TRUE(LoadTiffVolume(path, layout, volume, outOfRange, &census));
  EXPECT_TRUE(outOfRange);
  // The kept values are expected distinct and ascending, with their true signs and widths,
  // although the volume has only one byte per voxel.
  EXPECT_EQ(std::vector<std::int64_t>(census.kept, census.kept + census.keptCount),
            (std::vector<std::int64_t>{-2, 0, 200, 65535}));
  // In range: no census is taken.
  pages[0].values[5] = 7;
  // The layout still holds, since the sizes and forms stay the same. outOfRange is true from the
  // first load, so the check below also shows that a load resets it.
  pages[1].values[50] = 9;
  WriteTiff(path, pages, std::vector<TiffForm>{strips, tiles, bytes});
  IntegerValues none;
  ASSERT_TRUE(LoadTiffVolume(path, layout, volume, outOfRange, &none));
  EXPECT_FALSE(outOfRange);
  EXPECT_EQ(none.keptCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Refusals

TEST(TiffRead, EveryRefusedFormHasItsMessageFromTheDirectoriesAlone) {
  ScratchDir dir;
  const std::string path = dir.File("refused.tif");
  // Messages number pages from 1 and quote the path as it was passed in, so the expected text is
  // built from the same string.
  const std::string where = "(PAGE 1 OF '" + path + "')";
  const std::string second = "(PAGE 2 OF '" + path + "')";
  auto form = [](std::uint16_t bits, std::uint16_t format, std::uint16_t spp,
                 std::uint16_t photometric) {
    TiffForm f;
    f.bits = bits;
    f.sampleFormat = format;
    f.samplesPerPixel = spp;
    f.photometric = photometric;
    // No pixel data past the first strip: a refusal that read pixels would see broken data.
    f.pixels = false;
    return f;
  };
  const TiffPage page{8, 8, std::vector<std::int64_t>(64, 1)};
  // An accepted form, used for the first pages, so that a refusal must come from a later page and
  // name it.
  const TiffForm gray = form(8, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK);
  const TiffForm float32 = form(32, SAMPLEFORMAT_IEEEFP, 1, PHOTOMETRIC_MINISBLACK);
  const std::string notGray = "ERROR IMAGE: ONLY GRAYSCALE TIFF PAGES ARE ACCEPTED; ";
  const std::string depth = "ERROR IMAGE: TIFF PAGES MUST HAVE 8, 16 OR 32 BITS PER SAMPLE, NOT ";
  const std::string floating = "ERROR IMAGE: FLOATING-POINT TIFF PAGES ARE NOT ACCEPTED ";
  // The cases also fix which reason wins: a 64-bit float page gets the floating-point message
  // although 64 bits is a refused depth too. A size mismatch names the differing page, written
  // width x height, and compares it with page 1.
  const struct {
    const char* name;
    std::vector<TiffPage> pages;
    std::vector<TiffForm> forms;  // one per page
    std::string message;
  } cases[] = {
      {"RGB",
       {page},
       {form(8, SAMPLEFORMAT_UINT, 3, PHOTOMETRIC_RGB)},
       notGray + "SAMPLES PER PIXEL 3, PHOTOMETRIC 2 " + where},
      {"RGBA",
       {page},
       {form(8, SAMPLEFORMAT_UINT, 4, PHOTOMETRIC_RGB)},
       notGray + "SAMPLES PER PIXEL 4, PHOTOMETRIC 2 " + where},
      {"gray with alpha",
       {page},
       {form(8, SAMPLEFORMAT_UINT, 2, PHOTOMETRIC_MINISBLACK)},
       notGray + "SAMPLES PER PIXEL 2, PHOTOMETRIC 1 " + where},
      {"palette",
       {page},
       {form(8, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_PALETTE)},
       notGray + "SAMPLES PER PIXEL 1, PHOTOMETRIC 3 " + where},
      {"16-bit RGB",
       {page},
       {form(16, SAMPLEFORMAT_UINT, 3, PHOTOMETRIC_RGB)},
       notGray + "SAMPLES PER PIXEL 3, PHOTOMETRIC 2 " + where},
      {"32-bit float", {page}, {float32}, floating + where},
      {"64-bit float",
       {page},
       {form(64, SAMPLEFORMAT_IEEEFP, 1, PHOTOMETRIC_MINISBLACK)},
       floating + where},
      {"1-bit",
       {page},
       {form(1, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK)},
       depth + "1 " + where},
      {"4-bit",
       {page},
       {form(4, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK)},
       depth + "4 " + where},
      {"64-bit integer",
       {page},
       {form(64, SAMPLEFORMAT_INT, 1, PHOTOMETRIC_MINISBLACK)},
       depth + "64 " + where},
      {"float second page", {page, page}, {gray, float32}, floating + second},
      {"colour second page",
       {page, page},
       {gray, form(8, SAMPLEFORMAT_UINT, 3, PHOTOMETRIC_RGB)},
       notGray + "SAMPLES PER PIXEL 3, PHOTOMETRIC 2 " + second},
      {"third page taller",
       {page, page, TiffPage{8, 9, std::vector<std::int64_t>(72, 1)}},
       {gray, gray, gray},
       "ERROR DIMENSIONS: TIFF PAGES OF DIFFERENT SIZES; PAGE 3 IS 8 x 9, PAGE 1 IS 8 x 8 ('" +
           path + "')"},
      {"second page narrower",
       {page, TiffPage{7, 8, std::vector<std::int64_t>(56, 1)}},
       {gray, gray},
       "ERROR DIMENSIONS: TIFF PAGES OF DIFFERENT SIZES; PAGE 2 IS 7 x 8, PAGE 1 IS 8 x 8 ('" +
           path + "')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTiff(path, c.pages, c.forms);
    TiffLayout layout;
    // The refusal must already come from ReadTiffLayout; LoadTiffVolume is not called here at all.
    EXPECT_EQ(ReadTiffLayout(path, layout), OrRefusal<FileRead>(c.message));
  }
}

TEST(TiffRead, TheVoxelCountComesFromTheDirectoriesWithoutOverflow) {
  ScratchDir dir;
  const std::string path = dir.File("huge.tif");
  TiffForm f;
  f.rowsPerStrip = 1;
  f.pixels = false;
  // 50000 x 20001 one page: more than 10^9 voxels, and only its first row is stored.
  WriteTiff(path, {TiffPage{50000, 20001, {}}}, f);
  TiffLayout layout;
  ASSERT_EQ(ReadTiffLayout(path, layout), kReadFile);
  // The product is 1,000,050,000. The cast comes first, so the multiplication itself is done in 64
  // bits.
  EXPECT_EQ(layout.voxels, std::int64_t(50000) * 20001);
  EXPECT_EQ(layout.pages, 1);
}

// Pixel data is checked against the file from the directories: complete pages of zeros (the
// most compressible ones) fit in every codec and layout, pages whose strips or tiles are
// missing do not, and their stack is refused before the volume is allocated.
TEST(TiffRead, PixelDataThatTheFileCannotHoldIsRefusedBeforeAllocation) {
  ScratchDir dir;
  const std::string path = dir.File("p.tif");
  for (const std::uint16_t compression :
       {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS}) {
    for (const std::uint32_t tileSize : {0u, 16u}) {
      for (const std::uint16_t bits : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << "compression " << compression << ", tiles " << tileSize
                                          << ", bits " << bits);
        TiffForm form;
        form.compression = compression;
        form.tileSize = tileSize;
        form.bits = bits;
        // One strip holds the whole page of 600 rows here. In the tiled runs the page is made of
        // 38 x 38 tiles of 16, the last of them only half filled.
        form.rowsPerStrip = 600;
        const std::vector<TiffPage> pages(3, TiffPage{600, 600, {}});
        WriteTiff(path, pages, form);
        Loaded complete = Load(path);
        ASSERT_EQ(complete.status, kReadFile);
        EXPECT_TRUE(complete.layout.pixelDataFits);
        EXPECT_TRUE(complete.decoded);

        form.pixels = false;
        // Only the first strip is stored without pixels, and a single strip of 600 rows would be
        // the complete page. With 100 rows per strip, five of the six are missing.
        form.rowsPerStrip = 100;
        WriteTiff(path, pages, form);
        Loaded sparse = Load(path);
        // Missing pixel data is no failure of the layout step: the directories are intact, and the
        // shortage is reported through pixelDataFits.
        ASSERT_EQ(sparse.status, kReadFile);
        EXPECT_FALSE(sparse.layout.pixelDataFits);
        EXPECT_FALSE(sparse.decoded);
        EXPECT_EQ(sparse.volume.Size(), 1u);  // never resized
      }
    }
  }
}

// Every strip or tile holds a stream of 1-bytes that decodes to fewer bytes than the strile must
// hold, or to more. Short is refused as unreadable for every codec and layout; long fills the
// strile with its first bytes, so every voxel is 1 whatever memory the volume was given (the
// Deflate decoder of libdeflate would stop a few hundred bytes short of the end here).
TEST(TiffRead, StrilesThatDecodeShortAreRefusedAndLongOnesFillTheirStrile) {
  ScratchDir dir;
  const std::string path = dir.File("s.tif");
  // Small enough that the sanitizer's malloc fill covers the whole volume.
  const std::uint32_t W = 32, H = 32;
  const std::vector<TiffPage> pages(2, TiffPage{W, H, {}});
  for (const std::uint16_t compression :
       {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE, COMPRESSION_LZW, COMPRESSION_PACKBITS}) {
    for (const std::uint32_t tileSize : {0u, 16u}) {
      for (const std::uint16_t bits : {8, 16}) {
        TiffForm form;
        form.compression = compression;
        form.tileSize = tileSize;
        form.bits = bits;
        form.rowsPerStrip = H;
        // Bytes in one full strile: 256 or 512 for a tile, 1024 or 2048 for the single strip, at 8
        // and 16 bits. The shortest stream is thus 256 - 100 = 156 bytes, so the subtraction
        // cannot wrap around.
        const std::size_t holds =
            std::size_t(tileSize != 0 ? tileSize * tileSize : W * H) * bits / 8;
        for (const std::size_t decoded : {holds - 100, holds - 1, 2 * holds + 777}) {
          SCOPED_TRACE(::testing::Message()
                       << "compression " << compression << ", tiles " << tileSize << ", bits "
                       << bits << ", " << decoded << " bytes for " << holds);
          // The stream is encoded for the wanted decoded length, not for the strile, so the
          // codec's data is valid in itself and only its length is wrong.
          const std::string stored = EncodedRun(dir.File("run.tif"), compression, decoded, 1);
          WriteTiffWithStriles(path, pages, form, {stored});
          // Memory the volume may be given, left full of another value.
          LeaveFreedMemoryFullOf(std::size_t(W) * H * 2, 0xAB);
          Loaded l = Load(path);
          ASSERT_EQ(l.status, kReadFile);
          // A stream only one byte short must fail as well. The layout step above still succeeds,
          // because the length shows only when the data is decoded.
          if (decoded < holds) {
            EXPECT_FALSE(l.decoded);
            continue;
          }
          ASSERT_TRUE(l.decoded);
          // At 16 bits each sample is two 1-bytes, 0x0101 = 257 in either byte order. It is out of
          // range, but its low byte is 1, so the same count serves both depths.
          std::size_t ones = 0;
          for (std::size_t i = 0; i < l.volume.Size(); ++i)
            ones += l.volume[i] == 1;
          EXPECT_EQ(ones, l.volume.Size());
        }
      }
    }
  }
}

TEST(TiffRead, DamagedFilesAreUnreadable) {
  ScratchDir dir;
  const std::string path = dir.File("damaged.tif");
  const std::vector<std::int64_t> values = RandomBytes(std::size_t(kW) * kH * kZ, 9);
  TiffLayout layout;
  bool outOfRange = false;
  F3DTModel<unsigned char> volume;

  // Only a signature.
  WriteBytes(path, {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  // The header passes as a TIFF, but its directory offset points far beyond the eight bytes of the
  // file.
  EXPECT_EQ(ReadTiffLayout(path, layout), kUnreadableFile);
  EXPECT_EQ(ReadTiffLayout(dir.File("absent.tif"), layout), kUnreadableFile);

  // Directories intact, pixel data missing past the first strip of each page.
  TiffForm sparse;
  sparse.pixels = false;
  WriteTiff(path, PagesOf(kW, kH, kZ, values), sparse);
  // The directories can be read, so the damage must be caught by the load that follows.
  ASSERT_EQ(ReadTiffLayout(path, layout), kReadFile);
  EXPECT_FALSE(LoadTiffVolume(path, layout, volume, outOfRange));

  // The last directory cut short: the stack cannot be read, rather than read as shorter.
  WriteTiff(path, PagesOf(kW, kH, kZ, values), TiffForm{});
  Bytes bytes = ReadBytes(path);
  // Cutting the end keeps the header and the earlier pages whole, so a reader that stopped at the
  // first bad directory would report a shorter stack as complete.
  bytes.resize(bytes.size() - 10);
  WriteBytes(path, bytes);
  EXPECT_EQ(ReadTiffLayout(path, layout), kUnreadableFile);

  // A layout that no longer matches the file.
  WriteTiff(path, PagesOf(kW, kH, kZ, values), TiffForm{});
  ASSERT_EQ(ReadTiffLayout(path, layout), kReadFile);
  TiffLayout more = layout;
  more.pages += 1;
  // The voxel count is raised along with the page count, so the layout agrees with itself and only
  // the comparison with the file can reject it. The wider layout below is adjusted in the same
  // way.
  more.voxels += layout.W * layout.H;
  EXPECT_FALSE(LoadTiffVolume(path, more, volume, outOfRange));
  TiffLayout wider = layout;
  wider.W += 1;
  wider.voxels = wider.W * wider.H * wider.pages;
  EXPECT_FALSE(LoadTiffVolume(path, wider, volume, outOfRange));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(TiffWrite, DoubleImagesAndVolumesReadBackUnchanged) {
  ScratchDir dir;
  // Values that a conversion or a comparison by == would mishandle: -0.0 equals 0.0, NaN equals
  // nothing, and 1e300 does not fit a float.
  const double special[] = {0.0,
                            -0.0,
                            1.0,
                            0.98,
                            -2.5,
                            1e300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  // The first nine elements are the special values and the rest are random; the single voxel
  // therefore gets only 0.0, while the 7 x 2 image gets all nine and five random ones. The
  // generator is seeded on each call.
  auto fill = [&](double* data, std::size_t n) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    for (std::size_t i = 0; i < n; ++i)
      data[i] = i < std::size(special) ? special[i] : u(rng);
  };
  // Compares bit patterns, so the sign of zero and the NaN count too. It runs over the size of
  // what was read, so callers assert equal sizes first.
  auto same = [](const double* expected, const std::vector<double>& got) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      differing += std::memcmp(&expected[i], &got[i], sizeof(double)) != 0;
    return differing;
  };
  const struct {
    const char* name;
    int W, H, Z;
  } volumes[] = {
      {"one voxel", 1, 1, 1},
      {"small stack", 5, 3, 4},
      // Rows of 560,000 bytes: a strip of the written page holds one row.
      {"rows wider than half a strip", 70000, 3, 2},
  };
  for (const auto& c : volumes) {
    SCOPED_TRACE(c.name);
    F3DTModel<double> v(c.W, c.H, c.Z);
    fill(v.Data, v.Size());
    const std::string path = dir.File("v.tif");
    ASSERT_TRUE(SaveTiff(v, path));
    test::DoubleTiff back;
    ASSERT_TRUE(test::ReadDoubleTiff(path, back));
    EXPECT_FALSE(back.bigTiff);
    // One directory per slice. This stops the test before the loop indexes the per-page vectors by
    // z.
    ASSERT_EQ(back.widths.size(), std::size_t(c.Z));
    for (int z = 0; z < c.Z; ++z) {
      EXPECT_EQ(back.widths[z], std::uint32_t(c.W));
      EXPECT_EQ(back.heights[z], std::uint32_t(c.H));
      EXPECT_EQ(back.bits[z], 64);
      EXPECT_EQ(back.sampleFormats[z], SAMPLEFORMAT_IEEEFP);
      EXPECT_EQ(back.samplesPerPixel[z], 1);
      EXPECT_EQ(back.compressions[z], COMPRESSION_NONE);
    }
    // The values of all pages are compared as one sequence with the volume's data, so pages
    // written in another order would also be found.
    ASSERT_EQ(back.values.size(), v.Size());
    EXPECT_EQ(same(v.Data, back.values), 0u);
  }

  F2DTModel<double> im(7, 2);
  fill(im.Data, im.Size());
  // The ending in capitals is deliberate variety; the image overload must write exactly one page.
  const std::string path = dir.File("im.TIFF");
  WriteBytes(path, Bytes(1000, 0xAB));  // an existing file is replaced
  ASSERT_TRUE(SaveTiff(im, path));
  test::DoubleTiff back;
  ASSERT_TRUE(test::ReadDoubleTiff(path, back));
  ASSERT_EQ(back.widths.size(), 1u);
  EXPECT_EQ(back.widths[0], 7u);
  EXPECT_EQ(back.heights[0], 2u);
  EXPECT_EQ(back.sampleFormats[0], SAMPLEFORMAT_IEEEFP);
  ASSERT_EQ(back.values.size(), im.Size());
  EXPECT_EQ(same(im.Data, back.values), 0u);
}

TEST(TiffWrite, FailuresAreReported) {
  ScratchDir dir;
  F3DTModel<double> v(2, 2, 2);
  F3DTModel<double> empty;
  // One zero dimension is enough to leave nothing to write, whatever the others are; the image
  // below has zero height instead of zero width.
  Resize(empty, 0, 3, 2);
  F2DTModel<double> emptyImage;
  Resize(emptyImage, 4, 0);
  // Each failure is a false return, not an exception: a missing parent directory, then a directory
  // in place of a file. The two empty inputs have paths that could be written, so there the cause
  // is the data.
  EXPECT_FALSE(SaveTiff(v, dir.File("no-such-dir/v.tif")));
  EXPECT_FALSE(SaveTiff(v, dir.Path().string()));
  EXPECT_FALSE(SaveTiff(empty, dir.File("empty.tif")));
  EXPECT_FALSE(SaveTiff(emptyImage, dir.File("empty2.tif")));
}

}  // namespace
}  // namespace tort
