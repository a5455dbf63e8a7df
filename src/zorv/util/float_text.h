// Text forms of floating-point numbers. Every form uses the shortest digit
// string that reads back as the same value. Stateless, thread-safe.
#pragma once

#include <string>

namespace zorv::util {

// JSON number layout (configuration flattening, JSON writer).
// With the shortest digits d1..dn and decimal exponent e (value = d1.d2..dn x 10^e):
//   zero                 -> "0.0" / "-0.0"
//   0 <= e <= 15         -> positional, ".0" when whole: 10.0 -> "10.0",
//                           1e15 -> "1000000000000000.0", 123.25 -> "123.25"
//   -5 <= e <= -1        -> "0.000ddd": 0.5 -> "0.5", 0.00001 -> "0.00001"
//   otherwise            -> exponent: 1e16 -> "1e+16", 1.5e-7 -> "1.5e-7",
//                           0.000001 -> "1e-6", 2e19 -> "2e+19"
// Non-finite values give "NaN", "inf", "-inf" (the JSON writer writes null).
std::string float_text_json(double value);

// Plain positional notation, never an exponent, no fraction when whole
// (TOML float values, metrics text export, log displays):
//   10.0 -> "10", 0.5 -> "0.5", 1e20 -> "100000000000000000000",
//   1.5e-7 -> "0.00000015", -0.0 -> "-0", NaN -> "NaN", inf -> "inf", -inf -> "-inf"
std::string float_text_positional(double value);

// The same form for a 32-bit float, with the shortest digits of the float
// itself: 0.1f -> "0.1", 33.3f -> "33.3".
std::string float_text_positional(float value);

// Shortest round-trip digits and decimal exponent of a finite, non-zero
// |value|: 123.25 -> digits "12325", exponent 2. Used by the forms above.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double value);
ShortestDigits shortest_digits(float value);

}  // namespace zorv::util
