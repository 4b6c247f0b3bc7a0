// End-to-end runs of the executable: the parameter file, the result file and every refused input.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/app/run_fixture.h"
#include "tests/imagefile/tiff_fixture.h"

namespace tort::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The lines a refused run leaves in its result file: the header and nothing measured. The blank at
// the end of the third line is part of the expected text, since the lines are compared whole.
std::vector<std::string> HeaderLines(const std::string& type, int points) {
  return {"File name: fixture", "Sampling method: " + type,
          "Target number of starting points = " + std::to_string(points) + " "};
}

// Run without any parameter file. The checks together show that the program stops before it prints
// to the console or creates a file.
TEST(DriverRun, MissingParameterFileEndsAtOnceWithMinusOne) {
  RunDirectory d;
  const RunOutcome o = d.Run();
  // An exit status keeps only the low eight bits, so the -1 of the test's name arrives here as
  // 255.
  EXPECT_EQ(o.exit_code, 255);
  EXPECT_THAT(o.console, ElementsAre());
  // One line naming the file that was looked for.
  EXPECT_EQ(o.error_stream, "ERROR: no parameter file './tortuosityPAR.xml'\n");
  // The directory is listed after the run, so a result file or image written despite the refusal
  // would show up as an extra name.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(d.path()))
    files.push_back(e.path().filename().string());
  // directory_iterator gives the entries in no specified order, and ElementsAre compares by
  // position.
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("stderr.txt", "stdout.txt", "tortuosity"));
}

// The keys name an input that is never written. The header lines in the result file show that it
// is created and begun before the input is opened, so a refusal at loading still leaves them
// behind.
TEST(DriverRun, MissingInputFileWritesHeaderAndRefuses) {
  RunDirectory d;
  auto keys = RunKeys(d, "absent.img", "1D", 25);
  // The parameter file is written once and both runs share the directory. The exact match of the
  // result lines holds for the second run too, so its header must not be added to the first one's.
  d.WriteParameters(keys);
  // --strict without a warning runs as without it.
  for (const std::string args : {"", "--strict"}) {
    const RunOutcome o = d.Run(args);
    EXPECT_EQ(o.exit_code, 1);
    const std::string in = d.File("absent.img");
    EXPECT_THAT(o.console, ElementsAre("Image loading", "Trying to open file " + in,
                                       "ERROR FILE: FILE " + in + " DOES NOT EXIST"));
    EXPECT_THAT(o.result, ElementsAreArray(HeaderLines("1D", 25)));
    // The line ends are checked apart from the text of the lines, as ElementsAreArray above
    // compares only the split lines.
    EXPECT_TRUE(o.result_lines_end_in_crlf);
    EXPECT_FALSE(std::filesystem::exists(d.File("out.img")));
    EXPECT_FALSE(std::filesystem::exists(d.File("preview.img")));
  }
}

// Two paths that cannot be created: an empty one and one in a directory that does not exist. The
// input is absent as well, yet the exit code is 2 and not 1 and the console stays empty, so the
// result file comes before any look at the input.
TEST(DriverRun, ResultFileThatCannotBeCreatedIsExitCodeTwo) {
  for (const std::string& exportPath : {std::string(""), std::string("/nonexistent-dir/x/r.txt")}) {
    RunDirectory d;
    auto keys = RunKeys(d, "absent.img", "1D", 5);
    keys["Export"] = exportPath;
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 2) << exportPath;
    EXPECT_THAT(o.console, ElementsAre());
    // The path is matched with its quotes, so the empty path must appear as '' in the message.
    EXPECT_THAT(o.error_stream, HasSubstr("'" + exportPath + "'"));
  }
}

TEST(DriverRun, MalformedParameterFileReadsAsEmpty) {
  RunDirectory d;
  // Neither element is closed, so the text is not well-formed XML. The Export path in it is
  // usable: a reader that kept the keys met before the error would create result.txt and fail the
  // checks below.
  d.WriteParameterText("<Parameters><Export Value=\"" + d.File("result.txt") + "\">");
  const RunOutcome o = d.Run();
  // Every key takes its default, so Export is empty and no result file can be created.
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_FALSE(o.result_exists);
}

// One refused input: the fixture files, the keys that differ from a plain run, the console
// lines after "Image loading", and what the error stream explains (nothing when not set).
struct Refusal {
  const char* name;
  // Receives the keys by reference before they are written out, so a case can both create its
  // files and change or add keys.
  std::function<void(const RunDirectory&, std::map<std::string, std::string>&)> prepare;
  // A function of the directory rather than a fixed list, because the messages contain full paths
  // that are known only once the case's directory exists.
  std::function<std::vector<std::string>(const RunDirectory&)> console;
  // The default lets a case leave out the fourth initializer. A null function is then read as an
  // expectation that the error stream is empty, not as an unchecked stream.
  std::function<std::string(const RunDirectory&)> errors = nullptr;
};

// Ends in a newline because the error stream is compared whole, by equality; a change to the
// program's wording has to be repeated here letter for letter.
const std::string kAccepted =
    "Accepted formats: typed image files (codes 200, 201, 300, 301: 8-bit or 32-bit integers, "
    "2-D or 3-D), grayscale TIFF of 8-, 16- or 32-bit integers (one page a slice), and NumPy "
    ".npy arrays of bool or integers up to 64 bits, 2-D or 3-D.\n";

// The explanation of a file in no accepted format, named after what its signature shows.
std::function<std::string(const RunDirectory&)> NotAccepted(const std::string& file,
                                                            const std::string& found) {
  // Both strings are captured by value, since the returned function is stored in a case and called
  // after the arguments are gone.
  return [file, found](const RunDirectory& d) {
    return "'" + d.File(file) + "' is " + found + ", which is not an accepted format.\n" +
           kAccepted;
  };
}

// Builds file contents from numbers, so zero bytes and 255 can be given directly; a zero in a
// plain literal would end the string early. The cast turns 255 into the byte 0xFF.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v);
  return s;
}

// Runs each case in its own directory: exit code 1, the console lines, the error stream's
// explanation or nothing, the result file's header and no output image.
void ExpectRefusals(const std::vector<Refusal>& cases) {
  // The order inside the loop matters: the default keys are made first, prepare changes them, and
  // only then are they written and the program run. A change made after WriteParameters would not
  // reach the run.
  for (const Refusal& c : cases) {
    // Adds the case's name to a failure message, as the cases share the same assertions.
    SCOPED_TRACE(c.name);
    RunDirectory d;
    auto keys = RunKeys(d, "in.img", "1D", 4);
    c.prepare(d, keys);
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 1);
    std::vector<std::string> expected = {"Image loading"};
    for (const auto& line : c.console(d))
      expected.push_back(line);
    EXPECT_THAT(o.console, ElementsAreArray(expected));
    // Nothing else reaches the user: libtiff's own diagnostics included.
    EXPECT_EQ(o.error_stream, c.errors ? c.errors(d) : "");
    // The expected header is built from the keys as prepare left them, so the case with Type
    // 'stratified' expects that word and the one with -3 points expects -3. nbStartPts must
    // therefore stay a number that std::stoi can read, even in a case that is refused for it.
    EXPECT_THAT(o.result,
                ElementsAreArray(HeaderLines(keys["Type"], std::stoi(keys["nbStartPts"]))));
    EXPECT_FALSE(std::filesystem::exists(d.File("out.img")));
    EXPECT_FALSE(std::filesystem::exists(d.File("preview.img")));
  }
}

// The console line printed when a file is about to be opened. It comes even for a file that turns
// out to be absent, so it shows which of the two inputs the run had reached.
std::string Opened(const RunDirectory& d, const std::string& f) {
  return "Trying to open file " + d.File(f);
}
// The line for a file that exists but whose contents could not be loaded, as opposed to the DOES
// NOT EXIST line.
std::string Unreadable(const RunDirectory& d, const std::string& f) {
  return "ERROR FILE: PROBLEM TO READ FILE '" + d.File(f) + "'";
}

// The console keeps the line callers know; the error stream says the image has one intensity
// (the only refusal with an error-stream line).
TEST(DriverRun, OneIntensityImageIsSaidToBeOne) {
  struct Case {
    const char* rows;
    bool withSke;
    const char* console;
    const char* value;
  };
  // The same image of 255s is used with and without withSke: the console line changes with the
  // mode while the explanation in the error stream keeps the same value.
  const std::vector<Case> cases = {
      {"...", false, "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES", "0"},
      {"###", false, "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES", "255"},
      {"###", true, "ERROR IMAGE: THE IMAGE IS NOT BINARY", "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rows) + (c.withSke ? " withSke" : ""));
    RunDirectory d;
    // Two equal rows give a 3 x 2 slice holding one value, 0 for dots and 255 for hashes.
    d.WriteVolume("in.img", VolumeFromText({c.rows, c.rows}));
    auto keys = RunKeys(d, "in.img", "1D", 2);
    if (c.withSke) keys["withSke"] = "true";
    d.WriteParameters(keys);
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_THAT(o.console, ElementsAre("Image loading", Opened(d, "in.img"), "Tests", c.console));
    // Matched up to the closing bracket, so the value must be exactly 0 or 255; the rest of the
    // line is left open.
    EXPECT_THAT(o.error_stream, HasSubstr(std::string("ERROR: the image has a single intensity (") +
                                          c.value + ")"));
  }
}

// Each case's console lines end at the step that refuses it, so the list also fixes the order of
// the steps: opening, format and reading, the tests on the values, the second volume when withSke
// is set, and last the starting points.
TEST(DriverRun, EveryRefusedInputHasItsMessageAndExitCodeOne) {
  // The console functions capture these names and tooMany by reference. That holds because
  // ExpectRefusals, at the end of this test, calls them while the locals still exist.
  const auto opened = &Opened;
  const auto unreadable = &Unreadable;
  const std::string tooMany = "ERROR IMAGE: THE IMAGE HAS MORE THAN 4 INTENSITIES";
  const std::vector<Refusal> cases = {
      {"real-valued volume",
       [](const RunDirectory& d, auto&) {
         // One voxel and the eight bytes of one double: the file is complete, so the element type
         // is the sole ground for the refusal.
         d.WriteRaw("in.img", {303, 1, 1, 1}, std::string(8, '\0'));
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), unreadable(d, "in.img")};
       },
       NotAccepted("in.img", "a 3-D typed image file of doubles (code 303)")},
      {"truncated element block",
       [](const RunDirectory& d, auto&) {
         // The header asks for 2 x 2 x 2 = 8 bytes and 3 follow. The type is an accepted one, so
         // no explanation of formats is expected in the error stream.
         d.WriteRaw("in.img", {300, 2, 2, 2}, Bytes({0, 255, 0}));
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), unreadable(d, "in.img")};
       }},
      {"header within the voxel limit over an empty element block",
       [](const RunDirectory& d, auto&) {
         // Exactly 1000^3 voxels is at the limit and not past it, so the refusal is that of an
         // unreadable file and not the one for size.
         d.WriteRaw("in.img", {300, 1000, 1000, 1000}, "");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), unreadable(d, "in.img")};
       }},
      {"integer file with unreadable block",
       [](const RunDirectory& d, auto&) {
         // Four 32-bit integers need 16 bytes and 2 follow. The conversion line is expected before
         // the failure, so it announces the attempt and does not report a success.
         d.WriteRaw("in.img", {301, 4, 1, 1}, Bytes({0, 0}));
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"),
             "Conversion integer to unsigned char ('" + d.File("in.img") + "')",
             unreadable(d, "in.img")};
       }},
      {"zero dimension",
       [](const RunDirectory& d, auto&) {
         // 4 x 4 x 0 voxels need no bytes, so the empty block is complete and the file loads; the
         // zero dimension is refused one step later, under Tests.
         d.WriteRaw("in.img", {300, 4, 4, 0}, "");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests",
                                         "DIMENSION ERROR: ONE DIMENSION EQUAL TO ZERO"};
       }},
      {"integers outside 0..255",
       [](const RunDirectory& d, auto&) {
         F3DTModel<int> v(2, 1, 1);
         v[0] = 0;
         // 300 fits the file's 32-bit integers but not 8 bits. It must be refused and not wrapped,
         // as 300 modulo 256 would pass for an ordinary 44.
         v[1] = 300;
         d.WriteIntVolume("in.img", v);
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"),
             "Conversion integer to unsigned char ('" + d.File("in.img") + "')", "Tests",
             "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]"};
       },
       [](const RunDirectory&) {
         // With exactly two values the advice is for a binary image, and the larger one is offered
         // as the phase. Three values get the mask-mode advice instead, as in the 16-bit TIFF case
         // below.
         return std::string(
             "The values are not all from 0 to 255: two values, 0 and 300.\n"
             "A binary image: write the phase as 255 and the rest as 0 in 8 bits, for instance in "
             "NumPy np.where(v == 300, 255, 0).astype(np.uint8) if 300 is the phase.\n");
       }},
      {"five intensities",
       [](const RunDirectory& d, auto&) { d.WriteVolume("in.img", VolumeFromText({".1234"})); },
       [&](const RunDirectory& d) {
         // Five different characters give five intensities, the smallest number past the limit of
         // four.
         return std::vector<std::string>{opened(d, "in.img"), "Tests", tooMany};
       },
       [](const RunDirectory&) {
         return std::string(
             "ERROR: the image has 5 intensities; for a grayscale image, the key Threshold (a "
             "number, or otsu) makes the phase the voxels above it\n");
       }},
      {"withSke with a three-intensity input, IN2 never looked at",
       [](const RunDirectory& d, auto& keys) {
         // Three intensities would be within the limit of four, but withSke asks for a binary
         // input, so the first volume already ends the run.
         d.WriteVolume("in.img", VolumeFromText({".1#"}));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("absent2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests",
                                         "ERROR IMAGE: THE IMAGE IS NOT BINARY"};
       }},
      {"withSke, second volume missing",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("absent2.img");
       },
       [&](const RunDirectory& d) {
         // The first volume is binary and passes, which is what takes the run on to the second
         // one; its absence is found in the Pre-processing step.
         return std::vector<std::string>{
             opened(d, "in.img"), "Tests", "Pre-processing", opened(d, "absent2.img"),
             "ERROR FILE: FILE " + d.File("absent2.img") + " DOES NOT EXIST"};
       }},
      {"withSke, second volume of other dimensions",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         // Three rows against the two of the first volume: 3 x 3 x 1 and 3 x 2 x 1.
         d.WriteVolume("in2.img", VolumeFromText({".##", "###", "###"}));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests", "Pre-processing",
                                         opened(d, "in2.img"),
                                         "ERROR DIMENSIONS: IMAGE ('" + d.File("in2.img") +
                                             "') HAS NOT THE SAME DIMENSIONS AS I"};
       }},
      {"withSke, truncated second volume of the right size",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         // The header agrees with the first volume's 3 x 2 x 1, so the dimension check passes and
         // the refusal comes from reading: 2 of 6 bytes are there.
         d.WriteRaw("in2.img", {300, 3, 2, 1}, Bytes({0, 255}));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests", "Pre-processing",
                                         opened(d, "in2.img"), unreadable(d, "in2.img")};
       }},
      {"withSke, truncated 2-D second volume of the right size",
       [](const RunDirectory& d, auto& keys) {
         d.WriteImage2D("in.img", VolumeFromText({".##", "###"}));
         // The same shortage with the 2-D code, whose header is the code and two dimensions,
         // without a third.
         d.WriteRaw("in2.img", {200, 3, 2}, Bytes({0, 255}));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests", "Pre-processing",
                                         opened(d, "in2.img"), unreadable(d, "in2.img")};
       }},
      {"input is a FIFO",
       [](const RunDirectory& d, auto&) { ::mkfifo(d.File("in.img").c_str(), 0600); },
       [&](const RunDirectory& d) {
         // Opening a FIFO for reading waits for a writer, and none comes here. The expected line
         // therefore needs the kind of the file to be checked before it is opened; otherwise the
         // test would hang instead of failing.
         return std::vector<std::string>{
             opened(d, "in.img"), "ERROR FILE: FILE " + d.File("in.img") + " DOES NOT EXIST"};
       }},
      {"input is a directory",
       [](const RunDirectory& d, auto&) { std::filesystem::create_directory(d.File("in.img")); },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"), "ERROR FILE: FILE " + d.File("in.img") + " DOES NOT EXIST"};
       }},
      {"withSke, second volume is a FIFO",
       [](const RunDirectory& d, auto& keys) {
         // The first volume has to be a good binary one, or the run would end before it met the
         // FIFO.
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         ::mkfifo(d.File("in2.img").c_str(), 0600);
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"), "Tests", "Pre-processing", opened(d, "in2.img"),
             "ERROR FILE: FILE " + d.File("in2.img") + " DOES NOT EXIST"};
       }},
      {"withSke, integer second volume of other dimensions",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         F3DTModel<int> v(2, 2, 1);
         // The values alternate 0, 255, 0, 255, so they are binary and the dimensions, 2 x 2 x 1
         // against 3 x 2 x 1, are what is refused.
         for (int i = 0; i < 4; ++i)
           v[i] = 255 * (i % 2);
         d.WriteIntVolume("in2.img", v);
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"),
             "Tests",
             "Pre-processing",
             opened(d, "in2.img"),
             "Conversion integer to unsigned char ('" + d.File("in2.img") + "')",
             "ERROR DIMENSIONS: IMAGE ('" + d.File("in2.img") +
                 "') HAS NOT THE SAME DIMENSIONS AS I"};
       }},
      {"withSke, second volume with five intensities",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         // The size agrees with the first volume, but the six voxels hold six different
         // characters, past the limit of four. The volume is read in full and refused at a second
         // round of Tests.
         d.WriteVolume("in2.img", VolumeFromText({".12", "34#"}));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"),  "Tests", "Pre-processing",
                                         opened(d, "in2.img"), "Tests", tooMany};
       }},
      {"colour TIFF",
       [](const RunDirectory& d, auto&) {
         // Three samples per pixel with the RGB photometric tag, whose value in the TIFF library
         // is 2; both numbers come back in the console line below.
         test::TiffForm rgb;
         rgb.samplesPerPixel = 3;
         rgb.photometric = PHOTOMETRIC_RGB;
         test::WriteTiff(d.File("in.img"), {test::TiffPage{2, 1, {0, 255}}}, rgb);
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"),
             "ERROR IMAGE: ONLY GRAYSCALE TIFF PAGES ARE ACCEPTED; SAMPLES PER PIXEL 3, "
             "PHOTOMETRIC 2 (PAGE 1 OF '" +
                 d.File("in.img") + "')"};
       }},
      {"TIFF signature without a directory",
       [](const RunDirectory& d, auto&) {
         // Written on a little-endian machine, the first number gives the bytes 49 49 2A 00, the
         // signature of a little-endian TIFF. The -1 that follows becomes a directory offset of
         // FFFFFFFF, far past the end of the file.
         d.WriteRaw("in.img", {0x002A4949, -1}, "");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), unreadable(d, "in.img")};
       }},
      {"TIFF stack past 1000^3 voxels",
       [](const RunDirectory& d, auto&) {
         // Each page has 40000 x 12501 = 500,040,000 voxels and would be within the limit alone;
         // the two together make 1,000,080,000. The sum over the pages is what must be checked,
         // and no pixels are given.
         test::TiffForm sparse;
         sparse.rowsPerStrip = 1;
         sparse.pixels = false;
         test::WriteTiff(d.File("in.img"), std::vector<test::TiffPage>(2, {40000, 12501, {}}),
                         sparse);
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"),
                                         "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)"};
       }},
      {"16-bit TIFF with a value outside 0..255",
       [](const RunDirectory& d, auto&) {
         test::TiffForm u16;
         u16.bits = 16;
         // 256 is the first value that 16 bits hold and 8 bits do not, so the range check has to
         // see the values before they are narrowed.
         test::WriteTiff(d.File("in.img"), {test::TiffPage{3, 1, {0, 255, 256}}}, u16);
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"),
             "Conversion integer to unsigned char ('" + d.File("in.img") + "')", "Tests",
             "ERROR INTENSITIES: IMAGE VALUES ARE NOT INTEGERS IN [0, 255]"};
       },
       [](const RunDirectory&) {
         return std::string(
             "The values are not all from 0 to 255: three values, 0, 255 and 256.\n"
             "A mask-mode input needs 0 outside the mask, 255 for the mask outside the phase and "
             "values from 1 to 254 for the phase: map the values found to these, in 8 bits.\n");
       }},
      {"withSke, TIFF second volume of other dimensions",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         // Two pages of 3 x 2, thus 12 voxels, against a first volume of one such slice: the
         // number of slices alone differs.
         test::WriteTiff(d.File("in2.tif"), test::PagesOf(3, 2, 2, std::vector<std::int64_t>(12)),
                         test::TiffForm{});
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.tif");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests", "Pre-processing",
                                         opened(d, "in2.tif"),
                                         "ERROR DIMENSIONS: IMAGE ('" + d.File("in2.tif") +
                                             "') HAS NOT THE SAME DIMENSIONS AS I"};
       }},
      {"PNG image",
       [](const RunDirectory& d, auto&) {
         // The length 16 is passed because the text contains zero bytes, at which a plain literal
         // would be cut: 8 bytes of signature, 4 of chunk length and 4 of chunk name. The empty
         // header list puts them at the very start of the file.
         d.WriteRaw("in.img", {}, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), unreadable(d, "in.img")};
       },
       NotAccepted("in.img", "a PNG image")},
      {"bytes of no known format",
       [](const RunDirectory& d, auto&) { d.WriteRaw("in.img", {}, "hello, world"); },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), unreadable(d, "in.img")};
       },
       [](const RunDirectory& d) {
         // Not made with NotAccepted, because the sentence differs when the first bytes identify
         // nothing; the list of accepted formats still follows.
         return "'" + d.File("in.img") +
                "' is in no accepted format, and its first bytes match no format known here.\n" +
                kAccepted;
       }},
      {"withSke, HDF5 second volume",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         // Again an explicit length, 10, for the 8 signature bytes and two zeros after them. The
         // explanation names the second file, so both inputs get the same help.
         d.WriteRaw("in2.h5", {}, std::string("\x89HDF\r\n\x1a\n\0\0", 10));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.h5");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests", "Pre-processing",
                                         opened(d, "in2.h5"), unreadable(d, "in2.h5")};
       },
       NotAccepted("in2.h5", "an HDF5 file")},
      {"NumPy array past 1000^3 voxels, from its header",
       [](const RunDirectory& d, auto&) {
         const std::string dict =
             "{'descr': '|u1', 'fortran_order': False, 'shape': (1001, 1000, "
             "1000), }";
         // A version 1.0 header: six bytes of magic and two of version, then the length of the
         // dictionary as two bytes, low byte first.
         std::string head = std::string("\x93NUMPY\x01\x00", 8);
         // The length counts the newline that ends the dictionary. The high byte added next is
         // zero, so the dictionary and its newline must stay under 256 bytes.
         head += char(dict.size() + 1);
         head += '\0';
         // No array data follows the header, so the size can be known from the shape alone: 1001 x
         // 1000 x 1000 is a million voxels past the limit.
         d.WriteRaw("in.img", {}, head + dict + "\n");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"),
                                         "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)"};
       }},
      {"withSke, NumPy second volume of other dimensions",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
         const std::string dict = "{'descr': '<u2', 'fortran_order': True, 'shape': (3, 3), }";
         std::string head = std::string("\x93NUMPY\x01\x00", 8);
         head += char(dict.size() + 1);
         head += '\0';
         // A whole array: 3 x 3 elements of two bytes are 18 bytes. The shape is thus the reason
         // for the refusal, and no conversion line is expected before it.
         d.WriteRaw("in2.npy", {}, head + dict + "\n" + std::string(18, '\0'));
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.npy");
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{opened(d, "in.img"), "Tests", "Pre-processing",
                                         opened(d, "in2.npy"),
                                         "ERROR DIMENSIONS: IMAGE ('" + d.File("in2.npy") +
                                             "') HAS NOT THE SAME DIMENSIONS AS I"};
       }},
      {"unknown sampling method",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({"......", ".####.", "......"}));
         // The names of the methods are compared with their case, so this is not 'Stratified'. The
         // image itself is binary and passes, as the name is judged only at the starting points,
         // after both rounds of Tests.
         keys["Type"] = "stratified";
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"),
             "Tests",
             "Pre-processing",
             "Tests",
             "Starting points",
             "ERROR SAMPLING METHOD: TYPE 'stratified' IS NEITHER '1D' NOR 'Stratified'"};
       }},
      {"negative number of starting points",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in.img", VolumeFromText({"......", ".####.", "......"}));
         // The number is read without complaint and also written into the result file's header; it
         // is refused only when the points are to be placed.
         keys["nbStartPts"] = "-3";
       },
       [&](const RunDirectory& d) {
         return std::vector<std::string>{
             opened(d, "in.img"), "Tests",
             "Pre-processing",    "Tests",
             "Starting points",   "ERROR STARTING POINTS: NUMBER -3 IS NEGATIVE"};
       }},
  };
  ExpectRefusals(cases);
}

// Headers past 1000^3 voxels, over files of a few bytes or, sparse, of the full length: refused
// from the header, before the element block is allocated, with the console lines of a volume
// that was loaded and then found too big. A sparse full-length file would otherwise load.
TEST(DriverRun, HeadersPastTheVoxelLimitAreRefusedBeforeLoading) {
  const std::string tooBig = "DIMENSION ERROR: THE IMAGE IS TOO BIG (MAX=1000^3)";
  const auto converted = [](const RunDirectory& d, const std::string& f) {
    return "Conversion integer to unsigned char ('" + d.File(f) + "')";
  };
  // Makes a prepare function for a header over seven zero bytes. Header and length are copied into
  // the inner function, which runs long after this call has returned; a length of 0 leaves the
  // file at its few bytes.
  const auto forged = [](std::vector<std::int32_t> header, std::uintmax_t length = 0) {
    return [header, length](const RunDirectory& d, auto&) {
      d.WriteRaw("in.img", header, std::string(7, '\0'));
      // Growing a file this way fills it with zeros, which file systems with sparse files need not
      // store, so about a gigabyte of length costs little disk.
      if (length != 0) std::filesystem::resize_file(d.File("in.img"), length);
    };
  };
  const auto refusedAtTests = [&](bool integers) {
    // The flag is copied because it is a parameter that ends with the outer call, while tooBig and
    // converted are locals of the test and can be held by reference.
    return [&, integers](const RunDirectory& d) {
      std::vector<std::string> lines = {Opened(d, "in.img")};
      if (integers) lines.push_back(converted(d, "in.img"));
      lines.push_back("Tests");
      lines.push_back(tooBig);
      return lines;
    };
  };
  // The same lines up to the conversion, but the run ends there with the reading error and Tests
  // is not printed.
  const auto unreadable = [&](bool integers) {
    return [&, integers](const RunDirectory& d) {
      std::vector<std::string> lines = {Opened(d, "in.img")};
      if (integers) lines.push_back(converted(d, "in.img"));
      lines.push_back(Unreadable(d, "in.img"));
      return lines;
    };
  };
  const auto second = [](std::vector<std::int32_t> header, std::uintmax_t length = 0) {
    return [header, length](const RunDirectory& d, auto& keys) {
      // A good binary 3 x 2 slice, so that the run gets past the first volume and the forged
      // header is met in the second.
      d.WriteVolume("in.img", VolumeFromText({".##", "###"}));
      d.WriteRaw("in2.img", header, std::string(7, '\0'));
      if (length != 0) std::filesystem::resize_file(d.File("in2.img"), length);
      keys["withSke"] = "true";
      keys["IN2"] = d.File("in2.img");
    };
  };
  const auto secondRefused = [&](bool integers, bool readable) {
    return [&, integers, readable](const RunDirectory& d) {
      std::vector<std::string> lines = {Opened(d, "in.img"), "Tests", "Pre-processing",
                                        Opened(d, "in2.img")};
      if (integers) lines.push_back(converted(d, "in2.img"));
      // Two outcomes for a second volume that is too large: with readable set, its header is
      // compared and the dimensions are refused; without it, the reading error comes instead.
      lines.push_back(readable ? "ERROR DIMENSIONS: IMAGE ('" + d.File("in2.img") +
                                     "') HAS NOT THE SAME DIMENSIONS AS I"
                               : Unreadable(d, "in2.img"));
      return lines;
    };
  };
  // Four 32-bit header numbers are 16 bytes, and one byte for each of 1,001,000,000 voxels
  // follows, so the length is exactly what the header claims and the size is the sole reason left
  // to refuse.
  const std::uintmax_t fullLength = 16 + 1001ull * 1000 * 1000;
  // The sizes sit near the edges of integer arithmetic. 1290^3 is 2,146,689,000 and 46333^2 is
  // 2,146,746,889, both just under 2^31, so four bytes a voxel no longer fit 32 bits. 2^31-1 cubed
  // is past 64 bits. -1000 x -1000 x 1001 has a positive product past the limit, so the sign must
  // be tested for each dimension.
  const std::vector<Refusal> cases = {
      {"8-bit, 1001 x 1000 x 1000", forged({300, 1001, 1000, 1000}), refusedAtTests(false)},
      {"8-bit, 1290^3", forged({300, 1290, 1290, 1290}), refusedAtTests(false)},
      {"8-bit, 2^31-1 in every dimension", forged({300, 2147483647, 2147483647, 2147483647}),
       refusedAtTests(false)},
      {"8-bit, 1001 x 1000 x 1000, full length", forged({300, 1001, 1000, 1000}, fullLength),
       refusedAtTests(false)},
      {"32-bit, 1001 x 1000 x 1000", forged({301, 1001, 1000, 1000}), refusedAtTests(true)},
      {"32-bit, 1290^3", forged({301, 1290, 1290, 1290}), refusedAtTests(true)},
      {"2-D 8-bit, 1000000 x 1001", forged({200, 1000000, 1001}), refusedAtTests(false)},
      {"2-D 32-bit, 46333 x 46333", forged({201, 46333, 46333}), refusedAtTests(true)},
      // At the limit or with a negative dimension the header is no size to refuse: the file
      // cannot hold what it claims, so it is unreadable, and nothing is allocated for it.
      {"8-bit, 1000^3 over 7 bytes", forged({300, 1000, 1000, 1000}), unreadable(false)},
      {"32-bit, 1000^3 over 7 bytes", forged({301, 1000, 1000, 1000}), unreadable(true)},
      {"8-bit, -1000 x -1000 x 1001", forged({300, -1000, -1000, 1001}), unreadable(false)},
      {"real-valued, 1290^3", forged({303, 1290, 1290, 1290}), unreadable(false),
       NotAccepted("in.img", "a 3-D typed image file of doubles (code 303)")},
      // The second volume is compared with `I` by its header, so it is never loaded either.
      {"second volume, 8-bit, 1290^3", second({300, 1290, 1290, 1290}), secondRefused(false, true)},
      {"second volume, 8-bit, 1001 x 1000 x 1000, full length",
       second({300, 1001, 1000, 1000}, fullLength), secondRefused(false, true)},
      {"second volume, 32-bit, 1290^3", second({301, 1290, 1290, 1290}),
       secondRefused(true, false)},
  };
  ExpectRefusals(cases);
}

}  // namespace
}  // namespace tort::testing
