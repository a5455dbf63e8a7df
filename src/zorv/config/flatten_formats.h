// Flattening of TOML and YAML trees (see flatten.h for the rules shared by all
// formats). Kept apart because it includes the toml++ and yaml-cpp headers.
#pragma once

#include <string_view>

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "zorv/config/config.h"

namespace zorv {

// TOML: strings as their content, booleans "true"/"false", integers in
// decimal, floats as util::float_text_positional ("10", "0.5", "-0", "NaN",
// "inf"), dates and times in TOML text form ("1979-05-27T07:32:00.5+05:30",
// "Z" for a zero offset, nanoseconds without trailing zeros).
void flatten_toml(const toml::node& value, std::string_view prefix, Config& target);

// YAML (core-schema resolution of plain scalars): strings as their content,
// floats exactly as written ("1.50", "1e3", ".inf"), integers as the decimal
// value (0x1F -> "31", 0o17 -> "15"), booleans "true"/"false", null as "".
// A mapping entry whose key is not a string (8080, true, ~, a list) is
// skipped whole; an undefined node stores nothing.
void flatten_yaml(const YAML::Node& value, std::string_view prefix, Config& target);

}  // namespace zorv
