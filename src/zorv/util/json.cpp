#include "zorv/util/json.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "zorv/util/float_text.h"
#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"

namespace zorv::util {

using nlohmann::json;

// ---- writer ------------------------------------------------------------------

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t n = decode_utf8(s, i, cp);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD keeps the output valid UTF-8
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += static_cast<char>(c);
        }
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
    default:
      break;
  }
}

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

namespace {

struct ParseFailure {
  std::string description;
  std::size_t pos;  // byte index of the offending character; size() for EOF
};

class Reader {
 public:
  Reader(std::string_view text, const JsonParseOptions& options) : s_(text), opt_(options) {}

  json parse_document() {
    skip_ws();
    json v = parse_value(0);
    skip_ws();
    if (i_ < s_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(std::string description) { throw ParseFailure{std::move(description), i_}; }
  [[noreturn]] void fail_at(std::string description, std::size_t pos) {
    throw ParseFailure{std::move(description), pos};
  }

  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  void enter(std::size_t depth) {
    if (depth + 1 >= opt_.max_depth) fail("recursion limit exceeded");
  }

  json parse_value(std::size_t depth) {
    if (eof()) fail("EOF while parsing a value");
    const char c = peek();
    switch (c) {
      case '{': enter(depth); return parse_object(depth + 1);
      case '[': enter(depth); return parse_array(depth + 1);
      case '"': return json(parse_string());
      case 't': literal("true"); return json(true);
      case 'f': literal("false"); return json(false);
      case 'n': literal("null"); return json(nullptr);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        fail("expected value");
    }
  }

  void literal(std::string_view word) {
    for (char w : word) {
      if (eof()) fail("EOF while parsing a value");
      if (peek() != w) fail("expected ident");
      ++i_;
    }
  }

  json parse_array(std::size_t depth) {
    ++i_;  // '['
    json arr = json::array();
    skip_ws();
    if (eof()) fail("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      return arr;
    }
    for (;;) {
      skip_ws();
      arr.push_back(parse_value(depth));
      skip_ws();
      if (eof()) fail("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (!eof() && peek() == ']') fail("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return arr;
      }
      fail("expected `,` or `]`");
    }
  }

  json parse_object(std::size_t depth) {
    ++i_;  // '{'
    json obj = json::object();
    skip_ws();
    if (eof()) fail("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      return obj;
    }
    for (;;) {
      skip_ws();
      if (eof()) fail("EOF while parsing an object");
      if (peek() != '"') fail("key must be a string");
      const std::size_t key_pos = i_;
      std::string key = parse_string();
      skip_ws();
      if (eof()) fail("EOF while parsing an object");
      if (peek() != ':') fail("expected `:`");
      ++i_;
      skip_ws();
      json value = parse_value(depth);
      if (opt_.reject_duplicate_keys && obj.contains(key)) fail_at("duplicate key", key_pos);
      obj[std::move(key)] = std::move(value);
      skip_ws();
      if (eof()) fail("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (!eof() && peek() == '}') fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return obj;
      }
      fail("expected `,` or `}`");
    }
  }

  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) fail("EOF while parsing a string");
      const char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else fail("invalid escape");
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  std::string parse_string() {
    ++i_;  // '"'
    std::string out;
    for (;;) {
      if (eof()) fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        char32_t cp;
        const std::size_t n = decode_utf8(s_, i_, cp);
        if (n == 0) fail("invalid UTF-8 in string");
        out.append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (eof()) fail("EOF while parsing a string");
      const char e = peek();
      ++i_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const std::size_t esc = i_ - 2;
          char32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("lone trailing surrogate in hex escape", esc);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              fail_at("lone leading surrogate in hex escape", esc);
            i_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail_at("invalid unicode code point", esc);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          --i_;
          fail("invalid escape");
      }
    }
  }

  json parse_number() {
    const std::size_t start = i_;
    bool negative = false;
    bool integral = true;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    auto digit = [&] { return !eof() && peek() >= '0' && peek() <= '9'; };
    if (eof()) fail("EOF while parsing a value");
    if (!digit()) fail("invalid number");
    if (peek() == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (!eof() && peek() == '.') {
      integral = false;
      ++i_;
      if (eof()) fail("EOF while parsing a value");
      if (!digit()) fail("invalid number");
      while (digit()) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) fail("EOF while parsing a value");
      if (!digit()) fail("invalid number");
      while (digit()) ++i_;
    }
    const std::string_view text = s_.substr(start, i_ - start);
    if (integral) {
      if (negative) {
        if (text != "-0")
          if (auto v = parse_i64(text)) return json(*v);
      } else if (auto v = parse_u64(text)) {
        return json(*v);
      }
    }
    const double d = *parse_f64(text);
    if (std::isinf(d)) fail_at("number out of range", start);
    return json(d);
  }

  std::string_view s_;
  const JsonParseOptions& opt_;
  std::size_t i_ = 0;
};

}  // namespace

Result<json> json_parse(std::string_view text, const JsonParseOptions& options) {
  try {
    Reader reader(text, options);
    return reader.parse_document();
  } catch (const ParseFailure& f) {
    const std::size_t pos = std::min(f.pos, text.size());
    const std::string_view before = text.substr(0, pos);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    // An offending character is named by its own 1-based column; at the end
    // of the input the column is that of the last character read.
    const std::size_t column = pos < text.size() ? pos - line_start + 1 : pos - line_start;
    return fail(Error::from_json_error(f.description, line, column));
  }
}

}  // namespace zorv::util
