// Configuration file flattening: a parsed JSON, TOML or YAML document becomes
// `set` operations on a Config — nested maps and lists turn into dotted keys
// ("server.port", "hosts.0"), scalars into fixed texts per format. Stateless.
//
// Map entries are visited in ascending byte order of their keys for JSON and
// TOML and in document order for YAML; list elements in index order; when two
// paths give one key, the one visited later wins. Flattening is iterative, so
// deep documents cannot exhaust the stack. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zorv/config/config.h"

namespace zorv {

enum class ConfigFormat { Json, Yaml, Toml };

// The lower-cased extension of the path's last component, or "" when it has
// none: "conf/APP.JSON" -> "json"; "x", ".json", ".." -> "".
std::string config_file_extension(std::string_view path);

// "json" -> Json, "yaml"/"yml" -> Yaml, "toml" -> Toml, anything else nullopt.
std::optional<ConfigFormat> config_format_for_extension(std::string_view lowered_extension);

// Parses `content` as one document of `format` (a stream of documents for
// YAML) and flattens it into `target` under the empty prefix. Returns false,
// with `target` untouched, when the reader rejects the content (syntax error,
// trailing text, JSON nested 128 levels or more, TOML or YAML past their
// readers' nesting limits).
bool parse_and_flatten(ConfigFormat format, std::string_view content, Config& target);

// JSON: strings as their content, true/false, null as "", integers in decimal
// (0..2^64-1 and -1..-2^63), other numbers as util::float_text_json
// ("-0.0", "100.0", "2e+19"). A list at the top gives ".0", ".1", ...; a
// scalar at the top the empty key.
void flatten_json(const nlohmann::json& value, std::string_view prefix, Config& target);

// TOML and YAML flattening (flatten_toml, flatten_yaml) are declared in
// "zorv/config/flatten_formats.h", which pulls in the readers' headers.

}  // namespace zorv
