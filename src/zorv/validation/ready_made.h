// Ready-made validations of the fields applications check most often. Each is
// a fixed composition of rules run once on a present value; errors carry the
// composition's field name and come in rule order (every rule runs).
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "zorv/validation/result.h"

namespace zorv::validation {

// "email": Email, MaxLength 255.
ValidationResult validate_email(std::string_view value);
// "username": NotEmpty, MinLength 3, MaxLength 32, Alphanumeric.
ValidationResult validate_username(std::string_view value);
// "password": NotEmpty, MinLength 8.
ValidationResult validate_password(std::string_view value);
// "url": Url.
ValidationResult validate_url(std::string_view value);
// "ip": IpAddress.
ValidationResult validate_ip(std::string_view value);
// `field_name`: MinLength min, MaxLength max (min above max fails every value).
ValidationResult validate_length(std::string_view field_name, std::string_view value, std::uint64_t min,
                                 std::uint64_t max);
// `field_name`: NotEmpty.
ValidationResult validate_not_empty(std::string_view field_name, std::string_view value);

}  // namespace zorv::validation
