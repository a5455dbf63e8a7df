// Validation rules: each checks one text value and either accepts it or
// returns one ValidationError (field "value", severity Error) saying why not.
//
// Rules are immutable once built and held through shared ownership, so one
// rule object may sit in several runners and be used from any number of
// threads at once. The six fixed patterns keep their regular-expression
// meaning; the five that admit only ASCII are matched by hand, the numeric
// one (Unicode digits) by RE2, compiled on first use, once per process.
// Lengths are counted in Unicode code points. A rule
// never fails, logs or throws: every outcome is a pass or one error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/validation/result.h"

namespace zorv::validation {

class Validator {
 public:
  virtual ~Validator() = default;
  // Absent when `value` (UTF-8) passes; otherwise a new error.
  virtual std::optional<ValidationError> validate(std::string_view value) const = 0;
  // The rule's kind name: "NotEmpty", "MinLength", "Email", "Url", ...
  virtual std::string_view name() const noexcept = 0;
};

using ValidatorPtr = std::shared_ptr<const Validator>;

// Construction never fails and never checks its parameters: a MinLength above
// a MaxLength, or a Range whose min exceeds its max, simply makes values fail.

// Fails when nothing but Unicode white space is left: "Value cannot be empty", NOT_EMPTY.
ValidatorPtr not_empty();
// Fewer than `min` code points: "Value must be at least {min} characters", MIN_LENGTH.
ValidatorPtr min_length(std::uint64_t min);
// More than `max` code points: "Value must be at most {max} characters", MAX_LENGTH.
ValidatorPtr max_length(std::uint64_t max);
// ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$: "Invalid email format", EMAIL.
ValidatorPtr email();
// Not an absolute URL by the WHATWG URL Standard: "Invalid URL format", URL.
ValidatorPtr url();
// Not four dot-separated runs of 1..3 ASCII digits: "Invalid IP address format",
// IP_ADDRESS; a part above 255 (leading zeros allowed): "IP address octet out of
// range", IP_ADDRESS_RANGE.
ValidatorPtr ip_address();
// 8-4-4-4-12 hexadecimal digits, any case: "Invalid UUID format", UUID.
ValidatorPtr uuid();
// ^[A-Za-z0-9+/]*={0,2}$ (the empty text passes): "Invalid Base64 format", BASE64.
ValidatorPtr base64();
// ASCII letters and digits, at least one: "Value must contain only alphanumeric
// characters", ALPHANUMERIC.
ValidatorPtr alphanumeric();
// An optional "-", Unicode decimal digits, an optional "." and more digits:
// "Value must be a valid number", NUMERIC.
ValidatorPtr numeric();
// `substring` (copied) does not occur, case-sensitive; the empty substring accepts
// everything: "Value must contain '{substring}'", CONTAINS.
ValidatorPtr contains(std::string substring);
// The three value rules judge only texts that read as a signed 64-bit integer
// (an optional "+"/"-" and ASCII digits, nothing else); any other text passes.
// Bounds are inclusive.
ValidatorPtr min_value(std::int64_t min);  // "Value must be at least {min}", MIN_VALUE
ValidatorPtr max_value(std::int64_t max);  // "Value must be at most {max}", MAX_VALUE
ValidatorPtr range(std::int64_t min, std::int64_t max);  // "Value must be between {min} and {max}", RANGE

// Length of UTF-8 text in code points (bytes that do not continue a sequence).
std::uint64_t code_point_length(std::string_view text) noexcept;

}  // namespace zorv::validation
