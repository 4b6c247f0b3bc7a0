// The parameter file: where it is looked for, which element gives a key, how values convert, and
// that a broken or hostile file reads as defaults without touching anything outside it.
#include "config/parameter_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <variant>
#include <vector>

namespace tort {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory, so fixture files of parallel runs never meet.
class ParameterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tortuosity_config_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  // Writes `xml` to a file and loads it the way the driver does; the file must be well-formed.
  void Load(const std::string& xml) {
    ASSERT_EQ(LoadParameterDocument(Write("paramPAR.xml", xml), doc_), std::nullopt) << xml;
  }

  fs::path dir_;
  pugi::xml_document doc_;
};

void ExpectDefaults(const Parameters& p) {
  EXPECT_EQ(p.IN, "");
  EXPECT_EQ(p.FileName, "");
  EXPECT_EQ(p.IN2, "");
  EXPECT_EQ(p.Plan3D, 0);
  EXPECT_EQ(p.Axe3D, 0);
  EXPECT_EQ(p.Type, "");
  EXPECT_EQ(p.nbStartPts, 0);
  EXPECT_FALSE(p.withSke);
  EXPECT_EQ(p.OUTPREV, "");
  EXPECT_EQ(p.Export, "");
  EXPECT_EQ(p.OUT, "");
  EXPECT_EQ(p.ExportCSV, "");
  EXPECT_EQ(p.Seed, std::nullopt);
  EXPECT_EQ(p.Threads, 0);
  EXPECT_EQ(p.MemoryLimit, 0);
  EXPECT_EQ(p.Iterations, 10);
}

// --- Location ---------------------------------------------------------------------------------

TEST(ParameterFilePath, DirectoryAndBaseNameOfTheProgramPath) {
  struct Case {
    const char* argv0;
    const char* expected;
  };
  const Case cases[] = {
      {"./bin/tortuosity", "./bin/tortuosityPAR.xml"},
      {"/x/Measure.exe", "/x/MeasurePAR.xml"},
      // Only the last dot of the file name ends the base name.
      {"/opt/tools/tortuosity.v2.exe", "/opt/tools/tortuosity.v2PAR.xml"},
      // A dot in a directory name is not an extension.
      {"build/release.d/tortuosity", "build/release.d/tortuosityPAR.xml"},
      {"../tortuosity", "../tortuosityPAR.xml"},
      // A program in the root directory: the directory part is empty.
      {"/tortuosity", "/tortuosityPAR.xml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterFilePath(c.argv0), c.expected) << c.argv0;
  }
}

// Restores the working directory on leaving the scope.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST_F(ParameterFileTest, WithoutDirectoryTheExecutableDirectoryIsUsedNotTheWorkingDirectory) {
  struct Case {
    const char* argv0;
    const char* fileName;
  };
  const Case cases[] = {{"tortuosity", "tortuosityPAR.xml"},
                        {"Measure.exe", "MeasurePAR.xml"},
                        {"a.b.c", "a.bPAR.xml"}};
  const WorkingDirectory inside(dir_);
  for (const Case& c : cases) {
    const fs::path path = ParameterFilePath(c.argv0);
    SCOPED_TRACE(path.string());
    EXPECT_EQ(path.filename(), c.fileName);
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(fs::equivalent(path.parent_path(), TORTUOSITY_TEST_BINARY_DIR));
    EXPECT_FALSE(fs::equivalent(path.parent_path(), dir_));
  }
}

// --- Conversions ------------------------------------------------------------------------------

TEST_F(ParameterFileTest, IntegerConversionIsStrictDecimalOfTheWholeText) {
  struct Case {
    const char* value;  // as written in the attribute, XML escapes included
    int expected;
  };
  const Case cases[] = {
      {"25", 25},
      {" 25 ", 25},
      {"   25", 25},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"-0", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // Tab, line feed and carriage return, kept as such through character references.
      {"&#9;25&#10;&#13;", 25},
      // Out of the 32-bit range, including values that would wrap a 32- or 64-bit accumulator.
      {"2147483648", 0},
      {"-2147483649", 0},
      {"4294967297", 0},
      {"18446744073709551617", 0},
      {"000000000000000000042", 42},
      // Not a whole decimal integer.
      {"", 0},
      {"   ", 0},
      {"2.5", 0},
      {"25.", 0},
      {"1e3", 0},
      {"12a", 0},
      {"a12", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"1,000", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"--1", 0},
      {"++1", 0},
      {"+ 1", 0},
      {"25-", 0},
      // Non-breaking space and non-ASCII digits are neither blanks nor digits.
      {"&#160;25", 0},
      {"\xD9\xA3", 0},
      {"\xEF\xBC\x91\xEF\xBC\x92", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_NO_FATAL_FAILURE(
        Load(std::string("<P><nbStartPts Value=\"") + c.value + "\"/><withSke Value=\"x\"/></P>"));
    EXPECT_EQ(GetIntFromTagAttribute(doc_, "nbStartPts", "Value"), c.expected);
    EXPECT_EQ(ReadParameters(doc_).nbStartPts, c.expected);
  }
}

TEST_F(ParameterFileTest, BooleanIsTrueOnlyForExactlyTrue) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {{"true", true},   {"True", false},  {"TRUE", false}, {"1", false},
                        {" true", false}, {"true ", false}, {"", false},     {"yes", false},
                        {"tru", false},   {"truee", false}, {"false", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P><withSke Value=\"") + c.value + "\"/></P>"));
    EXPECT_EQ(GetBoolFromTagAttribute(doc_, "withSke", "Value"), c.expected);
    EXPECT_EQ(ReadParameters(doc_).withSke, c.expected);
  }
}

TEST_F(ParameterFileTest, SeedIsAnUnsigned32BitDecimalOrAbsent) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"0", 0u},
      {"4294967295", 4294967295u},
      {" 42 ", 42u},
      {"+42", 42u},
      {"&#9;42&#10;", 42u},
      {"4294967296", std::nullopt},
      // 2^64 + 1 would come out as 1 through a wrapping 64-bit accumulator.
      {"18446744073709551617", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {"4.2", std::nullopt},
      {"0x2A", std::nullopt},
      {"4 2", std::nullopt},
      {"42u", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P><Seed Value=\"") + c.value + "\"/></P>"));
    EXPECT_EQ(ReadParameters(doc_).Seed, c.expected);
  }
  ASSERT_NO_FATAL_FAILURE(Load("<P><IN Value=\"a.vol\"/></P>"));
  EXPECT_EQ(ReadParameters(doc_).Seed, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(Load("<P><Seed value=\"42\"/></P>"));
  EXPECT_EQ(ReadParameters(doc_).Seed, std::nullopt);
}

TEST_F(ParameterFileTest, ThreadsAndMemoryLimitAreStrictIntegersWithZeroForTheDefault) {
  struct Case {
    const char* elements;  // inside the root element
    int threads;
    std::int64_t memoryLimit;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"<Threads Value=\"8\"/><MemoryLimit Value=\"4096\"/>", 8, 4096},
      {"<Threads Value=\" 1 \"/><MemoryLimit Value=\"+512\"/>", 1, 512},
      // Negative values are kept as written; they too mean the default to the caller.
      {"<Threads Value=\"-3\"/><MemoryLimit Value=\"-1\"/>", -3, -1},
      // Each key reads only its own element.
      {"<Threads Value=\"4\"/>", 4, 0},
      {"<MemoryLimit Value=\"64\"/>", 0, 64},
      // The largest budget, about 2 PiB, survives whole; beyond it reads as 0, never wrapped.
      {"<MemoryLimit Value=\"2147483647\"/>", 0, 2147483647},
      {"<MemoryLimit Value=\"2147483648\"/>", 0, 0},
      {"<MemoryLimit Value=\"4294967297\"/>", 0, 0},
      {"<Threads Value=\"4294967297\"/>", 0, 0},
      // Not a whole decimal integer: units, fractions and hexadecimal are refused.
      {"<Threads Value=\"2.5\"/><MemoryLimit Value=\"16G\"/>", 0, 0},
      {"<Threads Value=\"0x4\"/><MemoryLimit Value=\"1e3\"/>", 0, 0},
      {"<Threads Value=\"\"/><MemoryLimit/>", 0, 0},
      // Tag names are case-sensitive.
      {"<threads Value=\"4\"/><Memorylimit Value=\"64\"/>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P>") + c.elements + "</P>"));
    const Parameters p = ReadParameters(doc_);
    EXPECT_EQ(p.Threads, c.threads);
    EXPECT_EQ(p.MemoryLimit, c.memoryLimit);
  }
}

TEST_F(ParameterFileTest, IterationsIsZeroOrAPositiveBudgetWithTenForTheRest) {
  struct Case {
    const char* elements;  // inside the root element
    int iterations;
    bool warns;
    const char* other = "";  // another warning expected instead
  };
  const Case cases[] = {
      {"", 10, false},
      {"<Iterations Value=\"0\"/>", 0, false},
      {"<Iterations Value=\"1\"/>", 1, false},
      {"<Iterations Value=\" 25 \"/>", 25, false},
      {"<Iterations Value=\"2147483647\"/>", 2147483647, false},
      {"<Iterations Value=\"-1\"/>", 10, true},
      {"<Iterations Value=\"-2147483648\"/>", 10, true},
      {"<Iterations Value=\"2147483648\"/>", 10, true},
      {"<Iterations Value=\"3.5\"/>", 10, true},
      {"<Iterations Value=\"\"/>", 10, true},
      {"<Iterations/>", 10, true},
      // The first element in document order; tag names are case-sensitive, and a name that is
      // the key's but for case is only warned about.
      {"<Iterations Value=\"4\"/><Iterations Value=\"7\"/>", 4, false},
      {"<iterations Value=\"4\"/>", 10, false,
       "WARNING: element 'iterations' is not read: the key is 'Iterations' (names are "
       "case-sensitive)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P>") + c.elements + "</P>"));
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.Iterations, c.iterations);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u);
      const std::string text = GetAttribute(GetTag(doc_, "Iterations").front(), "Value");
      EXPECT_EQ(warnings[0], "WARNING: parameter 'Iterations' has the value '" + text +
                                 "', which is not 0 or a positive integer; 10 is used");
    } else if (*c.other != '\0') {
      EXPECT_EQ(warnings, std::vector<std::string>{c.other});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(ParameterFileTest, MaxRadiusIsAWholeNumberAndAbsentForTheRest) {
  struct Case {
    const char* elements;  // inside the root element
    std::optional<int> maxRadius;
    bool warns;
  };
  const Case cases[] = {
      {"", std::nullopt, false},
      {"<MaxRadius Value=\"0\"/>", 0, false},
      {"<MaxRadius Value=\" 3 \"/>", 3, false},
      {"<MaxRadius Value=\"2147483647\"/>", 2147483647, false},
      {"<MaxRadius Value=\"-1\"/>", std::nullopt, true},
      {"<MaxRadius Value=\"2147483648\"/>", std::nullopt, true},
      {"<MaxRadius Value=\"1.5\"/>", std::nullopt, true},
      {"<MaxRadius Value=\"\"/>", std::nullopt, true},
      {"<MaxRadius Value=\"4\"/><MaxRadius Value=\"7\"/>", 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P>") + c.elements + "</P>"));
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.MaxRadius, c.maxRadius);
    if (c.warns) {
      const std::string text = GetAttribute(GetTag(doc_, "MaxRadius").front(), "Value");
      EXPECT_EQ(warnings, std::vector<std::string>{
                              "WARNING: parameter 'MaxRadius' has the value '" + text +
                              "', which is not 0 or a positive integer; every radius is measured"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
  // A key of the command line too: --set takes it without a word, and its case is checked.
  for (const auto& [key, value, expected] :
       {std::tuple<std::string, std::optional<int>, std::vector<std::string>>{"MaxRadius", 2, {}},
        {"maxradius",
         std::nullopt,
         {"WARNING: element 'maxradius' is not read: the key is 'MaxRadius' (names are "
          "case-sensitive)"}}}) {
    SCOPED_TRACE(key);
    doc_.reset();
    std::vector<std::string> warnings;
    ApplySettings(doc_, {{key, "2"}}, &warnings);
    EXPECT_EQ(ReadParameters(doc_, &warnings).MaxRadius, value);
    EXPECT_EQ(warnings, expected);
  }
}

TEST_F(ParameterFileTest, DirectionsIsASetOfAxesAndEmptyForAnythingElse) {
  struct Case {
    const char* elements;  // inside the root element
    const char* directions;
    bool warns;
  };
  const Case cases[] = {
      {"", "", false},
      {"<Directions Value=\"\"/>", "", false},
      {"<Directions Value=\"x\"/>", "x", false},
      {"<Directions Value=\"zyx\"/>", "zyx", false},
      {"<Directions Value=\"xyz\"/><Directions Value=\"y\"/>", "xyz", false},
      {"<Directions Value=\"X\"/>", "", true},
      {"<Directions Value=\"x,y\"/>", "", true},
      {"<Directions Value=\" x\"/>", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P>") + c.elements + "</P>"));
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.Directions, c.directions);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u);
      const std::string text = GetAttribute(GetTag(doc_, "Directions").front(), "Value");
      EXPECT_EQ(warnings[0], "WARNING: parameter 'Directions' has the value '" + text +
                                 "', which is not made of the axes x, y, z; no axis is measured");
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(ParameterFileTest, ThresholdIsANumberOrOtsuAndEmptyForAnythingElse) {
  struct Case {
    const char* value;
    const char* threshold;
    bool warns;
  };
  const Case cases[] = {
      {"100", "100", false},   {"-3.5", "-3.5", false}, {" 12 ", " 12 ", false},
      {"otsu", "otsu", false}, {"1e2", "1e2", false},   {"Otsu", "", true},
      {"half", "", true},      {"", "", true},          {"12 apples", "", true},
      {"nan", "", true},       {"inf", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P><Threshold Value=\"") + c.value + "\"/></P>"));
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.Threshold, c.threshold);
    if (c.warns) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], std::string("WARNING: parameter 'Threshold' has the value '") +
                                 c.value +
                                 "', which is not a number or 'otsu'; no threshold is "
                                 "applied");
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

// The metric's two names, or empty (the default) for an absent or empty key; any other text
// (letter case, a shorter cube, blanks) is empty with a warning, as for the other keys.
TEST_F(ParameterFileTest, MetricIsOneOfTwoNamesAndEmptyForAnythingElse) {
  struct Case {
    const char* elements;  // inside the root element
    const char* metric;
    const char* warning;  // "" when none
  };
  const Case cases[] = {
      {"", "", ""},
      {"<Metric Value=\"\"/>", "", ""},
      {"<Metric Value=\"3x3x3\"/>", "3x3x3", ""},
      {"<Metric Value=\"5x5x5\"/><Metric Value=\"3x3x3\"/>", "5x5x5", ""},
      {"<Metric Value=\"7x7x7\"/>", "",
       "WARNING: parameter 'Metric' has the value '7x7x7', which is not 3x3x3 or 5x5x5; 3x3x3 is "
       "used"},
      {"<Metric Value=\"5X5\"/>", "",
       "WARNING: parameter 'Metric' has the value '5X5', which is not 3x3x3 or 5x5x5; 3x3x3 is "
       "used"},
      {"<Metric Value=\"  \"/>", "",
       "WARNING: parameter 'Metric' has the value '  ', which is not 3x3x3 or 5x5x5; 3x3x3 is "
       "used"},
      {"<metric Value=\"5x5x5\"/>", "",
       "WARNING: element 'metric' is not read: the key is 'Metric' (names are case-sensitive)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P>") + c.elements + "</P>"));
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.Metric, c.metric);
    if (*c.warning != '\0') {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(ParameterFileTest, VoxelSizeAndUnitAreReadAsWrittenAndUnitAloneIsWarnedOf) {
  struct Case {
    const char* elements;
    std::optional<std::string> voxelSize, unit;
    const char* warning;  // "" when none
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, ""},
      {"<VoxelSize Value=\"0.5 0.5 2\"/><Unit Value=\"µm\"/>", "0.5 0.5 2", "µm", ""},
      // Checked where the run refuses it, not here.
      {"<VoxelSize Value=\"0 1\"/>", "0 1", std::nullopt, ""},
      {"<VoxelSize Value=\"\"/>", "", std::nullopt, ""},
      {"<VoxelSize value=\"1 1 2\"/>", std::nullopt, std::nullopt,
       "WARNING: parameter 'VoxelSize' has no attribute 'Value' but value=\"1 1 2\" (attribute "
       "names are case-sensitive); the key takes its default"},
      {"<Unit Value=\"mm\"/>", std::nullopt, "mm",
       "WARNING: parameter 'Unit' has the value 'mm', which is not read without VoxelSize; the key "
       "is not used"},
      {"<voxelsize Value=\"1 1 1\"/>", std::nullopt, std::nullopt,
       "WARNING: element 'voxelsize' is not read: the key is 'VoxelSize' (names are "
       "case-sensitive)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ASSERT_NO_FATAL_FAILURE(Load(std::string("<P>") + c.elements + "</P>"));
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.VoxelSize, c.voxelSize);
    EXPECT_EQ(p.Unit, c.unit);
    if (*c.warning != '\0') {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
}

TEST(VoxelSizeNamed, TakesThreePositiveFiniteNumbersAndRefusesAnythingElseInOneLine) {
  struct Case {
    const char* text;
    std::optional<VoxelSize> size;  // none: refused
  };
  const Case cases[] = {
      {"1 1 1", VoxelSize{1, 1, 1}},
      {"0.5 0.25 2", VoxelSize{0.5, 0.25, 2}},
      {"  2.5\t2.5\n5e-1 ", VoxelSize{2.5, 2.5, 0.5}},
      {"+1 1e3 1E-3", VoxelSize{1, 1000, 0.001}},
      {"0 1 1", std::nullopt},
      {"1 -1 1", std::nullopt},
      {"1 1 -0", std::nullopt},
      {"nan 1 1", std::nullopt},
      {"1 inf 1", std::nullopt},
      {"1 1 1e400", std::nullopt},
      {"1 1", std::nullopt},
      {"1 1 1 1", std::nullopt},
      {"", std::nullopt},
      {"a b c", std::nullopt},
      {"1,1,1", std::nullopt},
      {"1 1 1µm", std::nullopt},
      {"0x1 1 1", std::nullopt},
      {"1 1 1\n2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const OrRefusal<VoxelSize> got = VoxelSizeNamed(c.text);
    if (c.size) {
      ASSERT_TRUE(std::holds_alternative<VoxelSize>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<VoxelSize>(got), *c.size);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    const std::string& line = std::get<std::string>(got);
    EXPECT_THAT(line, ::testing::StartsWith("ERROR: parameter 'VoxelSize' has the value '"));
    EXPECT_THAT(line, ::testing::EndsWith(
                          "', which is not three positive finite numbers (the edges x y z)"));
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

// Keys of the command line set in the document as the file would hold them, then read with the
// file's rules and warnings.
TEST_F(ParameterFileTest, SettingsOverrideOrAddKeysWithTheFilesWarnings) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    const char* xml;  // "" for no file: an empty document
    Settings settings;
    std::string IN, Export;
    int nbStartPts;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"override",
       "<P><IN Value=\"a.img\"/><nbStartPts Value=\"8\"/></P>",
       {{"IN", "b.img"}},
       "b.img",
       "",
       8,
       {}},
      {"new key in a file",
       "<P><IN Value=\"a.img\"/></P>",
       {{"Export", "r.txt"}},
       "a.img",
       "r.txt",
       0,
       {}},
      {"no file", "", {{"IN", "c.img"}, {"nbStartPts", "27"}}, "c.img", "", 27, {}},
      {"the last of a key wins", "", {{"IN", "c.img"}, {"IN", "d.img"}}, "d.img", "", 0, {}},
      {"an element without Value takes it",
       "<P><deep><IN>a.img</IN></deep></P>",
       {{"IN", "e.img"}},
       "e.img",
       "",
       0,
       {}},
      {"empty value", "<P><IN Value=\"a.img\"/></P>", {{"IN", ""}}, "", "", 0, {}},
      {"a value with '='", "", {{"Export", "a=b.txt"}}, "", "a=b.txt", 0, {}},
      {"an integer that does not convert",
       "",
       {{"nbStartPts", "many"}},
       "",
       "",
       0,
       {"WARNING: parameter 'nbStartPts' has the value 'many', which is not an integer; 0 is "
        "used"}},
      {"a key but for letter case",
       "",
       {{"in", "f.img"}},
       "",
       "",
       0,
       {"WARNING: element 'in' is not read: the key is 'IN' (names are case-sensitive)"}},
      {"no key at all",
       "",
       {{"Input", "f.img"}},
       "",
       "",
       0,
       {"WARNING: --set Input=...: 'Input' is no parameter key; it is not read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.xml != '\0') {
      ASSERT_NO_FATAL_FAILURE(Load(c.xml));
    } else {
      doc_.reset();
    }
    std::vector<std::string> warnings;
    ApplySettings(doc_, c.settings, &warnings);
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(p.IN, c.IN);
    EXPECT_EQ(p.Export, c.Export);
    EXPECT_EQ(p.nbStartPts, c.nbStartPts);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// --- Key lookup -------------------------------------------------------------------------------

// A path whose value holds a NUL or a reference the parser turns into a NUL or into bytes past
// U+10FFFF is taken as absent with a warning; references to characters, and every other key,
// are kept as decoded.
TEST_F(ParameterFileTest, PathWithAReferenceThatIsNoCharacterIsTakenAsAbsent) {
  struct Case {
    const char* value;
    const char* decoded;  // nullptr: refused
  };
  const Case cases[] = {
      {"r&#0;.txt", nullptr},          {"r&#000;.txt", nullptr},
      {"r&#x0;.txt", nullptr},         {"r&#x110000;.txt", nullptr},
      {"r&#1114112;.txt", nullptr},    {"r&#x100000000;.txt", nullptr},
      {"r&#4294967296;.txt", nullptr}, {"r&#x10FFFF;.txt", "r\xF4\x8F\xBF\xBF.txt"},
      {"r&#65;&#x42;.txt", "rAB.txt"}, {"r&#x;&#;.txt", "r&#x;&#;.txt"},
      {"r&amp;#0;.txt", "r&#0;.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string xml = std::string("<P><Export Value=\"") + c.value + "\"/><OUT Value=\"" +
                            c.value + "\"/><FileName Value=\"" + c.value + "\"/></P>";
    std::string text;
    ASSERT_EQ(LoadParameterDocument(Write("paramPAR.xml", xml), doc_, &text), std::nullopt);
    EXPECT_EQ(text, xml);
    std::vector<std::string> warnings;
    Parameters p = ReadParameters(doc_, &warnings);
    const std::string fileName = p.FileName;
    RefuseUnusablePaths(text, p, &warnings);
    // FileName is no path: it keeps what the parser made of it.
    EXPECT_EQ(p.FileName, fileName);
    if (c.decoded != nullptr) {
      EXPECT_EQ(p.Export, c.decoded);
      EXPECT_EQ(p.OUT, c.decoded);
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    EXPECT_EQ(p.Export, "");
    EXPECT_EQ(p.OUT, "");
    ASSERT_EQ(warnings.size(), 2u);
    for (const char* key : {"Export", "OUT"}) {
      EXPECT_THAT(warnings, ::testing::Contains("WARNING: parameter '" + std::string(key) +
                                                "' has the value '" + c.value +
                                                "', which is not a usable path (it holds a NUL or "
                                                "a character reference to NUL or past U+10FFFF); "
                                                "the key is taken as absent"));
    }
  }
}

// A NUL byte itself in a value: the file is not well-formed, so no key reaches a path.
TEST_F(ParameterFileTest, NulByteInAValueMakesTheFileNotWellFormed) {
  const char bytes[] = "<P><Export Value=\"r\0.txt\"/></P>";
  const std::string xml(bytes, sizeof bytes - 1);
  EXPECT_NE(LoadParameterDocument(Write("paramPAR.xml", xml), doc_), std::nullopt);
  EXPECT_EQ(ReadParameters(doc_).Export, "");
}

TEST_F(ParameterFileTest, EveryKeyGoesToItsOwnField) {
  ASSERT_NO_FATAL_FAILURE(Load(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<Settings>\n"
      "  <Input><IN Value=\" data/sample 1.vol \"/><IN2 Value=\"data/skeleton.vol\"/></Input>\n"
      "  <FileName Value=\"R&amp;D \xC3\xA9"
      "chantillon\"/>\n"
      "  <Display><Plan3D Value=\"12\"/><Axe3D Value=\"2\"/></Display>\n"
      "  <Type Value=\"Stratified\" Other=\"1D\"/>\n"
      "  <nbStartPts Value=\"25\">100</nbStartPts>\n"
      "  <withSke Value=\"true\"/>\n"
      "  <Output><OUTPREV Value=\"prev.vol\"/><Export Value=\"result.txt\"/>"
      "<OUT Value=\"map.vol\"/><ExportCSV Value=\"t.csv\"/></Output>\n"
      "  <Seed Value=\"1234\"/>\n"
      "  <Run><Threads Value=\"6\"/><MemoryLimit Value=\"3000\"/></Run>\n"
      "</Settings>\n"));
  const Parameters p = ReadParameters(doc_);
  // Text values are kept exactly, blanks included.
  EXPECT_EQ(p.IN, " data/sample 1.vol ");
  EXPECT_EQ(p.FileName,
            "R&D \xC3\xA9"
            "chantillon");
  EXPECT_EQ(p.IN2, "data/skeleton.vol");
  EXPECT_EQ(p.Plan3D, 12);
  EXPECT_EQ(p.Axe3D, 2);
  EXPECT_EQ(p.Type, "Stratified");
  EXPECT_EQ(p.nbStartPts, 25);
  EXPECT_TRUE(p.withSke);
  EXPECT_EQ(p.OUTPREV, "prev.vol");
  EXPECT_EQ(p.Export, "result.txt");
  EXPECT_EQ(p.OUT, "map.vol");
  EXPECT_EQ(p.ExportCSV, "t.csv");
  EXPECT_EQ(p.Seed, 1234u);
  EXPECT_EQ(p.Threads, 6);
  EXPECT_EQ(p.MemoryLimit, 3000);
}

TEST_F(ParameterFileTest, FirstElementInDocumentOrderAtAnyDepth) {
  struct Case {
    const char* xml;
    const char* out;
  };
  const Case cases[] = {
      // Deeper but earlier wins over shallower but later (not breadth-first).
      {"<R><A><B><OUT Value=\"deep first\"/></B></A><OUT Value=\"shallow second\"/></R>",
       "deep first"},
      {"<R><OUT Value=\"shallow first\"/><A><B><OUT Value=\"deep second\"/></B></A></R>",
       "shallow first"},
      // A parent comes before its children.
      {"<R><OUT Value=\"parent\"><OUT Value=\"child\"/></OUT></R>", "parent"},
      {"<OUT Value=\"root\"><OUT Value=\"child\"/></OUT>", "root"},
      // After climbing out of a deep branch, the walk goes on with the next siblings.
      {"<R><A><B><C/></B></A><D><OUT Value=\"after a deep branch\"/></D></R>",
       "after a deep branch"},
      // The first element decides even without the attribute.
      {"<R><OUT/><OUT Value=\"second\"/></R>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ASSERT_NO_FATAL_FAILURE(Load(c.xml));
    EXPECT_EQ(ReadParameters(doc_).OUT, c.out);
  }
}

TEST_F(ParameterFileTest, GetTagListsEveryElementInDocumentOrder) {
  ASSERT_NO_FATAL_FAILURE(Load(
      "<R><IN Value=\"1\"><X><IN Value=\"2\"/></X></IN><!-- <IN Value=\"comment\"/> -->"
      "<![CDATA[<IN Value=\"cdata\"/>]]><Y><Z><IN Value=\"3\"/></Z></Y><IN Value=\"4\"/></R>"));
  std::vector<std::string> values;
  for (const pugi::xml_node& elem : GetTag(doc_, "IN"))
    values.push_back(GetAttribute(elem, "Value"));
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(GetTag(doc_, "OUT").empty());
  EXPECT_TRUE(GetTag(doc_, "").empty());
}

TEST_F(ParameterFileTest, TagAndAttributeNamesAreCaseSensitive) {
  ASSERT_NO_FATAL_FAILURE(
      Load("<R><in Value=\"lower tag\"/><IN value=\"lower attribute\" VALUE=\"upper\"/>"
           "<withske Value=\"true\"/><WithSke Value=\"true\"/><NbStartPts Value=\"9\"/>"
           "<Export Value=\"first export\"/></R>"));
  const Parameters p = ReadParameters(doc_);
  EXPECT_EQ(p.IN, "");
  EXPECT_FALSE(p.withSke);
  EXPECT_EQ(p.nbStartPts, 0);
  EXPECT_EQ(p.Export, "first export");
  EXPECT_EQ(GetTag(doc_, "in").size(), 1u);
  EXPECT_EQ(GetAttribute(GetTag(doc_, "IN").at(0), "value"), "lower attribute");
  EXPECT_EQ(GetAttribute(GetTag(doc_, "IN").at(0), "Value"), "");
}

TEST_F(ParameterFileTest, ElementWithoutValueGivesTheDefault) {
  ASSERT_NO_FATAL_FAILURE(
      Load("<R><IN/><IN2>data.vol</IN2><Plan3D Other=\"4\"/><nbStartPts>25</nbStartPts>"
           "<withSke Other=\"true\"/><Seed/><Type Value=\"\"/></R>"));
  ExpectDefaults(ReadParameters(doc_));
}

TEST_F(ParameterFileTest, GetAttributeOfAnAbsentElementIsEmpty) {
  ASSERT_NO_FATAL_FAILURE(Load("<R Value=\"root\"/>"));
  EXPECT_EQ(GetAttribute(pugi::xml_node(), "Value"), "");
  EXPECT_EQ(GetAttribute(doc_.child("R"), "Value"), "root");
  EXPECT_EQ(GetAttribute(doc_.child("R"), "Val"), "");
}

// --- Loading ----------------------------------------------------------------------------------

TEST_F(ParameterFileTest, FileEncodingIsDetected) {
  // "é" as the value, written by editors that add a byte-order mark or save UTF-16.
  const std::string utf8Bom = "\xEF\xBB\xBF<R><IN Value=\"\xC3\xA9\"/></R>";
  std::string utf16le = "\xFF\xFE";
  for (const char c : std::string("<R><IN Value=\"\xE9\"/></R>")) {
    utf16le += c;
    utf16le += '\0';
  }
  for (const std::string& bytes : {utf8Bom, utf16le}) {
    ASSERT_EQ(LoadParameterDocument(Write("encodedPAR.xml", bytes), doc_), std::nullopt);
    EXPECT_EQ(ReadParameters(doc_).IN, "\xC3\xA9");
  }
}

TEST_F(ParameterFileTest, MalformedXmlReadsAsAnEmptyDocument) {
  const char* const malformed[] = {
      // Cut short after the keys: the part read before the error must not survive.
      "<R><IN Value=\"a.vol\"/><nbStartPts Value=\"25\"/><withSke Value=\"true\"/>",
      "<R><IN Value=\"a.vol\"/><nbStartPts Value=\"25\"></R>",
      "<R><IN Value=a.vol/></R>",
      "<R><IN Value=\"a.vol\"/></r>",
      "<R><IN Value=\"a.vol\"/><Seed Value=\"7\"/></R",
      "",
      "IN = a.vol",
  };
  const std::string good = Write("goodPAR.xml", "<R><OUT Value=\"kept?\"/></R>");
  for (const char* xml : malformed) {
    SCOPED_TRACE(xml);
    // The same document object, previously holding a good file, as the driver might reuse it.
    ASSERT_EQ(LoadParameterDocument(good, doc_), std::nullopt);
    EXPECT_NE(LoadParameterDocument(Write("badPAR.xml", xml), doc_), std::nullopt);
    EXPECT_FALSE(doc_.first_child());
    ExpectDefaults(ReadParameters(doc_));
  }
  EXPECT_NE(LoadParameterDocument((dir_ / "missingPAR.xml").string(), doc_), std::nullopt);
  ExpectDefaults(ReadParameters(doc_));
}

TEST_F(ParameterFileTest, ExternalEntitiesAndDtdAreNotRead) {
  const std::string secret = "SECRET-CONTENT-OF-ANOTHER-FILE";
  const std::string secretFile = Write("secret.txt", secret);
  const std::string dtdFile =
      Write("outside.dtd", "<!ENTITY fromDtd \"" + secret + "\"><!ATTLIST IN Value CDATA \"" +
                               secret + "\"><!ATTLIST withSke Value CDATA \"true\">");
  const std::string documents[] = {
      // A general entity naming a file, relative and absolute.
      "<!DOCTYPE R [<!ENTITY ext SYSTEM \"secret.txt\">]><R><IN>&ext;</IN><FileName "
      "Value=\"&ext;\"/>"
      "</R>",
      "<!DOCTYPE R [<!ENTITY ext SYSTEM \"file://" + secretFile + "\">]><R><IN>&ext;</IN></R>",
      // An external DTD whose attribute defaults would give the keys values.
      "<!DOCTYPE R SYSTEM \"outside.dtd\"><R><IN/><withSke/><FileName Value=\"&fromDtd;\"/></R>",
      "<!DOCTYPE R SYSTEM \"file://" + dtdFile + "\"><R><IN/><withSke/></R>",
      // The same DTD pulled in through a parameter entity.
      "<!DOCTYPE R [<!ENTITY % outside SYSTEM \"" + dtdFile +
          "\"> %outside;]><R><IN/><withSke/></R>",
      // Nor is an internal DTD applied.
      "<!DOCTYPE R [<!ATTLIST withSke Value CDATA \"true\">]><R><withSke/></R>",
  };
  for (const std::string& xml : documents) {
    SCOPED_TRACE(xml);
    // Well-formed or not, what is read keeps the defaults.
    static_cast<void>(LoadParameterDocument(Write("hostilePAR.xml", xml), doc_));
    const Parameters p = ReadParameters(doc_);
    EXPECT_EQ(p.IN, "");
    EXPECT_FALSE(p.withSke);
    EXPECT_EQ(p.FileName.find(secret), std::string::npos);
    std::ostringstream everything;
    doc_.save(everything);
    EXPECT_EQ(everything.str().find(secret), std::string::npos);
  }
}

// --- Display re-read --------------------------------------------------------------------------

TEST_F(ParameterFileTest, DisplayKeysKeepOldValuesUnlessTheFileReads) {
  const std::string path = (dir_ / "runPAR.xml").string();
  int Plan3D = 3;
  int Axe3D = 1;

  EXPECT_FALSE(ReadDisplayKeys(path, Plan3D, Axe3D));  // not there yet
  EXPECT_EQ(Plan3D, 3);
  EXPECT_EQ(Axe3D, 1);

  // Caught half-saved by the editor.
  Write("runPAR.xml", "<R><Plan3D Value=\"40\"/><Axe3D Value=\"2\"/>");
  EXPECT_FALSE(ReadDisplayKeys(path, Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 3);
  EXPECT_EQ(Axe3D, 1);

  Write("runPAR.xml", "<R><Plan3D Value=\"40\"/><Axe3D Value=\"2\"/></R>");
  EXPECT_TRUE(ReadDisplayKeys(path, Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 40);
  EXPECT_EQ(Axe3D, 2);

  // The user moves the slice during the run.
  Write("runPAR.xml", "<R><Axe3D Value=\" 0 \"/><Plan3D Value=\"-5\"/></R>");
  EXPECT_TRUE(ReadDisplayKeys(path, Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, -5);
  EXPECT_EQ(Axe3D, 0);

  // A well-formed file lacking a key or with an unconvertible value gives 0 for it.
  Write("runPAR.xml", "<R><Plan3D Value=\"7.5\"/></R>");
  Axe3D = 2;
  EXPECT_TRUE(ReadDisplayKeys(path, Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 0);
  EXPECT_EQ(Axe3D, 0);
}

// An unchanged file gives the values of its last parse to whoever asks, not what the caller's
// variables happen to hold (regression: a first read into other variables left the preview on
// plane 0 for the whole run).
TEST_F(ParameterFileTest, DisplayKeysReaderGivesAnUnchangedFilesValuesToEveryCaller) {
  Write("runPAR.xml", "<R><Plan3D Value=\"128\"/><Axe3D Value=\"1\"/></R>");
  DisplayKeysReader reader((dir_ / "runPAR.xml").string());
  int firstPlan = 0, firstAxe = 0;
  EXPECT_TRUE(reader.Read(firstPlan, firstAxe));
  int Plan3D = 0, Axe3D = 0;
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(reader.Parses(), 1);
  EXPECT_EQ(Plan3D, 128);
  EXPECT_EQ(Axe3D, 1);
  // A file that did not parse gives nothing while it stays as it is.
  Write("runPAR.xml", "<R><Plan3D Value=\"7\"/>");
  EXPECT_FALSE(reader.Read(Plan3D, Axe3D));
  int untouched = -5, alsoUntouched = -6;
  EXPECT_FALSE(reader.Read(untouched, alsoUntouched));
  EXPECT_EQ(untouched, -5);
  EXPECT_EQ(alsoUntouched, -6);
}

// Whatever replaces the file during the run, a re-read neither blocks nor takes memory beyond
// the bound: the keys stay and one warning says why, however often it is tried.
TEST_F(ParameterFileTest, DisplayKeysReaderReadsOnlyABoundedRegularFile) {
  struct Replacement {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  };
  const std::vector<Replacement> cases = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is a FIFO"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, "it is a directory"},
      {"link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "it is a device"},
      {"sparse 2 GB file", [](const std::string& p) { fs::resize_file(p, 2000000000); },
       "it holds 2000000000 bytes, more than 1048576"},
      {"removed", [](const std::string&) {}, "No such file or directory"},
  };
  for (const Replacement& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "runPAR.xml").string();
    Write("runPAR.xml", "<R><Plan3D Value=\"12\"/><Axe3D Value=\"2\"/></R>");
    std::vector<std::string> warnings;
    DisplayKeysReader reader(path, [&](std::string_view w) { warnings.emplace_back(w); });
    EXPECT_EQ(reader.MaxBytes(), 1 << 20);
    int Plan3D = 0, Axe3D = 0;
    ASSERT_TRUE(reader.Read(Plan3D, Axe3D));
    fs::remove(path);
    if (std::string(c.name) == "sparse 2 GB file") Write("runPAR.xml", "<R/>");
    c.make(path);
    for (int i = 0; i < 3; ++i) {
      Plan3D = 5;
      EXPECT_FALSE(reader.Read(Plan3D, Axe3D));
      EXPECT_EQ(Plan3D, 5);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "WARNING: the parameter file '" + path + "' cannot be read again (" +
                               c.why + "); Plan3D and Axe3D keep their values");
    fs::remove_all(path);
  }
}

// A parameter file that was larger than the bound when the run read it is the user's own: it stays
// readable.
TEST_F(ParameterFileTest, DisplayKeysReaderBoundIsAtLeastTheStartSize) {
  const std::string path = (dir_ / "runPAR.xml").string();
  const std::string padding(3 << 19, ' ');
  Write("runPAR.xml", "<R>" + padding + "<Plan3D Value=\"9\"/></R>");
  DisplayKeysReader reader(path, nullptr, std::int64_t(fs::file_size(path)));
  EXPECT_EQ(reader.MaxBytes(), std::int64_t(fs::file_size(path)));
  int Plan3D = 0, Axe3D = 0;
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 9);
  // Grown past it: refused.
  Write("runPAR.xml", "<R>" + padding + padding + "<Plan3D Value=\"8\"/></R>");
  EXPECT_FALSE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 9);
}

// Parsed again only when the size or the modification time changed: a preview after every point
// must not cost a parse of an unchanged file.
TEST_F(ParameterFileTest, DisplayKeysReaderParsesOnlyAChangedFile) {
  const std::string path = (dir_ / "runPAR.xml").string();
  DisplayKeysReader reader(path);
  int Plan3D = 3;
  int Axe3D = 1;
  EXPECT_FALSE(reader.Read(Plan3D, Axe3D));  // not there yet
  EXPECT_EQ(Plan3D, 3);
  EXPECT_EQ(reader.Parses(), 0);

  Write("runPAR.xml", "<R><Plan3D Value=\"40\"/><Axe3D Value=\"2\"/></R>");
  const fs::file_time_type stamp = fs::last_write_time(path);
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(reader.Parses(), 1);
  EXPECT_EQ(Plan3D, 40);
  EXPECT_EQ(Axe3D, 2);
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(reader.Parses(), 1);
  EXPECT_EQ(Plan3D, 40);

  // Same size, same time: taken as unchanged, the values read before stay.
  Write("runPAR.xml", "<R><Plan3D Value=\"41\"/><Axe3D Value=\"1\"/></R>");
  fs::last_write_time(path, stamp);
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(reader.Parses(), 1);
  EXPECT_EQ(Plan3D, 40);

  // Same size, a new time: read again.
  fs::last_write_time(path, stamp + std::chrono::seconds(1));
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(reader.Parses(), 2);
  EXPECT_EQ(Plan3D, 41);
  EXPECT_EQ(Axe3D, 1);

  // Another size: read again; a half-saved file keeps the previous values.
  Write("runPAR.xml", "<R><Plan3D Value=\"7\"/>");
  EXPECT_FALSE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(reader.Parses(), 3);
  EXPECT_EQ(Plan3D, 41);
  Write("runPAR.xml", "<R><Plan3D Value=\"7\"/><Axe3D Value=\"0\"/></R>");
  EXPECT_TRUE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 7);
  EXPECT_EQ(Axe3D, 0);

  // Gone: the values stay.
  fs::remove(path);
  EXPECT_FALSE(reader.Read(Plan3D, Axe3D));
  EXPECT_EQ(Plan3D, 7);
}

// --- Warnings ---------------------------------------------------------------------------------

TEST_F(ParameterFileTest, MalformedFileSaysWhereAndWhat) {
  struct Case {
    std::string xml;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"<R>\n  <IN Value=\"a\"/>\n</S>\n", "line 3, column "},
      {"<R><IN Value=\"a/></R>", "line 1, column "},
      {"\xC3\xA9t\xC3\xA9\n\n<R", "line 3, column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const std::optional<std::string> problem =
        LoadParameterDocument(Write("badPAR.xml", c.xml), doc_);
    ASSERT_TRUE(problem);
    pugi::xml_document reference;
    const pugi::xml_parse_result result = reference.load_string(c.xml.c_str());
    ASSERT_FALSE(result);
    EXPECT_EQ(problem->rfind(c.where, 0), 0u) << *problem;
    EXPECT_NE(problem->find(std::string(": ") + result.description()), std::string::npos)
        << *problem;
  }
  EXPECT_EQ(LoadParameterDocument(Write("goodPAR.xml", "<R/>"), doc_), std::nullopt);
}

// The column counts characters, so a multi-byte name before the error does not shift it.
TEST_F(ParameterFileTest, MalformedFileColumnCountsCharacters) {
  const std::optional<std::string> ascii =
      LoadParameterDocument(Write("aPAR.xml", "<R><e Value=\"x\"/></S>"), doc_);
  const std::optional<std::string> accented =
      LoadParameterDocument(Write("bPAR.xml", "<R><\xC3\xA9 Value=\"x\"/></S>"), doc_);
  ASSERT_TRUE(ascii && accented);
  EXPECT_EQ(ascii->substr(0, ascii->find(':')), accented->substr(0, accented->find(':')));
}

TEST_F(ParameterFileTest, InvalidValueOfAKeyPresentWarnsWithKeyTextAndValueUsed) {
  struct Case {
    std::string element;
    std::string warning;  // empty: none
  };
  const std::string integer = "', which is not an integer; 0 is used";
  const std::string clock =
      "', which is not an integer from 0 to 4294967295; the generator is seeded from the clock";
  const std::vector<Case> cases = {
      {"<nbStartPts Value=\"30.5\"/>",
       "WARNING: parameter 'nbStartPts' has the value '30.5" + integer},
      {"<nbStartPts Value=\" -3 \"/>", ""},
      {"<nbStartPts/>", "WARNING: parameter 'nbStartPts' has the value '" + integer},
      {"<Seed Value=\"4294967296\"/>",
       "WARNING: parameter 'Seed' has the value '4294967296" + clock},
      {"<Seed Value=\"-1\"/>", "WARNING: parameter 'Seed' has the value '-1" + clock},
      {"<Seed Value=\"4294967295\"/>", ""},
      {"<Threads Value=\"four\"/>", "WARNING: parameter 'Threads' has the value 'four" + integer},
      {"<MemoryLimit Value=\"1e3\"/>",
       "WARNING: parameter 'MemoryLimit' has the value '1e3" + integer},
      {"<Plan3D Value=\"2147483648\"/>",
       "WARNING: parameter 'Plan3D' has the value '2147483648" + integer},
      {"<Axe3D Value=\"x1\"/>", "WARNING: parameter 'Axe3D' has the value 'x1" + integer},
      {"<Axe3D Value=\"2\"/>", ""},
      {"<withSke Value=\"yes\"/><Type Value=\"3D\"/>", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Load("<R>" + c.element + "</R>");
    std::vector<std::string> warnings;
    ReadParameters(doc_, &warnings);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
  // Every invalid key has its own line, in the order of the keys.
  Load("<R><Threads Value=\"a\"/><nbStartPts Value=\"b\"/></R>");
  std::vector<std::string> warnings;
  ReadParameters(doc_, &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("'nbStartPts'"), std::string::npos);
  EXPECT_NE(warnings[1].find("'Threads'"), std::string::npos);
}

// A key misspelt by letter case, or its value in an attribute other than `Value` (or in the text),
// is read as absent; each gives one warning instead of passing silently.
TEST_F(ParameterFileTest, MisspeltKeysAndMisplacedValuesWarn) {
  struct Case {
    std::string elements;
    std::vector<std::string> warnings;
  };
  const std::string defaultValue =
      " (attribute names are case-sensitive); the key takes its default";
  const std::vector<Case> cases = {
      {"<NbStartPts Value=\"30\"/>",
       {"WARNING: element 'NbStartPts' is not read: the key is 'nbStartPts' (names are "
        "case-sensitive)"}},
      {"<in Value=\"a\"/><IN Value=\"b\"/><in Value=\"c\"/><EXPORTcsv Value=\"t.csv\"/>",
       {"WARNING: element 'in' is not read: the key is 'IN' (names are case-sensitive)",
        "WARNING: element 'EXPORTcsv' is not read: the key is 'ExportCSV' (names are "
        "case-sensitive)"}},
      {"<ExportJson Value=\"run.json\"/>",
       {"WARNING: element 'ExportJson' is not read: the key is 'ExportJSON' (names are "
        "case-sensitive)"}},
      {"<nbStartPts value=\"30\"/>",
       {"WARNING: parameter 'nbStartPts' has no attribute 'Value' but value=\"30\"" +
        defaultValue}},
      {"<Seed VALUE=\"7\" unit=\"none\"/>",
       {"WARNING: parameter 'Seed' has no attribute 'Value' but VALUE=\"7\", unit=\"none\"" +
        defaultValue}},
      {"<Iterations value=\"0\"/><OUT val=\"o.img\"/>",
       {"WARNING: parameter 'OUT' has no attribute 'Value' but val=\"o.img\"" + defaultValue,
        "WARNING: parameter 'Iterations' has no attribute 'Value' but value=\"0\"" + defaultValue}},
      {"<IN2> data.vol </IN2><withSke>true</withSke>",
       {"WARNING: parameter 'IN2' has its value as the element's text ('data.vol'), not in "
        "attribute 'Value'; the key takes its default",
        "WARNING: parameter 'withSke' has its value as the element's text ('true'), not in "
        "attribute 'Value'; the key takes its default"}},
      // With `Value` present the other attributes are not looked at, and only the first element
      // of a key is read.
      {"<nbStartPts Value=\"3\" value=\"30\"/><nbStartPts value=\"4\"/>", {}},
      // An element of the key's name without any value stays the invalid integer it was.
      {"<nbStartPts/>",
       {"WARNING: parameter 'nbStartPts' has the value '', which is not an integer; 0 is used"}},
      {"<Threads value=\"x\"/><Threads2 Value=\"1\"/><threads/>",
       {"WARNING: parameter 'Threads' has no attribute 'Value' but value=\"x\"" + defaultValue,
        "WARNING: element 'threads' is not read: the key is 'Threads' (names are "
        "case-sensitive)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    Load("<Parameters>" + c.elements + "</Parameters>");
    std::vector<std::string> warnings;
    const Parameters p = ReadParameters(doc_, &warnings);
    EXPECT_EQ(warnings, c.warnings);
  }
  // The values read are the defaults, as without the warnings.
  Load("<R><NbStartPts Value=\"30\"/><nbStartPts value=\"30\"/><Seed value=\"5\"/></R>");
  std::vector<std::string> warnings;
  const Parameters p = ReadParameters(doc_, &warnings);
  EXPECT_EQ(p.nbStartPts, 0);
  EXPECT_FALSE(p.Seed.has_value());
  EXPECT_EQ(warnings.size(), 3u);
}

}  // namespace
}  // namespace tort
