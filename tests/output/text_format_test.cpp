/*
 * Pins the exact text produced for real numbers and integers, for messages with filled
 * placeholders and for strings reduced to one line of UTF-8. Most tests walk a table of inputs and
 * expected texts. The decimal separator is either passed to FormatReal or taken from a setting
 * shared by the process, which a test that changes it must set back.
 */
#include "output/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tort {
namespace {

TEST(FormatReal, GeneralFormatWithFifteenDigits) {
  // At most 15 significant digits, without trailing zeros. Plain notation covers decimal exponents
  // from -4 to 14, so 0.0001 and 1e14 stay plain while 0.00001 and 1e15 get an exponent with a
  // sign and at least two digits. Negative zero loses its sign. The literal 0.99999999999999999 is
  // already 1.0 as a double.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},
      {1.2, "1.2"},
      {0.8333333333333334, "0.833333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {1e14, "100000000000000"},
      {1e15, "1E+15"},
      {1.6329931618554523, "1.63299316185545"},
      {0.0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1.23456789e-7, "1.23456789E-07"},
      {-3.5e20, "-3.5E+20"},
      {1e100, "1E+100"},
      {0.99999999999999999, "1"},
      {9.999999999999999e14, "1E+15"},  // rounds to 15 digits before the notation is chosen
      {2.413793103448276, "2.41379310344828"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatReal(c.value, '.'), c.text) << "value " << c.value;
  }
}

TEST(FormatReal, UsesTheGivenDecimalSeparator) {
  EXPECT_EQ(FormatReal(1.25, ','), "1,25");
  EXPECT_EQ(FormatReal(2.5e-9, ','), "2,5E-09");
  EXPECT_EQ(FormatReal(3.0, ','), "3");
  // Sets the separator used by the one-argument form. The checks are EXPECT, so the point is
  // restored even when one fails.
  SetDecimalPoint(',');
  EXPECT_EQ(FormatReal(0.5), "0,5");
  SetDecimalPoint('.');
  EXPECT_EQ(FormatReal(0.5), "0.5");
}

TEST(FormatInt, PlainDecimal) {
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(42), "42");
  EXPECT_EQ(FormatInt(-7), "-7");
  EXPECT_EQ(FormatInt(2147473647), "2147473647");
  EXPECT_EQ(FormatInt(-2147483648LL), "-2147483648");
}

TEST(Substitute, ReplacesPlaceholdersInOrder) {
  // Values are chosen by the number in the braces, not by their position in the pattern, as the
  // next check shows with {1} ahead of {0}.
  EXPECT_EQ(Substitute("Point {0}/{1} (r={2}/{3})", {"1", "30", "0", "4"}), "Point 1/30 (r=0/4)");
  EXPECT_EQ(Substitute("{1} before {0}", {"a", "b"}), "b before a");
  EXPECT_EQ(Substitute("no placeholder", {"x"}), "no placeholder");
  // A value that itself looks like a placeholder is not substituted again.
  EXPECT_EQ(Substitute("file {0}", {"{1}", "oops"}), "file {1}");
  // An index without a value, a name that is no number and an unclosed brace stay in the text as
  // they are.
  EXPECT_EQ(Substitute("{9} {x} {", {"a"}), "{9} {x} {");
}

// A value with control characters stays on the message's one line; the pattern's own text, and
// every other byte of the value (UTF-8 included), are kept as they are.
TEST(Substitute, ControlCharactersOfValuesAreEscaped) {
  struct Case {
    std::string value, shown;
  };
  // Line breaks and tabs get their short escapes, other control bytes \x and two hex digits. A
  // backslash in the value is not doubled. The NUL case passes its length, 5, because a string
  // built from the bare literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"dir/a\nb.txt", "dir/a\\nb.txt"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1B[31m\x7F", "\\x1B[31m\\x7F"},
      {"\xC3\xA9t\xC3\xA9 \\ back", "\xC3\xA9t\xC3\xA9 \\ back"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Substitute("ERROR: '{0}'\n", {c.value}), "ERROR: '" + c.shown + "'\n");
  }
}

TEST(OneLineUtf8, LineBreaksBecomeSpacesAndInvalidBytesTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // CR LF counts as one break and gives one space, while two LF give two. Each byte of a malformed
  // sequence is replaced on its own, so the three-byte surrogate yields three replacement
  // characters, and a valid byte after a broken lead, like the "(" here, is kept. A tab is not a
  // line break and stays.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"", ""},
      {"a\r\nb", "a b"},
      {"a\nb\rc", "a b c"},
      {"a\n\nb", "a  b"},
      {"a\vb\fc", "a b c"},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       "a b c d"},
      {"\xC3\xA9"
       "chantillon \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\xC3\xA9"
       "chantillon \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},                                   // truncated at the end
      {"\xC3(", fffd + "("},                            // bad continuation
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\x80x", fffd + "x"},                            // lone continuation byte
      {"tab\tkept", "tab\tkept"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneLineUtf8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tort
