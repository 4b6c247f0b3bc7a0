// Number formats of the console and the result file.
#include "output/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <langinfo.h>
#include <locale.h>

namespace tort {

std::string FormatInt(std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

namespace {

// Drops trailing zeros of a digit string's fraction, and the separator if nothing follows it.
void TrimFraction(std::string& s, std::size_t sep) {
  if (sep == std::string::npos) return;
  std::size_t last = s.find_last_not_of('0');
  if (last == sep) --last;
  s.erase(last + 1);
}

}  // namespace

std::string FormatReal(double value, char decimal_point) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0.0) return "0";

  // Round to 15 significant digits first: the notation depends on the rounded exponent.
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.14e", value);
  const char* e = sci;
  while (*e != 'e')
    ++e;
  const int exponent = std::atoi(e + 1);

  std::string out;
  if (exponent >= -4 && exponent <= 14) {
    char fixed[64];
    std::snprintf(fixed, sizeof fixed, "%.*f", 14 - exponent, value);
    out = fixed;
    const std::size_t sep = out.find('.');
    TrimFraction(out, sep);
  } else {
    out.assign(sci, static_cast<std::size_t>(e - sci));
    TrimFraction(out, out.find('.'));
    char exp_text[16];
    std::snprintf(exp_text, sizeof exp_text, "E%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    out += exp_text;
  }
  if (decimal_point != '.') {
    const std::size_t sep = out.find('.');
    if (sep != std::string::npos) out[sep] = decimal_point;
  }
  return out;
}

namespace {
char g_decimal_point = '.';
}  // namespace

std::string FormatReal(double value) {
  return FormatReal(value, g_decimal_point);
}

void SetDecimalPoint(char decimal_point) {
  g_decimal_point = decimal_point;
}

char UserLocaleDecimalPoint() {
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
  if (loc == locale_t(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // A multi-byte separator cannot replace one character; keep the neutral one then.
  const char result = (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
  freelocale(loc);
  return result;
}

namespace {

// A path or a value with a line break in it would split a one-line message: control characters
// are written as C escapes (\n, \r, \t, \xHH); every other byte is kept.
void AppendEscaped(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}

}  // namespace

std::string Substitute(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 16 * values.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      std::size_t close = pattern.find('}', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        std::size_t index = 0;
        auto [ptr, ec] = std::from_chars(pattern.data() + i + 1, pattern.data() + close, index);
        if (ec == std::errc() && ptr == pattern.data() + close && index < values.size()) {
          AppendEscaped(out, values.begin()[index]);
          i = close;
          continue;
        }
      }
    }
    out += pattern[i];
  }
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `t` (overlong forms, surrogates and
// code points past U+10FFFF are not), or 0.
std::size_t Utf8SequenceLength(std::string_view t) {
  const auto at = [&t](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (t.size() < n) return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string OneLineUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.substr(0, 2) == "\r\n") {
      out += ' ';
      i += 2;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(rest);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const std::string_view sequence = rest.substr(0, n);
    const bool lineBreak = sequence == "\r" || sequence == "\n" || sequence == "\v" ||
                           sequence == "\f" || sequence == "\xC2\x85" ||
                           sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
    if (lineBreak) {
      out += ' ';
    } else {
      out += sequence;
    }
    i += n;
  }
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out += text.substr(i, n);
    i += n;
  }
  return out;
}

}  // namespace tort
