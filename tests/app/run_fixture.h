// Runs the built executable in a scratch directory with a parameter file written beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "containers/image.h"

namespace tort::testing {

struct RunOutcome {
  int exit_code = 0;                 // as a shell sees it (0..255)
  std::vector<std::string> console;  // standard output, one entry per line
  std::string error_stream;          // standard error
  std::vector<std::string> result;   // result file lines without CR LF; empty if no file
  bool result_exists = false;
  bool result_lines_end_in_crlf = true;
};

class RunDirectory {
 public:
  RunDirectory();
  // Another program copied in as `name`, started through `launcher` (for instance "mpirun -n 3 ");
  // its parameter file is `name` + "PAR.xml".
  RunDirectory(const std::string& executable, const std::string& name,
               const std::string& launcher = "");
  ~RunDirectory();
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  // Writes the parameter file beside the copied executable (tortuosityPAR.xml for the plain
  // program); each key gets attribute "Value".
  void WriteParameters(const std::map<std::string, std::string>& keys) const;
  void WriteParameterText(const std::string& xml) const;
  // Runs the executable (from the scratch directory, with extra arguments) and collects outcome.
  // `shell` runs first in the same shell (for instance "ulimit -f 2;").
  RunOutcome Run(const std::string& arguments = "", const std::string& shell = "") const;

  // Typed image fixtures.
  void WriteVolume(const std::string& name, const F3DTModel<unsigned char>& v) const;
  void WriteIntVolume(const std::string& name, const F3DTModel<int>& v) const;
  void WriteImage2D(const std::string& name, const F3DTModel<unsigned char>& v) const;
  void WriteRaw(const std::string& name, const std::vector<std::int32_t>& header,
                const std::string& bytes) const;

 private:
  std::filesystem::path dir_;
  std::string name_ = "tortuosity";
  std::string launcher_;
};

// Default keys of a complete run on `in`, writing result.txt, preview.img and out.img.
std::map<std::string, std::string> RunKeys(const RunDirectory& d, const std::string& in,
                                           const std::string& type, int points, int seed = 1);

// RunKeys with every path relative to the run's directory (the console lines of runs in
// different directories then compare equal), and the tables written as table.csv.
std::map<std::string, std::string> RelativeRunKeys(const RunDirectory& d, const std::string& in,
                                                   const std::string& type, int points,
                                                   int seed = 1);

// Volume from rows of text: '#' = 255, '.' = 0, digits = their value, one string per row,
// slices separated by an empty string.
F3DTModel<unsigned char> VolumeFromText(const std::vector<std::string>& rows);

// A file's bytes; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// A seeded porous volume of the sample generator, pores 2 to 5 voxels in radius.
F3DTModel<unsigned char> PorousFixture(int W, int H, int Z, std::uint32_t seed);

// The same pores as a mask-mode input: pores 128 are the phase, the solid is mask (255) or
// outside it (0), drawn by `maskSeed`.
F3DTModel<unsigned char> MaskModeFixture(int W, int H, int Z, std::uint32_t seed,
                                         std::uint32_t maskSeed);

// Everything a complete run leaves, without the elapsed times: the console and result lines,
// and the bytes of preview.img, out.img and the tables table.csv and table.radius.csv (empty
// where the run writes none).
struct Leftovers {
  std::vector<std::string> console;
  std::vector<std::string> result;
  std::string preview;
  std::string image;
  std::string table;
  std::string radiusTable;
};
// Expects a complete run (exit code 0, a last line "Completed computation ...").
Leftovers CollectLeftovers(const RunDirectory& d, RunOutcome o);

// Every one of them the same, to the byte.
void ExpectSameLeftovers(const Leftovers& a, const Leftovers& b);

// Reads a typed image of doubles (2-D or 3-D) back; dims and values.
bool ReadDoubleImage(const std::string& path, int& code, std::vector<int>& dims,
                     std::vector<double>& values);

}  // namespace tort::testing
