/*
 * Walks a parsed JSON tree with an explicit stack and stores each scalar under the key path built
 * on the way down. parse_and_flatten dispatches by format: JSON is parsed and walked here, while
 * TOML and YAML go to their own functions, which borrow the key-joining helpers through the detail
 * wrappers. A path becomes a format in two steps, and config_format_for_extension compares
 * case-sensitively, so it needs the lowered text that config_file_extension returns.
 */
#include <nlohmann/json.hpp>

#include "zorv/config/flatten.h"
#include "zorv/config/flatten_formats.h"
#include "zorv/util/float_text.h"
#include "zorv/util/json.h"
#include "zorv/util/text.h"

namespace zorv {

std::string config_file_extension(std::string_view path) {
  // The last component, ignoring trailing separators and "." components the
  // way path normalisation would.
  for (;;) {
    // One ending is removed per turn, because removing one can expose another: "conf/app.json/./"
    // loses "/", then "/.", and "conf/app.json" is left, giving "json".
    if (!path.empty() && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  // Bytes that are not UTF-8 count as no extension, so the caller sees the same "" as for a bare
  // name.
  if (!util::is_valid_utf8(ext)) return {};
  return util::ascii_lower(ext);
}

std::optional<ConfigFormat> config_format_for_extension(std::string_view ext) {
  if (ext == "json") return ConfigFormat::Json;
  if (ext == "yaml" || ext == "yml") return ConfigFormat::Yaml;
  if (ext == "toml") return ConfigFormat::Toml;
  return std::nullopt;
}

namespace {

std::string map_child(std::string_view prefix, std::string_view key) {
  // Top-level keys get no leading dot. An empty key at the top leaves the prefix empty too, so
  // {"": {"a": 1}} stores "a".
  if (prefix.empty()) return std::string(key);
  std::string out;
  out.reserve(prefix.size() + 1 + key.size());
  out.append(prefix).append(".").append(key);
  return out;
}

// Unlike map_child, this adds the dot even to an empty prefix, which is why a top-level list gives
// ".0" and not "0".
std::string list_child(std::string_view prefix, std::size_t index) {
  std::string out(prefix);
  out += '.';
  out += std::to_string(index);
  return out;
}

std::string json_scalar_text(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::string: return v.get<std::string>();
    case T::boolean: return v.get<bool>() ? "true" : "false";
    case T::number_integer: return std::to_string(v.get<std::int64_t>());
    // Values above 2^63-1 fit only the unsigned type; reading them as int64 would turn
    // 18446744073709551615 into -1.
    case T::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case T::number_float: return util::float_text_json(v.get<double>());
    default: return {};  // null
  }
}

}  // namespace

void flatten_json(const nlohmann::json& root, std::string_view prefix, Config& target) {
  struct Item {
    const nlohmann::json* value;
    std::string prefix;
  };
  std::vector<Item> stack;
  stack.push_back({&root, std::string(prefix)});
  while (!stack.empty()) {
    // The item is moved out before the pop because pushing its children may reallocate the stack;
    // a reference into it would dangle.
    Item item = std::move(stack.back());
    stack.pop_back();
    const nlohmann::json& v = *item.value;
    if (v.is_object()) {
      // std::map keeps ascending byte order; push in reverse to visit in order.
      const auto& obj = v.get_ref<const nlohmann::json::object_t&>();
      for (auto it = obj.rbegin(); it != obj.rend(); ++it) stack.push_back({&it->second, map_child(item.prefix, it->first)});
    } else if (v.is_array()) {
      for (std::size_t i = v.size(); i-- > 0;) stack.push_back({&v[i], list_child(item.prefix, i)});
    } else {
      // Only scalars reach this point. An empty object or list pushes nothing and so leaves no key
      // behind.
      target.set(item.prefix, json_scalar_text(v));
    }
  }
}

namespace detail {
// The TOML and YAML sources repeat these two declarations by hand, so a change of signature must
// be made there as well.
std::string config_map_child(std::string_view prefix, std::string_view key) { return map_child(prefix, key); }
std::string config_list_child(std::string_view prefix, std::size_t index) { return list_child(prefix, index); }
}  // namespace detail

bool parse_and_flatten(ConfigFormat format, std::string_view content, Config& target) {
  switch (format) {
    case ConfigFormat::Json: {
      auto doc = util::json_parse(content);
      if (!doc) return false;
      flatten_json(*doc, "", target);
      return true;
    }
    case ConfigFormat::Toml:
      return parse_and_flatten_toml(content, target);
    case ConfigFormat::Yaml:
      return parse_and_flatten_yaml(content, target);
  }
  return false;
}

}  // namespace zorv
