/*
 * Turns a whole text into a number or boolean, or into nothing when any part of it does not fit.
 * Floats take two steps: classify checks the grammar, and only a text it calls Decimal goes on to
 * the C library, so the hex forms and leading spaces that strtod would take are refused first.
 * Integers are built digit by digit with an overflow check at each step. The one shared state is
 * the C locale, made on first use and kept for the life of the process.
 */
#include "zorv/util/number_parse.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "zorv/util/text.h"

namespace zorv::util {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal conversion must not depend on the process's LC_NUMERIC.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

enum class FloatForm { Invalid, Decimal, Inf, NaN };

// Checks the accepted grammar; on success `negative` tells the sign.
FloatForm classify(std::string_view t, bool& negative) {
  negative = false;
  std::size_t i = 0;
  // One sign is read; a second stays in the text and matches nothing below, so "+-1" is Invalid.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::string_view rest = t.substr(i);
  if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity")) return FloatForm::Inf;
  if (ascii_iequals(rest, "nan")) return FloatForm::NaN;
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "1." and ".5" pass while "." and
  // "-" stop here.
  if (digits == 0) return FloatForm::Invalid;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return FloatForm::Invalid;
  }
  return i == t.size() ? FloatForm::Decimal : FloatForm::Invalid;
}

template <class F>
std::optional<F> parse_float(std::string_view text) {
  bool negative;
  switch (classify(text, negative)) {
    case FloatForm::Invalid:
      return std::nullopt;
    case FloatForm::Inf:
      return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    case FloatForm::NaN:
      return negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
    case FloatForm::Decimal:
      break;
  }
  // glibc's strto*_l round correctly, give inf on overflow and a signed zero
  // on underflow, which is exactly the rule we want.
  const std::string copy(text);
  // The copy supplies the terminating NUL that a string_view lacks. A float is converted straight
  // from the text, because narrowing a double would round twice and could miss the nearest float.
  if constexpr (std::is_same_v<F, float>) {
    return strtof_l(copy.c_str(), nullptr, c_locale());
  } else {
    return strtod_l(copy.c_str(), nullptr, c_locale());
  }
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) { return parse_float<double>(text); }
std::optional<float> parse_f32(std::string_view text) { return parse_float<float>(text); }

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    // At the top of the range, 1844674407370955161 * 10 + 5 is exactly the 64-bit maximum; a last
    // digit of 6 overflows the addition.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (negative) return v;
  // The minimum has no positive counterpart, so "9223372036854775808" is refused here, while the
  // same digits after '-' have already returned.
  if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -v;
}

std::optional<bool> parse_bool_word(std::string_view text) {
  for (std::string_view w : {"true", "yes", "on", "1"})
    if (ascii_iequals(text, w)) return true;
  for (std::string_view w : {"false", "no", "off", "0"})
    if (ascii_iequals(text, w)) return false;
  return std::nullopt;
}

}  // namespace zorv::util
