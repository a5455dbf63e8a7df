// Strict parsing of number and boolean texts. The whole text must match; no
// trimming happens here (see text.h). Every function returns std::nullopt for
// a text that does not match and never throws. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zorv::util {

// Decimal floating-point text: optional '+'/'-', then "inf", "infinity" or
// "nan" (any case), or digits with an optional point and fraction (at least
// one digit before or after the point), then an optional exponent e/E with
// optional sign and at least one digit. "1e3", ".5", "1.", "-inf", "NaN" parse;
// "1,5", "0x10", "1e", ".", "1.5 m", "" do not. The nearest double (ties to
// even); too large gives infinity of its sign, too small zero of its sign.
std::optional<double> parse_f64(std::string_view text);

// The same grammar, rounded once to the nearest 32-bit float.
std::optional<float> parse_f32(std::string_view text);

// Unsigned decimal: an optional single '+', then one or more ASCII digits
// (leading zeros allowed); the value must fit in 64 bits. "+7" -> 7,
// "042" -> 42; "-0", "+", "1.0", "4_2", "18446744073709551616" -> nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// Signed decimal: an optional '+' or '-', then one or more ASCII digits; the
// value must fit in a signed 64-bit integer.
std::optional<std::int64_t> parse_i64(std::string_view text);

// The eight boolean words, ASCII letters compared without case:
// "true" "yes" "on" "1" -> true; "false" "no" "off" "0" -> false.
std::optional<bool> parse_bool_word(std::string_view text);

}  // namespace zorv::util
