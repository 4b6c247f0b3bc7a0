// The voxel size a TIFF states: the rules over its tags, and the tags as libtiff-written files
// hold them.
#include "imagefile/tiff_calibration.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/imagefile/test_files.h"

namespace tort {
namespace {

// NaN fails every ordered comparison, so a test such as x <= 0 lets it through, while infinity
// passes x > 0 and has the reciprocal 0. The resolution cases below use both to reach checks that
// a zero or negative value would not.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expectation for one case. The note is matched as a substring, so a case pins only the words
// that identify its reason. It must not be null, because its first character is read
// unconditionally.
struct Expected {
  std::optional<VoxelSize> size;  // none: no calibration
  std::string unit;
  const char* note;  // what the one note holds, "" for none
};

// Compares one result with its expectation. The unit is checked only where a size is wanted, so a
// case that expects no calibration says nothing about the unit it is left with.
void ExpectCalibration(const TiffCalibration& got, const Expected& want) {
  EXPECT_EQ(got.voxelSize, want.size);
  if (want.size) {
    EXPECT_EQ(got.unit, want.unit);
  }
  // The empty note needs its own branch: searching for "" finds a match in any string, so it would
  // accept a note that nobody expected.
  if (*want.note == '\0') {
    // The streamed message is evaluated only when the expectation fails, that is when notes has an
    // element, so front() is not called on an empty vector.
    EXPECT_TRUE(got.notes.empty()) << got.notes.front();
  } else {
    // Stops before notes[0] is indexed when there is no note. The assertion returns from this
    // helper only, so the caller's loop goes on with its next case.
    ASSERT_EQ(got.notes.size(), 1u);
    EXPECT_NE(got.notes[0].find(want.note), std::string::npos) << got.notes[0];
  }
}

// Builds the tags without a file. The unit is a plain number, not an optional: 1 is no unit, 2 is
// inch and 3 is centimetre, and cases without resolution tags pass 2, the TIFF default.
TiffCalibrationTags Tags(std::optional<double> x, std::optional<double> y, std::uint16_t unit,
                         std::optional<std::string> description, std::int64_t pages) {
  TiffCalibrationTags t;
  t.xResolution = x;
  t.yResolution = y;
  t.resolutionUnit = unit;
  t.description = std::move(description);
  t.pages = pages;
  return t;
}

TEST(TiffCalibration, RulesOverTheTags) {
  // Each line ends in a newline, so text appended to this prefix starts a line of its own. It
  // states four slices whatever page count a case passes; the 0.4f case passes one page and still
  // expects z equal to x.
  const std::string ij = "ImageJ=1.53t\nimages=4\nslices=4\n";
  struct Case {
    const char* name;
    TiffCalibrationTags tags;
    Expected expected;
  };
  // Edges are reciprocals of resolutions, converted where the description names another length:
  // 10000 per cm in µm is 10000 / 10000 = 1, and 254 per inch in mm is 25.4 / 254 = 0.1. Expected
  // edges have at most six significant digits: 1/300 is wanted as 0.00333333, and 0.4f, slightly
  // above 0.4 as a double, as 2.5. The reciprocal of 1e-320 exceeds the largest double, about
  // 1.8e308, and counts as no edge.
  const Case cases[] = {
      {"no tags", Tags({}, {}, 2, {}, 3), {{}, "", ""}},
      {"tifffile's default 1/1 without unit",
       Tags(1, 1, 1, "{\"shape\": [3, 4, 4]}", 3),
       {{}, "", ""}},
      {"ImageJ description only",
       Tags({}, {}, 2, ij + "unit=um\nspacing=2.5\n", 4),
       {VoxelSize{1, 1, 2.5}, "um", ""}},
      {"ImageJ with resolution per unit",
       Tags(2, 4, 1, ij + "unit=um\nspacing=1.5\n", 4),
       {VoxelSize{0.5, 0.25, 1.5}, "um", ""}},
      {"ImageJ's escaped micro sign",
       Tags(2, 2, 1, ij + "unit=\\u00B5m\nspacing=3\n", 4),
       {VoxelSize{0.5, 0.5, 3}, "µm", ""}},
      {"the escape in lower case",
       Tags({}, {}, 2, ij + "unit=\\u00b5m\nspacing=3\n", 4),
       {VoxelSize{1, 1, 3}, "µm", ""}},
      {"ImageJ stack without spacing: its depth 1",
       Tags(4, 4, 1, ij + "unit=mm\n", 4),
       {VoxelSize{0.25, 0.25, 1}, "mm", ""}},
      {"ImageJ single page without spacing: z is x",
       Tags(4, 4, 1, "ImageJ=1.53t\nunit=mm\n", 1),
       {VoxelSize{0.25, 0.25, 0.25}, "mm", ""}},
      {"ImageJ's uncalibrated unit",
       Tags(1, 1, 1, ij + "unit=pixel\nspacing=2\n", 4),
       {{}, "", ""}},
      {"float resolution read back as 2.5",
       Tags(double(0.4f), double(0.4f), 1, ij + "unit=nm\n", 1),
       {VoxelSize{2.5, 2.5, 2.5}, "nm", ""}},
      {"resolution per centimetre, one page",
       Tags(1000, 500, 3, {}, 1),
       {VoxelSize{0.001, 0.002, 0.001}, "cm", ""}},
      {"resolution per inch, a stack: z taken as x",
       Tags(300, 300, 2, {}, 2),
       {VoxelSize{0.00333333, 0.00333333, 0.00333333}, "inch", "z is taken equal to x"}},
      {"72 per inch is a display default", Tags(72, 72, 2, {}, 2), {{}, "", ""}},
      {"ResolutionUnit cm and ImageJ's cm agree",
       Tags(100, 100, 3, ij + "unit=cm\nspacing=0.02\n", 4),
       {VoxelSize{0.01, 0.01, 0.02}, "cm", ""}},
      {"per cm converted into ImageJ's µm",
       Tags(10000, 5000, 3, ij + "unit=µm\nspacing=4\n", 4),
       {VoxelSize{1, 2, 4}, "µm", ""}},
      {"per inch converted into ImageJ's mm",
       Tags(254, 254, 2, ij + "unit=mm\nspacing=0.2\n", 4),
       {VoxelSize{0.1, 0.1, 0.2}, "mm", ""}},
      {"per cm with a unit that is no length",
       Tags(100, 100, 3, ij + "unit=furlong\nspacing=1\n", 4),
       {{}, "", "is no length it converts into"}},
      {"zero resolution", Tags(0, 2, 1, ij + "unit=um\n", 4), {{}, "", "gives no voxel edge"}},
      {"negative resolution", Tags(2, -2, 1, ij + "unit=um\n", 4), {{}, "", "gives no voxel edge"}},
      {"NaN resolution", Tags(kNaN, 2, 1, ij + "unit=um\n", 4), {{}, "", "gives no voxel edge"}},
      {"infinite resolution",
       Tags(2, kInf, 1, ij + "unit=um\n", 4),
       {{}, "", "gives no voxel edge"}},
      {"resolution whose edge overflows",
       Tags(1e-320, 1e-320, 1, ij + "unit=um\n", 4),
       {{}, "", "gives no voxel edge"}},
      {"one resolution tag", Tags(2, {}, 3, {}, 1), {{}, "", "one of XResolution and YResolution"}},
      {"unknown ResolutionUnit", Tags(2, 2, 7, {}, 1), {{}, "", "ResolutionUnit is 7"}},
      {"zero spacing",
       Tags(2, 2, 1, ij + "unit=um\nspacing=0\n", 4),
       {{}, "", "ImageJ's spacing is '0'"}},
      {"negative spacing",
       Tags(2, 2, 1, ij + "unit=um\nspacing=-1\n", 4),
       {{}, "", "ImageJ's spacing is '-1'"}},
      {"NaN spacing",
       Tags(2, 2, 1, ij + "unit=um\nspacing=nan\n", 4),
       {{}, "", "ImageJ's spacing is 'nan'"}},
      {"spacing that is no number",
       Tags(2, 2, 1, ij + "unit=um\nspacing=2um\n", 4),
       {{}, "", "ImageJ's spacing is '2um'"}},
      {"a description that is not ImageJ's",
       Tags({}, {}, 2, "unit=um\nspacing=2\n", 4),
       {{}, "", ""}},
  };
  for (const Case& c : cases) {
    // Failures are raised inside the shared helper, whose line is the same for every case; the
    // trace adds the case name.
    SCOPED_TRACE(c.name);
    ExpectCalibration(CalibrationOf(c.tags), c.expected);
  }
}

// What a TIFF's first page holds of the calibration, written through libtiff.
struct WrittenTags {
  // An empty optional leaves its tag out of the file altogether, which is how the cases reach the
  // reader's handling of missing tags.
  std::optional<float> x, y;
  std::optional<std::uint16_t> unit;
  const char* description = nullptr;
  int pages = 1;
};

// Writes pages of 2 x 2 gray pixels; the pixel values play no part in the expectations. A file
// that cannot be created throws, since a helper's own assertion would not stop its caller.
void WriteCalibratedTiff(const std::string& path, const WrittenTags& t) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) throw std::runtime_error("libtiff cannot create " + path);
  const unsigned char row[2] = {0, 255};
  for (int page = 0; page < t.pages; ++page) {
    // TIFFSetField is variadic and converts nothing, so each argument must have the type libtiff
    // reads for that tag: 32-bit unsigned for sizes, int for the 16-bit tags.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
    // Later pages carry no calibration, so the stacks among the cases also show that the first
    // page's tags are enough.
    if (page == 0) {
      if (t.x) TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(*t.x));
      if (t.y) TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(*t.y));
      if (t.unit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *t.unit);
      if (t.description != nullptr) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, t.description);
    }
    for (std::uint32_t y = 0; y < 2; ++y)
      TIFFWriteScanline(tif, const_cast<unsigned char*>(row), y, 0);
    // Ends the page and starts an empty directory, which is why the size and format tags are set
    // again on each pass.
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

TEST(TiffCalibration, ReadFromTheTagsOfWrittenFiles) {
  struct Case {
    const char* name;
    WrittenTags tags;
    Expected expected;
  };
  // The values again follow from reciprocals: 4000 per cm gives 0.00025 cm, and 2500 per cm gives
  // 10000 / 2500 = 4 µm. The unit is expected as the description spells it, "micron", not
  // normalised to "µm".
  const Case cases[] = {
      {"no calibration tags", {}, {{}, "", ""}},
      {"ImageJ description only",
       {{}, {}, {}, "ImageJ=1.53t\nimages=2\nslices=2\nunit=um\nspacing=2\nloop=false\n", 2},
       {VoxelSize{1, 1, 2}, "um", ""}},
      {"resolution only, per centimetre",
       {4000, 2000, RESUNIT_CENTIMETER, nullptr, 1},
       {VoxelSize{0.00025, 0.0005, 0.00025}, "cm", ""}},
      {"resolution without its unit: per inch, the TIFF default",
       {100, 100, {}, nullptr, 1},
       {VoxelSize{0.01, 0.01, 0.01}, "inch", ""}},
      {"ImageJ and resolution agreeing",
       {2, 2, RESUNIT_NONE, "ImageJ=1.53t\nimages=3\nslices=3\nunit=um\nspacing=1.5\n", 3},
       {VoxelSize{0.5, 0.5, 1.5}, "um", ""}},
      {"ImageJ's µm against a resolution per cm",
       {2500, 2500, RESUNIT_CENTIMETER, "ImageJ=1.53t\nimages=2\nunit=micron\nspacing=8\n", 2},
       {VoxelSize{4, 4, 8}, "micron", ""}},
      {"zero resolution",
       {0, 0, RESUNIT_NONE, "ImageJ=1.53t\nunit=um\n", 1},
       {{}, "", "gives no voxel edge"}},
      {"bad spacing",
       {2, 2, RESUNIT_NONE, "ImageJ=1.53t\nimages=2\nunit=um\nspacing=-3\n", 2},
       {{}, "", "ImageJ's spacing is '-3'"}},
      {"a stack stating no depth",
       {10, 10, RESUNIT_CENTIMETER, nullptr, 2},
       {VoxelSize{0.1, 0.1, 0.1}, "cm", "z is taken equal to x"}},
  };
  test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reuses this path; opening with "w" truncates, so nothing of the previous case is
    // left.
    const std::string path = dir.File("calibrated.tif");
    ASSERT_NO_THROW(WriteCalibratedTiff(path, c.tags));
    ExpectCalibration(ReadTiffCalibration(path), c.expected);
  }
  // A file that is no TIFF states nothing.
  test::WriteBytes(dir.File("text.tif"), test::Bytes{'n', 'o'});
  // Two bytes are too few for a TIFF header. Neither this file nor the missing one may give a note
  // or throw: both look like a file without calibration.
  ExpectCalibration(ReadTiffCalibration(dir.File("text.tif")), {{}, "", ""});
  ExpectCalibration(ReadTiffCalibration(dir.File("absent.tif")), {{}, "", ""});
}

}  // namespace
}  // namespace tort
