/*
 * Builds a scratch directory around a copied program, fills it with a parameter file and typed
 * images, runs the program through the shell and reads back what it left. A test constructs a
 * RunDirectory, writes inputs and parameters, then calls Run, which turns the exit status, both
 * streams and result.txt into a RunOutcome; CollectLeftovers takes that outcome on to compare two
 * runs. The key builders and the readers share fixed file names such as result.txt and
 * preview.img, so a name must change in both. The directory goes with its RunDirectory, so outputs
 * have to be read before that.
 */
#include "tests/app/run_fixture.h"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imagefile/raw_file.h"
#include "tools/sample_volume.h"

namespace tort::testing {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; Run therefore
// asks separately whether result.txt exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty entry, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". The flag is cleared at the first line without CR but never set, so the
// caller must start it as true.
std::vector<std::string> SplitLines(const std::string& text, bool crlf, bool* all_crlf) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // An unterminated last line still counts; start then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (crlf) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      } else if (all_crlf != nullptr) {
        *all_crlf = false;
      }
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Enough for text inside a double-quoted attribute, where '>' and an apostrophe may stand
// unescaped.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

RunDirectory::RunDirectory() : RunDirectory(TORTUOSITY_EXE, "tortuosity") {}

RunDirectory::RunDirectory(const std::string& executable, const std::string& name,
                           const std::string& launcher)
    : name_(name), launcher_(launcher) {
  // The counter keeps directories of one process apart even if the random numbers repeat; the
  // random number separates test processes running at the same time.
  static std::atomic<int> counter{0};
  std::random_device rd;
  dir_ = fs::temp_directory_path() /
         ("tortuosity_e2e_" + std::to_string(rd()) + "_" + std::to_string(counter++));
  fs::create_directories(dir_);
  fs::copy_file(executable, dir_ / name_);
}

RunDirectory::~RunDirectory() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor,
  // which would end the test program.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void RunDirectory::WriteParameterText(const std::string& xml) const {
  // The temporary stream closes at the end of this statement, so the file is complete before Run
  // starts the program.
  std::ofstream(dir_ / (name_ + "PAR.xml"), std::ios::binary) << xml;
}

// Values are escaped but keys are not, so a key must be a valid XML element name. Elements come
// out in the map's sorted order, not the order of insertion.
void RunDirectory::WriteParameters(const std::map<std::string, std::string>& keys) const {
  std::string xml = "<?xml version=\"1.0\"?>\n<Parameters>\n";
  for (const auto& [key, value] : keys)
    xml += "  <" + key + " Value=\"" + XmlEscape(value) + "\"/>\n";
  xml += "</Parameters>\n";
  WriteParameterText(xml);
}

RunOutcome RunDirectory::Run(const std::string& arguments, const std::string& shell) const {
  // The pieces are joined as plain shell text: `shell` must end with its own separator such as
  // ';', the launcher with a space, and the arguments are split by the shell. LC_ALL=C stands
  // directly before the launcher or program so that it applies to that command.
  const std::string command = "cd '" + dir_.string() + "' && " + shell + " LC_ALL=C " + launcher_ +
                              "./" + name_ + " " + arguments + " > stdout.txt 2> stderr.txt";
  const int status = std::system(command.c_str());
  RunOutcome o;
  // system returns a wait status, not an exit code: on Linux an exit code of 3 arrives as 768, and
  // WEXITSTATUS takes the 3 out. -1000 lies outside 0..255, so it cannot be mistaken for a real
  // code.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
  o.console = SplitLines(ReadAll(dir_ / "stdout.txt"), false, nullptr);
  o.error_stream = ReadAll(dir_ / "stderr.txt");
  const fs::path result = dir_ / "result.txt";
  o.result_exists = fs::exists(result);
  if (o.result_exists) o.result = SplitLines(ReadAll(result), true, &o.result_lines_end_in_crlf);
  return o;
}

namespace {

// A fixture file that cannot be written fails the test that asked for it.
void WriteFixture(const std::string& path, const std::vector<std::int32_t>& header,
                  const void* data, std::size_t bytes) {
  if (!WriteRawImageFile(path, header, data, bytes)) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace

void RunDirectory::WriteRaw(const std::string& name, const std::vector<std::int32_t>& header,
                            const std::string& bytes) const {
  WriteFixture(File(name), header, bytes.data(), bytes.size());
}

void RunDirectory::WriteVolume(const std::string& name, const F3DTModel<unsigned char>& v) const {
  WriteFixture(File(name), {300, v.W, v.H, v.Z}, v.Data, v.Size());
}

void RunDirectory::WriteImage2D(const std::string& name, const F3DTModel<unsigned char>& v) const {
  WriteFixture(File(name), {200, v.W, v.H}, v.Data, v.Size());
}

void RunDirectory::WriteIntVolume(const std::string& name, const F3DTModel<int>& v) const {
  // Size() counts voxels, so the byte count needs the factor: 2 x 3 x 4 voxels are 24 ints, 96
  // bytes with four-byte ints.
  WriteFixture(File(name), {301, v.W, v.H, v.Z}, v.Data, v.Size() * sizeof(int));
}

std::map<std::string, std::string> RunKeys(const RunDirectory& d, const std::string& in,
                                           const std::string& type, int points, int seed) {
  return {{"IN", d.File(in)},
          {"FileName", "fixture"},
          {"Type", type},
          {"nbStartPts", std::to_string(points)},
          {"Seed", std::to_string(seed)},
          {"withSke", "false"},
          {"OUTPREV", d.File("preview.img")},
          {"Export", d.File("result.txt")},
          {"OUT", d.File("out.img")}};
}

std::map<std::string, std::string> RelativeRunKeys(const RunDirectory& d, const std::string& in,
                                                   const std::string& type, int points, int seed) {
  // Relative names work because Run changes into the scratch directory before starting the
  // program.
  auto keys = RunKeys(d, in, type, points, seed);
  keys["IN"] = in;
  keys["OUTPREV"] = "preview.img";
  keys["Export"] = "result.txt";
  keys["OUT"] = "out.img";
  keys["ExportCSV"] = "table.csv";
  return keys;
}

F3DTModel<unsigned char> VolumeFromText(const std::vector<std::string>& rows) {
  // The first pass only measures: W is the longest row, H the most rows in a slice, and each empty
  // string opens another slice. {"##", "#.", "", "#"} gives W = 2, H = 2, Z = 2.
  int W = 0, H = 0, Z = 1, h = 0;
  for (const auto& r : rows) {
    if (r.empty()) {
      ++Z;
      h = 0;
    } else {
      W = std::max<int>(W, int(r.size()));
      H = std::max(H, ++h);
    }
  }
  F3DTModel<unsigned char> v(W, H, Z);
  // Short rows and slices with fewer rows leave voxels that the second pass does not write; they
  // must read as 0.
  std::memset(v.Data, 0, v.Size());
  int y = 0, z = 0;
  for (const auto& r : rows) {
    if (r.empty()) {
      ++z;
      y = 0;
      continue;
    }
    for (int x = 0; x < int(r.size()); ++x) {
      const char c = r[x];
      v(z, y, x) = c == '#' ? 255 : (c >= '0' && c <= '9') ? (c - '0') : 0;
    }
    ++y;
  }
  return v;
}

std::string FileBytes(const std::string& path) {
  return ReadAll(path);
}

F3DTModel<unsigned char> PorousFixture(int W, int H, int Z, std::uint32_t seed) {
  return PorousSample(W, H, Z, seed, 2, 5);
}

F3DTModel<unsigned char> MaskModeFixture(int W, int H, int Z, std::uint32_t seed,
                                         std::uint32_t maskSeed) {
  F3DTModel<unsigned char> v = PorousFixture(W, H, Z, seed);
  std::mt19937 rng(maskSeed);
  // A random number is drawn only for solid voxels, so the mask depends on the pores as well as on
  // maskSeed. On average about one solid voxel in three becomes 0.
  for (std::size_t k = 0; k < v.Size(); ++k)
    v[k] = v[k] != 0 ? 128 : (rng() % 3 == 0 ? 0 : 255);
  return v;
}

// Takes the outcome by value because the closing time lines are cut from it. The checks are EXPECT
// since ASSERT cannot be used in a function that returns a value.
Leftovers CollectLeftovers(const RunDirectory& d, RunOutcome o) {
  EXPECT_EQ(o.exit_code, 0) << o.error_stream;
  for (auto* lines : {&o.console, &o.result}) {
    EXPECT_FALSE(lines->empty());
    if (lines->empty()) continue;
    EXPECT_THAT(lines->back(), ::testing::StartsWith("Completed computation (time = "));
    lines->pop_back();
  }
  return {o.console,
          o.result,
          ReadAll(d.File("preview.img")),
          ReadAll(d.File("out.img")),
          ReadAll(d.File("table.csv")),
          ReadAll(d.File("table.radius.csv"))};
}

void ExpectSameLeftovers(const Leftovers& a, const Leftovers& b) {
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.result, b.result);
  // Not printed: the bytes of images and tables are long.
  EXPECT_TRUE(a.preview == b.preview);
  EXPECT_TRUE(a.image == b.image);
  EXPECT_TRUE(a.table == b.table);
  EXPECT_TRUE(a.radiusTable == b.radiusTable);
}

bool ReadDoubleImage(const std::string& path, int& code, std::vector<int>& dims,
                     std::vector<double>& values) {
  const std::string bytes = ReadAll(path);
  if (bytes.size() < 12) return false;
  auto int_at = [&bytes](std::size_t k) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + k, 4);
    return v;
  };
  code = int_at(0);
  const int ndims = code == 303 ? 3 : code == 203 ? 2 : 0;
  if (ndims == 0) return false;
  dims.clear();
  std::size_t count = 1;
  for (int k = 0; k < ndims; ++k) {
    dims.push_back(int_at(4 + 4 * k));
    count *= std::size_t(dims.back());
  }
  const std::size_t offset = 4 + 4 * std::size_t(ndims);
  // The size must match exactly, so truncated files and trailing bytes are both refused. A 3 x 2
  // image with code 203 has its values at offset 12 and needs 12 + 8 * 6 = 60 bytes. On this
  // failure code and dims are already overwritten, values not yet.
  if (bytes.size() != offset + 8 * count) return false;
  values.resize(count);
  std::memcpy(values.data(), bytes.data() + offset, 8 * count);
  return true;
}

}  // namespace tort::testing
