/*
 * Formats floating-point numbers from their shortest round-trip digits. The public functions first
 * settle non-finite values and zero, then split the magnitude into digits and a decimal exponent,
 * lay these out, and put the sign back last.
 */
#include "zorv/util/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zorv::util {
namespace {

// Splits the shortest scientific form "d.ddde+XX" into digits and exponent.
template <class F>
ShortestDigits shortest_of(F value) {
  char buf[64];
  // Works in the type F itself: 0.1f gives the digit 1, while the same value widened to double
  // would give 10000000149011612. The sign is dropped here and callers restore it.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  ShortestDigits out;
  const std::size_t e = s.find('e');
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') out.digits += s[i];
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  std::string_view exp = s.substr(e + 1);
  // from_chars accepts a leading '-' but not a '+'.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
  return out;
}

// Positional layout of digits d1..dn times 10^e, without exponent.
std::string positional(const ShortestDigits& d, bool whole_gets_point_zero) {
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  std::string out;
  if (e < 0) {
    out = "0.";
    // For 1.5e-7 the digits are 15 and e is -7, so six zeros go between the point and the digits:
    // 0.00000015.
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += d.digits;
  } else if (n <= e + 1) {
    out = d.digits;
    // The digits end at or before the units place and zeros fill the rest: digit 2 with e = 3 gets
    // three zeros, 2000.
    out.append(static_cast<std::size_t>(e + 1 - n), '0');
    if (whole_gets_point_zero) out += ".0";
  } else {
    // The first e + 1 digits are the whole part: 12325 with e = 2 splits into 123 and 25.
    out = d.digits.substr(0, static_cast<std::size_t>(e + 1));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(e + 1));
  }
  return out;
}

// Must run before shortest_of, which looks for an 'e' that the text of an infinity or NaN does not
// have. `out` is written only when the result is true.
template <class F>
bool non_finite_text(F value, std::string& out) {
  if (std::isnan(value)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

template <class F>
std::string positional_text(F value) {
  std::string out;
  if (non_finite_text(value, out)) return out;
  const bool neg = std::signbit(value);
  // -0.0 compares equal to 0, so its sign can come only from signbit.
  if (value == 0) return neg ? "-0" : "0";
  out = positional(shortest_of(value), false);
  return neg ? "-" + out : out;
}

}  // namespace

ShortestDigits shortest_digits(double value) { return shortest_of(value); }
ShortestDigits shortest_digits(float value) { return shortest_of(value); }

std::string float_text_json(double value) {
  std::string out;
  if (non_finite_text(value, out)) return out;
  const bool neg = std::signbit(value);
  if (value == 0) return neg ? "-0.0" : "0.0";
  const ShortestDigits d = shortest_of(value);
  if (d.exponent >= -5 && d.exponent <= 15) {
    out = positional(d, true);
  } else {
    out = d.digits.substr(0, 1);
    if (d.digits.size() > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += d.exponent < 0 ? "e-" : "e+";
    // Written from the integer, so the exponent has no padding zero: e-7, where to_chars writes
    // e-07.
    out += std::to_string(std::abs(d.exponent));
  }
  return neg ? "-" + out : out;
}

std::string float_text_positional(double value) { return positional_text(value); }
std::string float_text_positional(float value) { return positional_text(value); }

}  // namespace zorv::util
