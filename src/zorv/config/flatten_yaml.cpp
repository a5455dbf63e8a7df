#include <cctype>

#include "zorv/config/flatten_formats.h"
#include "zorv/util/number_parse.h"

namespace zorv {
namespace detail {
std::string config_map_child(std::string_view prefix, std::string_view key);
std::string config_list_child(std::string_view prefix, std::size_t index);
}  // namespace detail

namespace {

enum class ScalarKind { String, Null, Bool, Int, Float };

struct Resolved {
  ScalarKind kind;
  std::string text;  // the text to store
};

bool all_of(std::string_view s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(static_cast<unsigned char>(c))) return false;
  return true;
}

int is_octal(int c) { return c >= '0' && c <= '7'; }

bool is_yaml_float(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  for (std::string_view w : {".inf", ".Inf", ".INF"})
    if (body == w) return true;
  for (std::string_view w : {".nan", ".NaN", ".NAN"})
    if (s == w) return true;
  // (\.[0-9]+ | [0-9]+(\.[0-9]*)?) ([eE][-+]?[0-9]+)?
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == body.size();
}

std::optional<std::string> yaml_integer(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    const std::string_view digits = s.substr(2);
    const bool hex = s[1] == 'x';
    if (!all_of(digits, hex ? isxdigit : is_octal)) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
      const unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                                      : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
      if (__builtin_mul_overflow(v, hex ? 16u : 8u, &v) || __builtin_add_overflow(v, d, &v)) return std::nullopt;
    }
    return std::to_string(v);
  }
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (!all_of(body, isdigit)) return std::nullopt;
  if (s.front() == '-') {
    if (auto v = util::parse_i64(s)) return std::to_string(*v);
    return std::nullopt;
  }
  if (auto v = util::parse_u64(s)) return std::to_string(*v);
  return std::nullopt;
}

// Core-schema resolution of a scalar node; quoted scalars ("!" tag) and
// explicit !!str are always strings.
Resolved resolve_scalar(const YAML::Node& n) {
  const std::string& text = n.Scalar();
  const std::string& tag = n.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return {ScalarKind::String, text};
  for (std::string_view w : {"", "~", "null", "Null", "NULL"})
    if (text == w) return {ScalarKind::Null, ""};
  for (std::string_view w : {"true", "True", "TRUE"})
    if (text == w) return {ScalarKind::Bool, "true"};
  for (std::string_view w : {"false", "False", "FALSE"})
    if (text == w) return {ScalarKind::Bool, "false"};
  if (auto i = yaml_integer(text)) return {ScalarKind::Int, *i};
  if (is_yaml_float(text)) return {ScalarKind::Float, text};
  // An integer too large for 64 bits reads as a floating-point number.
  {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    if (all_of(body, isdigit)) return {ScalarKind::Float, text};
  }
  return {ScalarKind::String, text};
}

bool is_string_key(const YAML::Node& key) {
  return key.IsScalar() && resolve_scalar(key).kind == ScalarKind::String;
}

}  // namespace

void flatten_yaml(const YAML::Node& root, std::string_view prefix, Config& target) {
  // A document that is empty (or only null) adds nothing.
  if (prefix.empty() && (root.IsNull() || !root.IsDefined())) return;
  struct Item {
    YAML::Node value;
    std::string prefix;
  };
  std::vector<Item> stack;
  stack.push_back({root, std::string(prefix)});
  std::vector<Item> children;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const YAML::Node& n = item.value;
    children.clear();
    switch (n.Type()) {
      case YAML::NodeType::Map:
        for (auto it = n.begin(); it != n.end(); ++it) {
          if (!is_string_key(it->first)) continue;
          children.push_back({it->second, detail::config_map_child(item.prefix, it->first.Scalar())});
        }
        break;
      case YAML::NodeType::Sequence: {
        std::size_t i = 0;
        for (auto it = n.begin(); it != n.end(); ++it, ++i)
          children.push_back({*it, detail::config_list_child(item.prefix, i)});
        break;
      }
      case YAML::NodeType::Scalar:
        target.set(item.prefix, resolve_scalar(n).text);
        continue;
      case YAML::NodeType::Null:
        target.set(item.prefix, "");
        continue;
      case YAML::NodeType::Undefined:
        continue;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

}  // namespace zorv
