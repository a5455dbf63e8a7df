/*
 * Writes JSON trees as text and starts the strict reader. Both writer forms go through one
 * recursive function that differs only by its indent, and leaves go to the scalar and string
 * writers. Parsing is left to JsonCursor; the code here only makes sure that the text holds one
 * value and nothing after it. The control-character escapes are shared with callers that need them
 * outside JSON.
 */
#include "zorv/util/json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "zorv/util/control_escape.h"
#include "zorv/util/float_text.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/text.h"

namespace zorv::util {

using nlohmann::json;

// ---- writer ------------------------------------------------------------------

void append_control_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
  }
}

void append_escaping_controls(std::string& out, std::string_view s) {
  // Index of the first byte not yet copied. For a, line feed, b: at i = 1 the "a" is copied, the
  // escape follows, start becomes 2, and the final append adds the "b".
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    out.append(s.substr(start, i - start));
    append_control_escape(out, c);
    start = i + 1;
  }
  out.append(s.substr(start));
}

void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t n = decode_utf8(s, i, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD keeps the output valid UTF-8
        // Steps over one byte only, so decoding resumes at the next byte and a valid character
        // right after a bad byte is kept.
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      append_control_escape(out, c);
    } else {
      // U+007F also comes through here unchanged, unlike in append_escaping_controls, since JSON
      // does not require it to be escaped.
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

namespace {

void append_scalar(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      out += "null";
      break;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      // Kept apart from the signed case, because values above 2^63-1 do not fit in int64_t.
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case json::value_t::number_float: {
      const double d = v.get<double>();
      out += std::isfinite(d) ? float_text_json(d) : "null";
      break;
    }
    case json::value_t::string:
      append_json_string(out, v.get_ref<const std::string&>());
      break;
    // Objects, arrays and binary values end up here only if passed directly; append_value handles
    // them before it calls this function.
    default:
      break;
  }
}

// `level` is the depth of the value itself: its members are indented one step deeper, and the
// closing bracket returns to `level`. With indent 0 the newline helper does nothing, which gives
// the compact form.
void append_value(std::string& out, const json& v, int indent, int level) {
  const bool pretty = indent > 0;
  auto newline = [&](int lvl) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(lvl * indent), ' ');
  };
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      append_json_string(out, key);
      out += pretty ? ": " : ":";
      append_value(out, member, indent, level + 1);
    }
    newline(level);
    out += '}';
  } else if (v.is_array() || v.is_binary()) {
    // JSON has no binary type, so the bytes are written as an array of numbers: 1 and 255 become
    // [1,255]. The converted copy is a named local because `a` refers to it until the loop ends.
    const json arr = v.is_binary() ? json(std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end())) : json();
    const json& a = v.is_binary() ? arr : v;
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : a) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      append_value(out, element, indent, level + 1);
    }
    newline(level);
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

}  // namespace

std::string json_compact(const json& value) {
  std::string out;
  append_value(out, value, 0, 0);
  return out;
}

std::string json_pretty(const json& value) {
  std::string out;
  append_value(out, value, 2, 0);
  return out;
}

// ---- reader ------------------------------------------------------------------

Result<json> json_parse(std::string_view text, const JsonParseOptions& options) {
  // read_value does not skip leading space itself, so the first skip_ws must come before it. The
  // second one lets trailing space pass before the end-of-input check.
  JsonCursor cursor(text);
  cursor.skip_ws();
  auto value = cursor.read_value(0, options.max_depth, options.reject_duplicate_keys);
  if (!value) return value;
  cursor.skip_ws();
  if (!cursor.eof()) return fail(cursor.error_here("trailing characters"));
  return value;
}

}  // namespace zorv::util
