// The XML parameter file beside the executable: where it is, how keys are looked up, the keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "containers/refusal.h"
#include "containers/voxel_size.h"
#include "distance/iterations.h"

namespace tort {

// Every key of the parameter file with its default.
struct Parameters {
  std::string IN;
  std::string FileName;
  std::string IN2;
  int Plan3D = 0;
  int Axe3D = 0;
  std::string Type;
  int nbStartPts = 0;
  bool withSke = false;
  std::string OUTPREV;
  std::string Export;
  std::string OUT;
  // CSV table of every point and radius; its per-radius table goes beside it. Empty: none.
  std::string ExportCSV;
  // One JSON document of the whole run, written at its end. Empty: none.
  std::string ExportJSON;
  // Seed of the sampling generator; absent or invalid: seeded from the clock.
  std::optional<std::uint32_t> Seed;
  // Worker threads of the measuring loop; 0 or negative: every CPU the process may use.
  int Threads = 0;
  // Memory budget of the run in MiB; 0 or negative: the memory the process can use. Read as a
  // 32-bit integer like the other keys (up to 2^31 - 1 MiB, about 2 PiB), kept 64-bit so that
  // converting it to bytes cannot overflow.
  std::int64_t MemoryLimit = 0;
  // Iteration budget of the per-point distance transforms; 0: until an iteration changes
  // nothing. Absent, negative or not an integer: 10 (with a warning unless absent).
  int Iterations = kDistanceIterations;
  // Axes measured face to face at every radius, any of x, y, z ("xyz"); empty: none. Present with
  // another character: empty (with a warning).
  std::string Directions;
  // A grayscale input's phase: the voxels above this level, a number or "otsu"; empty: the
  // intensities decide. Present with another text: empty (with a warning).
  std::string Threshold;
  // Neighbourhood of every distance map but the erosion's: "3x3x3" or "5x5x5"; empty (absent):
  // 3x3x3. Present with another text: empty (with a warning).
  std::string Metric;
  // The voxel's edge lengths x y z as written (checked by VoxelSizeNamed); absent: none given, and
  // a TIFF input's own calibration, when it has one, is used.
  std::optional<std::string> VoxelSize;
  // The unit of VoxelSize, free text; read only with VoxelSize (absent: "voxel").
  std::optional<std::string> Unit;
  // The sweep's last radius (0: the phase as it is); absent: every radius. Present and not a
  // whole number 0 or above: absent (with a warning).
  std::optional<int> MaxRadius;
};

// The edge lengths of the key VoxelSize: three positive finite decimal numbers, x y z, separated
// by blanks; anything else gives the run's refusal line.
[[nodiscard]] OrRefusal<VoxelSize> VoxelSizeNamed(std::string_view text);

// Path of the parameter file for a program started as `argv0`: its directory, '/', its base name
// without extension, "PAR.xml". Without a directory part, the running executable's directory.
std::string ParameterFilePath(std::string_view argv0);

// Loads `path`; a file that is not well-formed XML gives an empty document and the problem,
// where and what: "line 3, column 7: <pugixml's description>". `text`, when given, receives the
// file's bytes as read.
[[nodiscard]] std::optional<std::string> LoadParameterDocument(const std::string& path,
                                                               pugi::xml_document& doc,
                                                               std::string* text = nullptr);

// Every element named `TagName` (case-sensitive), at any depth, in document order.
std::vector<pugi::xml_node> GetTag(const pugi::xml_document& doc, std::string_view TagName);
// Attribute text, or "" when the element or the attribute is absent.
std::string GetAttribute(pugi::xml_node elem, std::string_view AttributeName);
// Attribute of the first element named `TagName`, strictly converted; 0 when it does not convert.
int GetIntFromTagAttribute(const pugi::xml_document& doc, std::string_view TagName,
                           std::string_view AttributeName);
// True exactly when that attribute text is "true".
bool GetBoolFromTagAttribute(const pugi::xml_document& doc, std::string_view TagName,
                             std::string_view AttributeName);

// The eleven keys (and `ExportCSV`, `ExportJSON`, `Seed`, `Threads`, `MemoryLimit`,
// `Iterations`, `Directions`, `Metric`, `MaxRadius`), each from attribute "Value". Lines added to
// `warnings`, in this order: a key element without "Value" whose value sits in other attributes or
// in its text (one line each, in key order); an integer key present whose text does not convert,
// naming the key, the text and the value used; an element whose name is a key's but for letter case
// (once per name, in document order).
Parameters ReadParameters(const pugi::xml_document& doc,
                          std::vector<std::string>* warnings = nullptr);

// Sets each KEY=VALUE of `settings`, in order, as the parameter file would hold it: attribute
// "Value" of the first element named KEY, or of a new one at the end of the root element (a root
// is made when the document has none). ReadParameters then reads them with the file's rules and
// warnings. A KEY that is no key, even but for letter case, adds one warning line.
void ApplySettings(pugi::xml_document& doc,
                   const std::vector<std::pair<std::string, std::string>>& settings,
                   std::vector<std::string>* warnings = nullptr);

// The path keys (IN, IN2, OUTPREV, Export, OUT, ExportCSV, ExportJSON) whose value in the
// parameter file's `text` holds a NUL or a character reference to NUL or past U+10FFFF: the
// parser would cut the path at the NUL or write bytes that are no character, so a file other
// than the one named would be used. Each is taken as absent, with one warning line naming the
// key and the value as written.
void RefuseUnusablePaths(const std::string& text, Parameters& p,
                         std::vector<std::string>* warnings);

// Re-reads `Plan3D` and `Axe3D`; leaves both unchanged and returns false when the file cannot be
// loaded or is not well-formed.
bool ReadDisplayKeys(const std::string& path, int& Plan3D, int& Axe3D);

// ReadDisplayKeys that parses the file only when its size or modification time changed since
// the last call: an unchanged file keeps the values read from it, so they are left as they are.
// Whatever replaced the file during the run, a read never blocks and never takes more than a
// bounded size: only a regular file is opened (without blocking) and read, of at most 1 MiB or
// its size when the run read it first, whichever is larger.
class DisplayKeysReader {
 public:
  // `warn` gets one line the first time the file cannot be read again or does not parse;
  // `startBytes` is the file's size when the run read its parameters.
  explicit DisplayKeysReader(std::string path, std::function<void(std::string_view)> warn = nullptr,
                             std::int64_t startBytes = 0);
  // The keys as the file holds them now, also when it is unchanged since the last parse (the
  // values are then those of that parse, whatever the arguments held). False when the file
  // cannot be looked at or read, is not a regular file, is larger than the bound or does not
  // parse; the keys are then left as they are.
  bool Read(int& Plan3D, int& Axe3D);
  // How many times the file was parsed.
  int Parses() const { return parses_; }
  // The most bytes a read takes.
  std::int64_t MaxBytes() const { return maxBytes_; }

 private:
  struct Stamp {
    std::int64_t size, seconds, nanoseconds;
    bool operator==(const Stamp&) const = default;
  };
  bool Refuse(std::string_view why);
  std::string path_;
  std::function<void(std::string_view)> warn_;
  std::int64_t maxBytes_ = 0;
  std::optional<Stamp> last_;
  std::optional<std::pair<int, int>> values_;  // of the last successful parse
  int parses_ = 0;
  bool warned_ = false;
};

}  // namespace tort
