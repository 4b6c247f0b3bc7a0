// End-to-end runs about what the outputs may touch: outputs that name an input or each other,
// what stands at an output path, a result file that cannot be written, and the messages of a
// start that goes wrong.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/run_fixture.h"

namespace tort::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the program in a directory of its own for each case and judges it from outside, by exit
// code, console, error stream, result file and the files left behind. A typical case writes a
// volume, changes some of the keys that RunKeys fills in, writes the parameter file and then calls
// Run. Whatever must already stand at an output path has to be put there before that call. This
// small channel is the input wherever a case is about paths and not about the measured values.
const std::vector<std::string> kChannel = {".........", ".#######.", "........."};

// A file that is missing or cannot be opened reads as an empty string, just like an empty file, so
// tests that care about existence ask the file system separately.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts line breaks, so a last line without one is not counted; a message expected to be one line
// must also end its line.
std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

// The order of a directory iterator is unspecified, so the names are sorted to let tests compare
// them with a fixed list. Subdirectories are listed but not entered.
std::vector<std::string> Names(const RunDirectory& d) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One pair of paths that name one file: how to set the keys, and the two paths the message
// must name.
struct Clash {
  const char* name;
  // Called after in.img is written and before the parameter file is, so it can link to the volume
  // and still change keys. It returns the texts to look for in the message, just one where a
  // single text is enough.
  std::function<std::vector<std::string>(const RunDirectory&, std::map<std::string, std::string>&)>
      prepare;
};

TEST(OutputsRun, OutputNamingAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten) {
  const std::vector<Clash> cases = {
      {"OUT is IN",
       [](const RunDirectory&, auto& keys) {
         keys["OUT"] = keys["IN"];
         return std::vector<std::string>{keys["IN"]};
       }},
      {"Export is IN, spelled otherwise",
       [](const RunDirectory& d, auto& keys) {
         // The directory has to exist, because the system walks through sub before going back up;
         // without it the path would not reach in.img.
         fs::create_directory(d.File("sub"));
         keys["Export"] = d.File("sub/../in.img");
         return std::vector<std::string>{keys["Export"], keys["IN"]};
       }},
      {"OUTPREV is the parameter file",
       [](const RunDirectory& d, auto& keys) {
         // The parameter file is not there yet at this point; WriteParameters creates it after
         // prepare returns, before the program starts.
         keys["OUTPREV"] = d.File("tortuosityPAR.xml");
         return std::vector<std::string>{keys["OUTPREV"], "tortuosityPAR.xml"};
       }},
      {"OUT is a hard link to IN",
       [](const RunDirectory& d, auto& keys) {
         // The two names have nothing in common as text, even after normalizing, so only the
         // identity of the file itself can reveal this clash.
         fs::create_hard_link(d.File("in.img"), d.File("linked.img"));
         keys["OUT"] = d.File("linked.img");
         return std::vector<std::string>{keys["OUT"], keys["IN"]};
       }},
      {"OUT is IN2 with withSke",
       [](const RunDirectory& d, auto& keys) {
         d.WriteVolume("in2.img", VolumeFromText(kChannel));
         // Without this key the second volume would not be read, and OUT could name the same path
         // without a clash.
         keys["withSke"] = "true";
         keys["IN2"] = d.File("in2.img");
         keys["OUT"] = d.File("./in2.img");
         return std::vector<std::string>{keys["OUT"], keys["IN2"]};
       }},
      {"Export is OUT",
       [](const RunDirectory&, auto& keys) {
         keys["OUT"] = keys["Export"];
         return std::vector<std::string>{keys["Export"]};
       }},
      {"OUTPREV is Export, neither there yet",
       [](const RunDirectory& d, auto& keys) {
         // No file exists yet whose identity could be compared, so the clash has to be found from
         // the paths, with sub2/.. resolved.
         keys["OUTPREV"] = d.File("sub2/../result.txt");
         fs::create_directory(d.File("sub2"));
         return std::vector<std::string>{keys["OUTPREV"], keys["Export"]};
       }},
      {"OUTPREV is OUT",
       [](const RunDirectory&, auto& keys) {
         keys["OUTPREV"] = keys["OUT"];
         return std::vector<std::string>{keys["OUT"]};
       }},
      {"ExportCSV is IN",
       [](const RunDirectory&, auto& keys) {
         keys["ExportCSV"] = keys["IN"];
         return std::vector<std::string>{keys["IN"]};
       }},
      {"the radius table of ExportCSV is Export",
       [](const RunDirectory& d, auto& keys) {
         // The clash is with a name derived from the key: t.csv brings a second table,
         // t.radius.csv, which no key spells out.
         keys["ExportCSV"] = d.File("t.csv");
         keys["Export"] = d.File("t.radius.csv");
         return std::vector<std::string>{keys["Export"]};
       }},
  };
  for (const Clash& c : cases) {
    SCOPED_TRACE(c.name);
    RunDirectory d;
    d.WriteVolume("in.img", VolumeFromText(kChannel));
    auto keys = RunKeys(d, "in.img", "Stratified", 2);
    const std::vector<std::string> named = c.prepare(d, keys);
    d.WriteParameters(keys);
    // Both files are read after prepare and WriteParameters have finished, so the comparison below
    // covers only what the run itself does.
    const std::string input = ReadBytes(d.File("in.img"));
    const std::string parameters = ReadBytes(d.File("tortuosityPAR.xml"));
    const RunOutcome o = d.Run();
    EXPECT_EQ(o.exit_code, 5);
    EXPECT_THAT(o.console, ElementsAre());
    // Exactly one line: the refusal comes without further warnings, and its paths do not break it
    // up.
    EXPECT_EQ(LineCount(o.error_stream), 1u) << o.error_stream;
    for (const std::string& path : named)
      EXPECT_THAT(o.error_stream, HasSubstr(path));
    EXPECT_EQ(ReadBytes(d.File("in.img")), input);
    EXPECT_EQ(ReadBytes(d.File("tortuosityPAR.xml")), parameters);
    // The usual output names must be absent as well: a clash between two of the outputs also stops
    // the others from being created.
    EXPECT_FALSE(o.result_exists);
    EXPECT_FALSE(fs::exists(d.File("out.img")));
    EXPECT_FALSE(fs::exists(d.File("preview.img")));
  }
}

// IN2 is not read without withSke, so naming it as an output is no clash.
TEST(OutputsRun, SecondVolumeIsComparedOnlyWithSkeleton) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  auto keys = RunKeys(d, "in.img", "Stratified", 2);
  // The same path as the result image of this run. With withSke set, this would be the clash
  // tested above.
  keys["IN2"] = d.File("out.img");
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
}

// Only a regular file at the preview's path is replaced; the preview keeps its single warning,
// and a complete run leaves no temporary file behind.
TEST(OutputsRun, FifoAtThePreviewPathIsKeptAndWarnedAboutOnce) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  auto keys = RunKeys(d, "in.img", "Stratified", 2);
  // Nobody reads from this FIFO, so a plain blocking open for writing would wait forever instead
  // of failing.
  ASSERT_EQ(::mkfifo(d.File("preview.img").c_str(), 0600), 0);
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
  // The count covers the whole error stream, so a second warning of another kind would fail the
  // test too.
  EXPECT_EQ(Occurrences(o.error_stream, "WARNING"), 1u) << o.error_stream;
  EXPECT_THAT(o.error_stream,
              HasSubstr("WARNING: cannot write the preview image '" + d.File("preview.img") + "'"));
  struct stat s {};
  ASSERT_EQ(::stat(d.File("preview.img").c_str(), &s), 0);
  EXPECT_TRUE(S_ISFIFO(s.st_mode));
  // The full listing is compared, so a leftover temporary file fails the test whatever its name
  // is.
  EXPECT_THAT(Names(d), ElementsAre("in.img", "out.img", "preview.img", "result.txt", "stderr.txt",
                                    "stdout.txt", "tortuosity", "tortuosityPAR.xml"));
}

// An output that is not asked for gets no warning.
TEST(OutputsRun, NoPreviewAskedForIsNoWarning) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  auto keys = RunKeys(d, "in.img", "Stratified", 2);
  keys["OUTPREV"] = "";
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_EQ(o.error_stream.find("WARNING"), std::string::npos) << o.error_stream;
}

TEST(OutputsRun, CompleteRunReplacesRegularFilesAndLeavesNoTemporaryFile) {
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  // Known old content at all three paths lets the checks below tell a replaced file from one that
  // was left alone.
  for (const char* name : {"out.img", "preview.img", "result.txt"})
    std::ofstream(d.File(name)) << "old";
  d.WriteParameters(RunKeys(d, "in.img", "Stratified", 2));
  const RunOutcome o = d.Run();
  ASSERT_EQ(o.exit_code, 0) << o.error_stream;
  EXPECT_THAT(o.result.front(), StartsWith("File name: "));
  EXPECT_NE(ReadBytes(d.File("out.img")), "old");
  EXPECT_NE(ReadBytes(d.File("preview.img")), "old");
  EXPECT_THAT(Names(d), ElementsAre("in.img", "out.img", "preview.img", "result.txt", "stderr.txt",
                                    "stdout.txt", "tortuosity", "tortuosityPAR.xml"));
}

TEST(OutputsRun, ResultFileOnAFullDeviceIsExitCodeTwo) {
  // The device belongs to the platform and is not present everywhere; where it is missing, there
  // is nothing to test.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  RunDirectory d;
  d.WriteVolume("in.img", VolumeFromText(kChannel));
  auto keys = RunKeys(d, "in.img", "Stratified", 2);
  // Opening this device succeeds and only writing to it fails, with no space left. The message
  // expected below gives the type of the file as the reason, so the refusal does not wait for a
  // failed write.
  keys["Export"] = "/dev/full";
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_EQ(o.error_stream,
            "ERROR: cannot create the result file '/dev/full': it is a character device\n");
  // Refused before the header: nothing was measured.
  EXPECT_THAT(o.console, ElementsAre());
  EXPECT_FALSE(fs::exists(d.File("out.img")));
}

// A file size limit makes the writes fail after the header: the run ends at the next flush after
// a radius instead of measuring on and reporting success.
TEST(OutputsRun, ResultFileThatStopsTakingBytesEndsTheRunWithExitCodeTwo) {
  RunDirectory d;
  // 24 rows of 24 characters, each with 22 filled ones between two blanks, written as a 2D image.
  // The file is created by the test itself, before the size limit is set for the run.
  std::vector<std::string> rows(24, "." + std::string(22, '#') + ".");
  d.WriteImage2D("in.img", VolumeFromText(rows));
  auto keys = RunKeys(d, "in.img", "1D", 400);
  keys["OUTPREV"] = "";
  d.WriteParameters(keys);
  // One block of 1024 bytes; the signal is ignored so that the write fails with EFBIG.
  const RunOutcome o = d.Run("", "trap '' XFSZ; ulimit -f 1;");
  EXPECT_EQ(o.exit_code, 2);
  EXPECT_THAT(o.error_stream,
              HasSubstr("ERROR: cannot write the result file '" + d.File("result.txt") + "'"));
  // The result image has not been written, since the run ended before it got that far.
  EXPECT_FALSE(fs::exists(d.File("out.img")));
}

TEST(OutputsRun, HelpAndVersionTouchNoFile) {
  struct Case {
    std::string arguments;
    std::string first;
  };
  // Help and version win over whatever else is on the line: surplus arguments and an unknown
  // option still give exit code 0 and an empty error stream.
  const std::vector<Case> cases = {
      {"--help", "Usage: tortuosity [--check] [--strict] [PARAMETER_FILE]"},
      {"-h", "Usage: tortuosity [--check] [--strict] [PARAMETER_FILE]"},
      {"x --help y", "Usage: tortuosity [--check] [--strict] [PARAMETER_FILE]"},
      {"--bogus -h", "Usage: tortuosity [--check] [--strict] [PARAMETER_FILE]"},
      {"--version", "tortuosity "},
      {"-V --check", "tortuosity "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    for (const bool withParameters : {false, true}) {
      RunDirectory d;
      // The parameter file names a volume that does not exist, so a run that went on to load it
      // would not end with exit code 0.
      if (withParameters) d.WriteParameters(RunKeys(d, "absent.img", "1D", 2));
      const std::vector<std::string> before = Names(d);
      const RunOutcome o = d.Run(c.arguments);
      EXPECT_EQ(o.exit_code, 0);
      ASSERT_FALSE(o.console.empty());
      EXPECT_THAT(o.console.front(), StartsWith(c.first));
      EXPECT_EQ(o.error_stream, "");
      std::vector<std::string> after = Names(d);
      // The files that capture the two streams come from the run itself, so names beginning with
      // "std" are dropped. rfind with position 0 tests only the beginning of the name, and
      // remove_if keeps the sorted order.
      after.erase(std::remove_if(after.begin(), after.end(),
                                 [](const std::string& n) { return n.rfind("std", 0) == 0; }),
                  after.end());
      EXPECT_EQ(after, before);
    }
  }
}

// The messages of a start that goes wrong reach the error stream; console and exit code are
// those of the same run without them.
TEST(OutputsRun, StartWarningsGoToTheErrorStreamOnly) {
  RunDirectory d;
  // The missing volume ends the run at loading, after the first lines of the result file are
  // written, so the value put in place of 30.5 can be read there.
  auto keys = RunKeys(d, "absent.img", "1D", 5);
  keys["nbStartPts"] = "30.5";
  keys["Seed"] = "-2";
  d.WriteParameters(keys);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_THAT(o.console.front(), "Image loading");
  // The whole stream is compared, which fixes the order of the warnings and rules out any further
  // message.
  EXPECT_EQ(o.error_stream,
            "WARNING: parameter 'nbStartPts' has the value '30.5', which is not an integer; 0 is "
            "used\n"
            "WARNING: parameter 'Seed' has the value '-2', which is not an integer from 0 to "
            "4294967295; the generator is seeded from the clock\n");
  EXPECT_EQ(o.result.at(2), "Target number of starting points = 0 ");
}

TEST(OutputsRun, MalformedParameterFileWarnsWithLineAndColumn) {
  RunDirectory d;
  // Neither Export nor Parameters is closed, so the text ends inside both elements. The Export
  // value given here does not count, since every key then takes its default.
  d.WriteParameterText("<Parameters>\n<Export Value=\"" + d.File("result.txt") + "\">\n");
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 2);
  // The text is matched only up to the line number, so the exact position reported by the parser
  // is left open.
  EXPECT_THAT(o.error_stream, StartsWith("WARNING: the parameter file './tortuosityPAR.xml' is "
                                         "not well-formed XML (line "));
  EXPECT_THAT(o.error_stream, HasSubstr("every key takes its default"));
}

// A path with a line break in it is shown escaped: each message stays one line.
TEST(OutputsRun, PathsWithControlCharactersStayOnOneLine) {
  RunDirectory d;
  d.WriteParameters(RunKeys(d, "absent.img", "1D", 5));
  std::string xml = ReadBytes(d.File("tortuosityPAR.xml"));
  const std::string from = "absent.img\"";
  // Character references are needed because an XML parser turns a raw line break or tab in an
  // attribute into a blank. If the text to replace were not found, replace would throw and the
  // test would fail instead of running on an unchanged file.
  xml.replace(xml.find(from), from.size(), "ab&#10;sent&#9;file.img\"");
  d.WriteParameterText(xml);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 1);
  // Exactly three console lines are allowed; a break printed as it is would split a line and give
  // more.
  EXPECT_THAT(o.console,
              ElementsAre("Image loading", "Trying to open file " + d.File("ab\\nsent\\tfile.img"),
                          ::testing::HasSubstr("ab\\nsent\\tfile.img")));
}

TEST(OutputsRun, FileNameIsWrittenAsOneLineOfValidUtf8) {
  RunDirectory d;
  auto keys = RunKeys(d, "absent.img", "1D", 5);
  d.WriteParameters(keys);
  // Character references give line breaks; a raw byte that is no UTF-8.
  std::string xml = ReadBytes(d.File("tortuosityPAR.xml"));
  const std::string from = "Value=\"fixture\"";
  // The carriage return and line feed after "two" become one blank together, the single line feed
  // after "lines" becomes another, and the byte FF, which cannot occur in UTF-8, becomes the
  // replacement character U+FFFD, written EF BF BD.
  xml.replace(xml.find(from), from.size(), "Value=\"two&#13;&#10;lines&#10;and \xFF\"");
  d.WriteParameterText(xml);
  const RunOutcome o = d.Run();
  EXPECT_EQ(o.exit_code, 1);
  // Stops the test here if the count is wrong, because the next check indexes into the lines. A
  // name with its breaks left in would give more than three.
  ASSERT_EQ(o.result.size(), 3u);
  EXPECT_EQ(o.result[0], "File name: two lines and \xEF\xBF\xBD");
  EXPECT_TRUE(o.result_lines_end_in_crlf);
}

}  // namespace
}  // namespace tort::testing
