// Flattening of TOML and YAML documents (see flatten.h for the rules shared by
// all formats). Kept apart because it includes the toml++ header.
#pragma once

#include <string_view>

#include <toml++/toml.h>

#include "zorv/config/config.h"

namespace zorv {

// TOML: strings as their content, booleans "true"/"false", integers in
// decimal, floats as util::float_text_positional ("10", "0.5", "-0", "NaN",
// "inf"), dates and times in TOML text form ("1979-05-27T07:32:00.5+05:30",
// "Z" for a zero offset, nanoseconds without trailing zeros).
void flatten_toml(const toml::node& value, std::string_view prefix, Config& target);

// Reads `content` as TOML and flattens it into `target`; false (target
// untouched) for a syntax error or a dotted key or table header of more than
// 256 components, which the reader would follow deeper than the stack allows.
bool parse_and_flatten_toml(std::string_view content, Config& target);

// Reads `content` as a YAML stream and flattens each document into `target`
// in turn (core-schema resolution of plain scalars): strings as their
// content, floats exactly as written ("1.50", "1e3", ".inf"), integers as the
// decimal value (0x1F -> "31", 0o17 -> "15"), booleans "true"/"false", null as
// "". A mapping entry whose key is not a string (8080, true, ~, a list) is
// skipped whole; an empty or null document adds nothing. False (target
// untouched) for a syntax error, an unknown alias, an alias that refers to
// the collection it is inside of (a cycle), or aliases that expand a
// document by more than 100,000 nodes.
bool parse_and_flatten_yaml(std::string_view content, Config& target);

}  // namespace zorv
