// Number-to-text conversions and "{0}", "{1}" substitution shared by the console and the result
// file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tort {

// Whole numbers in plain decimal, with a leading '-' when negative.
std::string FormatInt(std::int64_t value);

// General format with at most 15 significant digits: fixed-point for decimal exponents -4 to 14,
// otherwise d.dddE+XX; trailing zeros dropped; "NaN", "Infinity", "-Infinity".
// `decimal_point` replaces the '.'.
std::string FormatReal(double value, char decimal_point);
// The same with the process's decimal separator ('.' until SetDecimalPoint is called).
std::string FormatReal(double value);

// The decimal separator of the user's locale (LC_NUMERIC of the environment), '.' if none.
char UserLocaleDecimalPoint();
// Sets the separator FormatReal(double) uses; called once at start, before any other thread.
// A setting of the program's text only: the measurement library formats no real number.
void SetDecimalPoint(char decimal_point);

// Replaces "{0}", "{1}", ... in `pattern` by the already formatted `values`, in order. Control
// characters of the values (a newline in a path) are written as \n, \r, \t or \xHH, so every
// message stays one line.
std::string Substitute(std::string_view pattern, std::initializer_list<std::string_view> values);

// `text` as one line of valid UTF-8: every line break (CR LF, CR, LF, VT, FF, U+0085, U+2028,
// U+2029) becomes one space and every byte that does not belong to a well-formed UTF-8
// sequence becomes U+FFFD.
std::string OneLineUtf8(std::string_view text);

// `text` with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD; line breaks and other characters as they are.
std::string ValidUtf8(std::string_view text);

}  // namespace tort
