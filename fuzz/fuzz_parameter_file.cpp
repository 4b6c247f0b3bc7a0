// Fuzzes the parameter file: loading, every key, the display re-read and the one-line FileName.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/parameter_file.h"
#include "fuzz/fuzz_support.h"
#include "output/text_format.h"

namespace {

// Well-formed UTF-8 without any line break: what the result file's first line must be.
bool IsOneLineUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r' || c == '\n' || c == '\v' || c == '\f') return false;
    // Sequence length from the lead byte. 0 marks bytes that cannot start one: continuation bytes,
    // C0 and C1 (overlong forms only) and F5 upwards (past U+10FFFF).
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // A sequence cut off by the end of the string is refused before its continuation bytes are
    // read.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    const std::string_view seq(s.data() + i, n);
    // The line breaks beyond ASCII: U+0085, U+2028 and U+2029.
    if (seq == "\xC2\x85" || seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9") return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = tort::fuzz::WriteScratchFile("fuzzPAR.xml", data, size);
  pugi::xml_document doc;
  std::string text;
  const std::optional<std::string> problem = tort::LoadParameterDocument(path, doc, &text);
  if (problem && problem->empty()) __builtin_trap();  // a failure always says why
  std::vector<std::string> warnings;
  tort::Parameters p = tort::ReadParameters(doc, &warnings);
  // At most one warning for each of the seven path keys.
  const std::size_t before = warnings.size();
  tort::RefuseUnusablePaths(text, p, &warnings);
  if (warnings.size() > before + 7) __builtin_trap();
  if (p.MemoryLimit < -2147483648LL || p.MemoryLimit > 2147483647LL) __builtin_trap();
  if (!IsOneLineUtf8(tort::OneLineUtf8(p.FileName))) __builtin_trap();
  int Plan3D = -1, Axe3D = -1;
  const bool read = tort::ReadDisplayKeys(path, Plan3D, Axe3D);
  if (read == problem.has_value()) __builtin_trap();
  if (read && (Plan3D != p.Plan3D || Axe3D != p.Axe3D)) __builtin_trap();
  return 0;
}
