// The tests and texts of the fixed rules, shared by the rule objects
// (rules.cpp) and the ready-made compositions (ready_made.cpp), which run
// the same tests without rule objects in between. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zorv/validation/rules.h"  // code_point_length

namespace zorv::validation::checks {

// The fixed texts of one kind of error.
struct ErrorTexts {
  const char* message;
  const char* code;
};

inline constexpr ErrorTexts kNotEmpty{"Value cannot be empty", "NOT_EMPTY"};
inline constexpr ErrorTexts kEmail{"Invalid email format", "EMAIL"};
inline constexpr ErrorTexts kUrl{"Invalid URL format", "URL"};
inline constexpr ErrorTexts kIpFormat{"Invalid IP address format", "IP_ADDRESS"};
inline constexpr ErrorTexts kIpRange{"IP address octet out of range", "IP_ADDRESS_RANGE"};
inline constexpr ErrorTexts kAlphanumeric{"Value must contain only alphanumeric characters", "ALPHANUMERIC"};
inline constexpr const char* kMinLengthCode = "MIN_LENGTH";
inline constexpr const char* kMaxLengthCode = "MAX_LENGTH";

// "Value must be at least {min} characters" / "Value must be at most {max} characters".
std::string min_length_message(std::uint64_t min);
std::string max_length_message(std::uint64_t max);

// True when the value passes.
bool not_empty(std::string_view value) noexcept;
bool email(std::string_view value) noexcept;
bool alphanumeric(std::string_view value) noexcept;
inline bool min_length(std::string_view value, std::uint64_t min) noexcept {
  // A text of at least `min` bytes may still be short in code points; only
  // shorter ones need counting.
  return value.size() >= min && code_point_length(value) >= min;
}
inline bool max_length(std::string_view value, std::uint64_t max) noexcept {
  return value.size() <= max || code_point_length(value) <= max;
}
// Null when the value is an IPv4 address; else the texts of its error.
const ErrorTexts* ip_address(std::string_view value) noexcept;

}  // namespace zorv::validation::checks
