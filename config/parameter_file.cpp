// The XML parameter file: its location beside the executable, key lookup by tag name in document
// order, and the strict conversions of the integer, boolean and seed keys.
#include "config/parameter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "output/text_format.h"

namespace tort {

namespace {

constexpr std::string_view kValue = "Value";

// Every key, in the order of their warnings; a new key is added here and in ReadParameters.
constexpr std::string_view kKeys[] = {
    "IN",         "FileName", "IN2",       "Plan3D",      "Axe3D",      "Type",
    "nbStartPts", "withSke",  "OUTPREV",   "Export",      "OUT",        "ExportCSV",
    "ExportJSON", "Seed",     "Threads",   "MemoryLimit", "Iterations", "Directions",
    "Threshold",  "Metric",   "VoxelSize", "Unit",        "MaxRadius"};

// The white space that may surround a number: blank, tab, line feed, vertical tab, form feed,
// carriage return. Fixed here rather than taken from the locale.
bool IsNumberBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

struct Decimal {
  bool negative = false;
  // Stops growing once past any range we accept, so long digit runs cannot wrap.
  std::uint64_t magnitude = 0;
};

// Blanks, at most one sign, one or more ASCII digits, blanks; anything else does not convert.
std::optional<Decimal> ParseDecimal(std::string_view text) {
  while (!text.empty() && IsNumberBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsNumberBlank(text.back()))
    text.remove_suffix(1);
  Decimal d;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (d.magnitude <= kSaturated) d.magnitude = d.magnitude * 10 + std::uint64_t(c - '0');
  }
  return d;
}

std::optional<int> CheckedIntFromText(std::string_view text) {
  const std::optional<Decimal> d = ParseDecimal(text);
  if (!d) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = 2147483647;
  if (d->negative) {
    if (d->magnitude > kMaxPositive + 1) return std::nullopt;
    return static_cast<int>(-static_cast<std::int64_t>(d->magnitude));
  }
  if (d->magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int>(d->magnitude);
}

int IntFromText(std::string_view text) {
  return CheckedIntFromText(text).value_or(0);
}

std::optional<std::uint32_t> SeedFromText(std::string_view text) {
  const std::optional<Decimal> d = ParseDecimal(text);
  if (!d || d->negative || d->magnitude > 4294967295u) return std::nullopt;
  return static_cast<std::uint32_t>(d->magnitude);
}

// Visits every element in document order (pre-order, at any depth) until `visit` returns true.
// Iterative, so a deeply nested file cannot exhaust the stack.
template <typename Visit>
void VisitAllElements(const pugi::xml_document& doc, Visit visit) {
  const pugi::xml_node root = doc;
  pugi::xml_node node = root.first_child();
  while (node) {
    if (node.type() == pugi::node_element && visit(node)) return;
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (!node.next_sibling()) {
      node = node.parent();
      if (!node || node == root) return;
    }
    node = node.next_sibling();
  }
}

// The elements named `TagName`, as VisitAllElements.
template <typename Visit>
void VisitElements(const pugi::xml_document& doc, std::string_view TagName, Visit visit) {
  VisitAllElements(doc, [&](pugi::xml_node elem) { return TagName == elem.name() && visit(elem); });
}

pugi::xml_node FirstElement(const pugi::xml_document& doc, std::string_view TagName) {
  pugi::xml_node first;
  VisitElements(doc, TagName, [&first](pugi::xml_node elem) {
    first = elem;
    return true;
  });
  return first;
}

std::string FirstValue(const pugi::xml_document& doc, std::string_view TagName) {
  return GetAttribute(FirstElement(doc, TagName), kValue);
}

std::string InvalidValue(std::string_view key, std::string_view text, std::string_view expected,
                         std::string_view used) {
  std::string w = "WARNING: parameter '";
  w += key;
  w += "' has the value '";
  w += text;
  w += "', which is not ";
  w += expected;
  w += "; ";
  w += used;
  return w;
}

bool EqualButForCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a == b) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsNumberBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsNumberBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// "otsu", or a finite decimal number with blanks around it (the measurement reads it).
bool IsThresholdText(std::string_view text) {
  text = Trimmed(text);
  if (text == "otsu") return true;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double level = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
         std::isfinite(level);
}

// The warning of a key element without attribute `Value` whose value sits elsewhere: in other
// attributes (`value`, `VALUE`, ...) or as the element's text; none when it has none of these.
std::optional<std::string> MisplacedValue(pugi::xml_node elem, std::string_view key) {
  if (!elem || elem.attribute(std::string(kValue).c_str())) return std::nullopt;
  std::string found;
  for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute()) {
    if (!found.empty()) found += ", ";
    found += a.name();
    found += "=\"";
    found += a.value();
    found += '"';
  }
  std::string w = "WARNING: parameter '";
  w += key;
  if (!found.empty()) {
    w += "' has no attribute 'Value' but ";
    w += found;
    w += " (attribute names are case-sensitive); the key takes its default";
    return w;
  }
  const std::string_view text = Trimmed(elem.text().get());
  if (text.empty()) return std::nullopt;
  w += "' has its value as the element's text ('";
  w += text;
  w += "'), not in attribute 'Value'; the key takes its default";
  return w;
}

// Elements whose name is a key's but for letter case, each name once, in document order: such
// an element is never read, so a misspelt key would otherwise pass unnoticed.
void WarnCaseVariants(const pugi::xml_document& doc, std::vector<std::string>& warnings) {
  std::vector<std::string> seen;
  VisitAllElements(doc, [&](pugi::xml_node elem) {
    const std::string_view name = elem.name();
    for (const std::string_view key : kKeys) {
      if (!EqualButForCase(name, key)) continue;
      if (std::find(seen.begin(), seen.end(), name) == seen.end()) {
        seen.emplace_back(name);
        warnings.push_back("WARNING: element '" + std::string(name) +
                           "' is not read: the key is '" + std::string(key) +
                           "' (names are case-sensitive)");
      }
      break;
    }
    return false;
  });
}

// An integer key; a key present whose text does not convert reads as 0 and adds a warning, unless
// its value sits outside attribute `Value` (that warning is given instead).
int IntKey(const pugi::xml_document& doc, std::string_view key,
           std::vector<std::string>* warnings) {
  const pugi::xml_node elem = FirstElement(doc, key);
  if (!elem) return 0;
  const std::string text = GetAttribute(elem, kValue);
  const std::optional<int> value = CheckedIntFromText(text);
  if (!value && warnings != nullptr && !MisplacedValue(elem, key)) {
    warnings->push_back(InvalidValue(key, text, "an integer", "0 is used"));
  }
  return value.value_or(0);
}

// A key of a whole number, 0 or more: none when absent; present with another text, none and a
// warning naming `used`, unless its value sits outside attribute `Value` (that warning is given
// instead).
std::optional<int> WholeNumberKey(const pugi::xml_document& doc, std::string_view key,
                                  std::string_view used, std::vector<std::string>* warnings) {
  const pugi::xml_node elem = FirstElement(doc, key);
  if (!elem) return std::nullopt;
  const std::string text = GetAttribute(elem, kValue);
  const std::optional<int> value = CheckedIntFromText(text);
  if (value && *value >= 0) return value;
  if (warnings != nullptr && !MisplacedValue(elem, key)) {
    warnings->push_back(InvalidValue(key, text, "0 or a positive integer", used));
  }
  return std::nullopt;
}

// "line L, column C" of a byte offset into UTF-8 text; columns count characters from 1.
std::string LineAndColumn(const std::string& text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Directory of the running executable, without a trailing separator; "." if it cannot be read.
std::string ExecutableDirectory() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return ".";
  std::string directory = exe.parent_path().string();
  // The root directory: the separator is added by the caller.
  if (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

std::string ParameterFilePath(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  const std::string_view base = file.substr(0, file.rfind('.'));
  std::string path =
      slash == std::string_view::npos ? ExecutableDirectory() : std::string(argv0.substr(0, slash));
  path += '/';
  path += base;
  path += "PAR.xml";
  return path;
}

std::optional<std::string> LoadParameterDocument(const std::string& path, pugi::xml_document& doc,
                                                 std::string* bytes) {
  doc.reset();
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes != nullptr) *bytes = text;
  if (!in && !in.eof()) return "the file cannot be read";
  // Default options: no DOCTYPE node is kept and no entity other than the five predefined ones
  // and character references is expanded, so nothing outside the file is ever read.
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  if (result) return std::nullopt;
  // A failed parse leaves the part read before the error; the whole file must count as empty.
  doc.reset();
  // The offset counts characters of the decoded text; for UTF-8 files those are the bytes.
  const std::string where = result.encoding == pugi::encoding_utf8
                                ? LineAndColumn(text, static_cast<std::size_t>(result.offset))
                                : "character " + std::to_string(result.offset + 1);
  return where + ": " + result.description();
}

std::vector<pugi::xml_node> GetTag(const pugi::xml_document& doc, std::string_view TagName) {
  std::vector<pugi::xml_node> elements;
  VisitElements(doc, TagName, [&elements](pugi::xml_node elem) {
    elements.push_back(elem);
    return false;
  });
  return elements;
}

std::string GetAttribute(pugi::xml_node elem, std::string_view AttributeName) {
  // A null node has no attributes, so an absent element falls through to "".
  for (pugi::xml_attribute a = elem.first_attribute(); a; a = a.next_attribute()) {
    if (AttributeName == a.name()) return a.value();
  }
  return std::string();
}

int GetIntFromTagAttribute(const pugi::xml_document& doc, std::string_view TagName,
                           std::string_view AttributeName) {
  return IntFromText(GetAttribute(FirstElement(doc, TagName), AttributeName));
}

bool GetBoolFromTagAttribute(const pugi::xml_document& doc, std::string_view TagName,
                             std::string_view AttributeName) {
  return GetAttribute(FirstElement(doc, TagName), AttributeName) == "true";
}

void ApplySettings(pugi::xml_document& doc,
                   const std::vector<std::pair<std::string, std::string>>& settings,
                   std::vector<std::string>* warnings) {
  pugi::xml_node root = doc.document_element();
  if (!root && !settings.empty()) root = doc.append_child("Parameters");
  for (const auto& setting : settings) {
    // Named, not bound: clang 14 cannot capture a structured binding in the lambda below.
    const std::string& key = setting.first;
    const std::string& value = setting.second;
    pugi::xml_node elem = FirstElement(doc, key);
    if (!elem) elem = root.append_child(key.c_str());
    pugi::xml_attribute attribute = elem.attribute(std::string(kValue).c_str());
    if (!attribute) attribute = elem.append_attribute(std::string(kValue).c_str());
    attribute.set_value(value.c_str());
    const bool known = std::any_of(std::begin(kKeys), std::end(kKeys), [&](std::string_view k) {
      return k == key || EqualButForCase(k, key);
    });
    if (!known && warnings != nullptr) {
      warnings->push_back("WARNING: --set " + key + "=...: '" + key +
                          "' is no parameter key; it is not read");
    }
  }
}

Parameters ReadParameters(const pugi::xml_document& doc, std::vector<std::string>* warnings) {
  if (warnings != nullptr) {
    for (const std::string_view key : kKeys) {
      if (std::optional<std::string> misplaced = MisplacedValue(FirstElement(doc, key), key)) {
        warnings->push_back(std::move(*misplaced));
      }
    }
  }
  Parameters p;
  p.IN = FirstValue(doc, "IN");
  p.FileName = FirstValue(doc, "FileName");
  p.IN2 = FirstValue(doc, "IN2");
  p.Plan3D = IntKey(doc, "Plan3D", warnings);
  p.Axe3D = IntKey(doc, "Axe3D", warnings);
  p.Type = FirstValue(doc, "Type");
  p.nbStartPts = IntKey(doc, "nbStartPts", warnings);
  p.withSke = GetBoolFromTagAttribute(doc, "withSke", kValue);
  p.OUTPREV = FirstValue(doc, "OUTPREV");
  p.Export = FirstValue(doc, "Export");
  p.OUT = FirstValue(doc, "OUT");
  p.ExportCSV = FirstValue(doc, "ExportCSV");
  p.ExportJSON = FirstValue(doc, "ExportJSON");
  if (const pugi::xml_node seed = FirstElement(doc, "Seed")) {
    const std::string text = GetAttribute(seed, kValue);
    p.Seed = SeedFromText(text);
    if (!p.Seed && warnings != nullptr && !MisplacedValue(seed, "Seed")) {
      warnings->push_back(InvalidValue("Seed", text, "an integer from 0 to 4294967295",
                                       "the generator is seeded from the clock"));
    }
  }
  p.Threads = IntKey(doc, "Threads", warnings);
  p.MemoryLimit = IntKey(doc, "MemoryLimit", warnings);
  p.Iterations =
      WholeNumberKey(doc, "Iterations", std::to_string(kDistanceIterations) + " is used", warnings)
          .value_or(kDistanceIterations);
  if (const pugi::xml_node directions = FirstElement(doc, "Directions")) {
    const std::string text = GetAttribute(directions, kValue);
    if (text.find_first_not_of("xyz") == std::string::npos) {
      p.Directions = text;
    } else if (warnings != nullptr) {
      warnings->push_back(
          InvalidValue("Directions", text, "made of the axes x, y, z", "no axis is measured"));
    }
  }
  if (const pugi::xml_node threshold = FirstElement(doc, "Threshold")) {
    const std::string text = GetAttribute(threshold, kValue);
    if (IsThresholdText(text)) {
      p.Threshold = text;
    } else if (warnings != nullptr && !MisplacedValue(threshold, "Threshold")) {
      warnings->push_back(
          InvalidValue("Threshold", text, "a number or 'otsu'", "no threshold is applied"));
    }
  }
  if (const pugi::xml_node metric = FirstElement(doc, "Metric")) {
    // The names of distance/metric.h; empty is the default.
    const std::string text = GetAttribute(metric, kValue);
    if (text.empty() || text == "3x3x3" || text == "5x5x5") {
      p.Metric = text;
    } else if (warnings != nullptr && !MisplacedValue(metric, "Metric")) {
      warnings->push_back(InvalidValue("Metric", text, "3x3x3 or 5x5x5", "3x3x3 is used"));
    }
  }
  // Without attribute Value (warned of above) the key takes its default: absent.
  const std::string value(kValue);
  if (const pugi::xml_attribute voxelSize =
          FirstElement(doc, "VoxelSize").attribute(value.c_str())) {
    p.VoxelSize = voxelSize.value();
  }
  if (const pugi::xml_attribute unit = FirstElement(doc, "Unit").attribute(value.c_str())) {
    p.Unit = unit.value();
    if (!p.VoxelSize && warnings != nullptr) {
      warnings->push_back(
          InvalidValue("Unit", *p.Unit, "read without VoxelSize", "the key is not used"));
    }
  }
  p.MaxRadius = WholeNumberKey(doc, "MaxRadius", "every radius is measured", warnings);
  if (warnings != nullptr) WarnCaseVariants(doc, *warnings);
  return p;
}

OrRefusal<VoxelSize> VoxelSizeNamed(std::string_view text) {
  double edges[3] = {};
  int count = 0;
  std::string_view rest = text;
  bool valid = true;
  while (valid) {
    while (!rest.empty() && IsNumberBlank(rest.front()))
      rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !IsNumberBlank(rest[end]))
      ++end;
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    double edge = 0.0;
    const auto [last, error] = std::from_chars(word.data(), word.data() + word.size(), edge);
    valid = count < 3 && !word.empty() && error == std::errc() &&
            last == word.data() + word.size() && std::isfinite(edge) && edge > 0.0;
    if (valid) edges[count++] = edge;
  }
  if (!valid || count != 3) {
    return Substitute(
        "ERROR: parameter 'VoxelSize' has the value '{0}', which is not three positive finite "
        "numbers (the edges x y z)",
        {text});
  }
  return VoxelSize{edges[0], edges[1], edges[2]};
}

namespace {

// Whether `raw` (an attribute as written, references not expanded) holds a NUL or a character
// reference that pugixml expands to a NUL or past U+10FFFF (its arithmetic wraps, so a longer
// number counts as past).
bool HoldsUnusableCharacter(std::string_view raw) {
  if (raw.find('\0') != std::string_view::npos) return true;
  for (std::size_t at = raw.find("&#"); at != std::string_view::npos; at = raw.find("&#", at + 2)) {
    std::size_t i = at + 2;
    const bool hex = i < raw.size() && raw[i] == 'x';
    if (hex) ++i;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < raw.size(); ++i, ++digits) {
      const char c = raw[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + std::uint64_t(d), 0x7fffffffULL);
    }
    if (digits > 0 && i < raw.size() && raw[i] == ';' && (value == 0 || value > 0x10FFFF))
      return true;
  }
  return false;
}

}  // namespace

void RefuseUnusablePaths(const std::string& text, Parameters& p,
                         std::vector<std::string>* warnings) {
  // The same document with references left as written (and a NUL kept where it stands).
  pugi::xml_document raw;
  if (!raw.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_escapes,
                       pugi::encoding_auto)) {
    return;
  }
  const std::pair<std::string_view, std::string*> keys[] = {{"IN", &p.IN},
                                                            {"IN2", &p.IN2},
                                                            {"OUTPREV", &p.OUTPREV},
                                                            {"Export", &p.Export},
                                                            {"OUT", &p.OUT},
                                                            {"ExportCSV", &p.ExportCSV},
                                                            {"ExportJSON", &p.ExportJSON}};
  for (const auto& [key, value] : keys) {
    const std::string written = FirstValue(raw, key);
    if (!HoldsUnusableCharacter(written)) continue;
    value->clear();
    if (warnings != nullptr) {
      warnings->push_back(InvalidValue(key, written,
                                       "a usable path (it holds a NUL or a character reference to "
                                       "NUL or past U+10FFFF)",
                                       "the key is taken as absent"));
    }
  }
}

bool ReadDisplayKeys(const std::string& path, int& Plan3D, int& Axe3D) {
  pugi::xml_document doc;
  if (LoadParameterDocument(path, doc)) return false;
  Plan3D = GetIntFromTagAttribute(doc, "Plan3D", kValue);
  Axe3D = GetIntFromTagAttribute(doc, "Axe3D", kValue);
  return true;
}

namespace {

// The bound of a re-read: a parameter file is a few hundred bytes; a larger start size is the
// user's own and is kept.
constexpr std::int64_t kReReadBytes = std::int64_t(1) << 20;

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  return "it is not a regular file";
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

DisplayKeysReader::DisplayKeysReader(std::string path, std::function<void(std::string_view)> warn,
                                     std::int64_t startBytes)
    : path_(std::move(path)),
      warn_(std::move(warn)),
      maxBytes_(std::max(kReReadBytes, startBytes)) {}

bool DisplayKeysReader::Refuse(std::string_view why) {
  if (!warned_ && warn_) {
    warn_(
        Substitute("WARNING: the parameter file '{0}' cannot be read again ({1}); Plan3D and "
                   "Axe3D keep their values",
                   {path_, why}));
  }
  warned_ = true;
  return false;
}

bool DisplayKeysReader::Read(int& Plan3D, int& Axe3D) {
  // Non-blocking: a FIFO put in the file's place opens at once, and is refused from its type.
  const FdCloser file{::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) return Refuse(std::error_code(errno, std::generic_category()).message());
  struct stat s {};
  if (::fstat(file.fd, &s) != 0) {
    return Refuse(std::error_code(errno, std::generic_category()).message());
  }
  if (!S_ISREG(s.st_mode)) return Refuse(KindOf(s.st_mode));
  if (std::int64_t(s.st_size) > maxBytes_) {
    return Refuse(Substitute("it holds {0} bytes, more than {1}",
                             {FormatInt(std::int64_t(s.st_size)), FormatInt(maxBytes_)}));
  }
  const Stamp now{static_cast<std::int64_t>(s.st_size), static_cast<std::int64_t>(s.st_mtim.tv_sec),
                  static_cast<std::int64_t>(s.st_mtim.tv_nsec)};
  // Unchanged on disk: the values read last time are still the file's.
  if (last_ && *last_ == now) {
    if (!values_) return false;
    Plan3D = values_->first;
    Axe3D = values_->second;
    return true;
  }
  last_ = now;
  ++parses_;
  values_.reset();
  // One byte past the bound tells a file that grew since the fstat.
  std::string text(static_cast<std::size_t>(maxBytes_) + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refuse(std::error_code(errno, std::generic_category()).message());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (std::int64_t(got) > maxBytes_) {
    return Refuse(Substitute("it holds more than {0} bytes", {FormatInt(maxBytes_)}));
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), got, pugi::parse_default, pugi::encoding_auto);
  if (!result) return Refuse(Substitute("it is not well-formed XML: {0}", {result.description()}));
  Plan3D = GetIntFromTagAttribute(doc, "Plan3D", kValue);
  Axe3D = GetIntFromTagAttribute(doc, "Axe3D", kValue);
  values_.emplace(Plan3D, Axe3D);
  return true;
}

}  // namespace tort
