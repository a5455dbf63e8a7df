/*
 * Reads JSON from one position in the text, either token by token or as whole trees. read_value
 * chooses a reader by the next byte; the array and object readers call it again for their
 * contents, so the three recurse together and carry the depth along. The readers share the
 * position: on success it stands just past what was read, and the first error ends the whole read.
 * The dialect changes the wording and position of some errors, and where a few of them are found.
 */
#include "zorv/util/json_cursor.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"

namespace zorv::util {

using nlohmann::json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Error JsonCursor::error_at(std::string_view description, std::size_t pos) const {
  pos = std::min(pos, s_.size());
  const std::string_view before = s_.substr(0, pos);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  // At the end of the input the column is that of the last character read.
  const std::size_t column = pos < s_.size() ? pos - line_start + 1 : pos - line_start;
  return Error::from_json_error(std::string(description), line, column);
}

// Here `end` is a count of bytes consumed, and the column is that of the last of them. It is 0
// when that byte is a line feed, since the count starts again on the new line.
Error JsonCursor::error_after(std::string_view description, std::size_t end) const {
  end = std::min(end, s_.size());
  const std::string_view before = s_.substr(0, end);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = nl == std::string_view::npos ? end : end - nl - 1;
  return Error::from_json_error(std::string(description), line, column);
}

Error JsonCursor::error_here(std::string_view description) const {
  return dialect_ == JsonDialect::strict ? error_at(description, pos_) : error_after(description, pos_ + 1);
}

// Expects the cursor on the first digit, after the 'u'. For 00e9 v goes 0, 0, 14, 233. Four digits
// give at most 0xFFFF, so v cannot overflow. On a bad digit the cursor stays on it.
Result<unsigned> JsonCursor::hex4() {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (eof()) return fail(error_here("EOF while parsing a string"));
    const char c = peek();
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return fail(error_here("invalid escape"));
    v = v * 16 + d;
    ++pos_;
  }
  return v;
}

Result<std::string> JsonCursor::read_string() {
  const bool serde = dialect_ == JsonDialect::serde;
  // The opening quote is skipped unchecked; the caller must already have seen it. The result holds
  // the decoded text, without quotes or escapes.
  ++pos_;  // '"'
  std::string out;
  for (;;) {
    // Plain ASCII runs are copied whole.
    std::size_t run = pos_;
    while (run < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(s_.substr(pos_, run - pos_));
    pos_ = run;
    if (eof()) return fail(error_here("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      char32_t cp;
      const std::size_t n = decode_utf8(s_, pos_, cp);
      if (n == 0) return fail(error_here("invalid UTF-8 in string"));
      out.append(s_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    // Kept because the strict dialect reports a bad surrogate at the backslash, which the cursor
    // has passed by then.
    const std::size_t esc = pos_;  // '\'
    ++pos_;
    if (eof()) return fail(error_here("EOF while parsing a string"));
    const char e = peek();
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
        ++pos_;
        auto high = hex4();
        if (!high) return fail(high.error());
        char32_t cp = *high;
        // A low surrogate is valid only as the second half of a pair, and the branch below
        // consumes that half itself, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return fail(serde ? error_after("lone leading surrogate in hex escape", pos_)
                            : error_at("lone trailing surrogate in hex escape", esc));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // The bounds test comes first, so neither index can go past the end.
          if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
            return fail(serde ? error_after("unexpected end of hex escape", pos_)
                              : error_at("lone leading surrogate in hex escape", esc));
          pos_ += 2;
          auto low = hex4();
          if (!low) return fail(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF)
            return fail(serde ? error_after("lone leading surrogate in hex escape", pos_)
                              : error_at("invalid unicode code point", esc));
          // Each half carries ten bits. For D83D DE00 the high half gives 0x3D << 10 = 0xF400 and
          // the low half 0x200; with 0x10000 added that makes U+1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(out, cp);
        continue;  // the cursor is already past the escape
      }
      default:
        return fail(error_here("invalid escape"));
    }
    ++pos_;
  }
}

// Checks the form of a number without computing its value. The token keeps the text as written,
// sign included, and records whether it had a fraction or exponent, so that the caller can choose
// the type.
Result<JsonNumberToken> JsonCursor::read_number() {
  const bool serde = dialect_ == JsonDialect::serde;
  const std::size_t start = pos_;
  JsonNumberToken n;
  if (!eof() && peek() == '-') {
    n.negative = true;
    ++pos_;
  }
  if (eof() || !is_digit(peek())) {
    // Serde reports end of input only if nothing was read; a lone "-" gives "expected value"
    // there, but the end-of-input error in strict.
    if (serde) return fail(error_here(eof() && pos_ == start ? "EOF while parsing a value" : "expected value"));
    return fail(error_here(eof() ? "EOF while parsing a value" : "invalid number"));
  }
  if (peek() == '0') {
    ++pos_;
    // No digit may follow a leading zero. Serde refuses "01" here; strict returns the token "0"
    // and leaves the 1 for the caller, which finds no comma, bracket or end there.
    if (serde && !eof() && is_digit(peek())) return fail(error_after("invalid number", pos_));
  } else {
    while (!eof() && is_digit(peek())) ++pos_;
  }
  // Digits must follow a '.' or an exponent mark.
  auto digits = [&]() -> Status {
    if (!eof() && is_digit(peek())) {
      while (!eof() && is_digit(peek())) ++pos_;
      return {};
    }
    // For "1.x" serde names the last byte read, the point at column 2, while strict names the x at
    // column 3.
    if (serde) return fail(error_after("invalid number", pos_));
    return fail(error_here(eof() ? "EOF while parsing a value" : "invalid number"));
  };
  if (!eof() && peek() == '.') {
    n.integral = false;
    ++pos_;
    if (auto st = digits(); !st) return fail(st.error());
  }
  if (!eof() && (peek() == 'e' || peek() == 'E')) {
    n.integral = false;
    ++pos_;
    if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
    if (auto st = digits(); !st) return fail(st.error());
  }
  n.text = s_.substr(start, pos_ - start);
  return n;
}

// ---- trees -------------------------------------------------------------------

Status JsonCursor::literal(std::string_view word) {
  // Stops at the first byte that differs: "nul" is an end-of-input error, "nulx" fails on the x.
  // What follows a complete word is left to the caller, so "truex" fails there.
  for (char w : word) {
    if (eof()) return fail(error_here("EOF while parsing a value"));
    if (peek() != w) return fail(error_here("expected ident"));
    ++pos_;
  }
  return {};
}

Result<json> JsonCursor::read_number_value() {
  const std::size_t start = pos_;
  auto token = read_number();
  if (!token) return fail(token.error());
  const std::string_view text = token->text;
  if (token->integral) {
    if (token->negative) {
      // An integer has no negative zero, so "-0" goes on to the double below and keeps its sign.
      // Integers that the integer parsers refuse take the same path.
      if (text != "-0")
        if (auto v = parse_i64(text)) return json(*v);
    } else if (auto v = parse_u64(text)) {
      return json(*v);
    }
  }
  // Dereferenced without a check, relying on parse_f64 to accept every token that read_number lets
  // through. An infinite result is refused at `start`, since the cursor is already past the
  // number.
  const double d = *parse_f64(text);
  if (std::isinf(d)) return fail(error_at("number out of range", start));
  return json(d);
}

Result<json> JsonCursor::read_value(std::size_t depth, std::size_t max_depth, bool reject_duplicate_keys) {
  if (eof()) return fail(error_here("EOF while parsing a value"));
  const char c = peek();
  switch (c) {
    case '{':
    case '[':
      // `depth` is the number of containers already open. With max_depth 3, "[[[" fails on the
      // third bracket, where depth is 2 and 2 + 1 >= 3. This also bounds the recursion, because
      // each nested call comes through here.
      if (depth + 1 >= max_depth) return fail(error_here("recursion limit exceeded"));
      return c == '{' ? read_object(depth + 1, max_depth, reject_duplicate_keys)
                      : read_array(depth + 1, max_depth, reject_duplicate_keys);
    case '"': {
      auto s = read_string();
      if (!s) return fail(s.error());
      return json(std::move(*s));
    }
    case 't':
      if (auto st = literal("true"); !st) return fail(st.error());
      return json(true);
    case 'f':
      if (auto st = literal("false"); !st) return fail(st.error());
      return json(false);
    case 'n':
      if (auto st = literal("null"); !st) return fail(st.error());
      return json(nullptr);
    default:
      if (c == '-' || is_digit(c)) return read_number_value();
      return fail(error_here("expected value"));
  }
}

Result<json> JsonCursor::read_array(std::size_t depth, std::size_t max_depth, bool reject_duplicate_keys) {
  ++pos_;  // '['
  json arr = json::array();
  skip_ws();
  if (eof()) return fail(error_here("EOF while parsing a list"));
  // An empty array is settled before the loop, so inside the loop a closing bracket is accepted
  // only after an element.
  if (peek() == ']') {
    ++pos_;
    return arr;
  }
  for (;;) {
    skip_ws();
    auto v = read_value(depth, max_depth, reject_duplicate_keys);
    if (!v) return v;
    arr.push_back(std::move(*v));
    skip_ws();
    if (eof()) return fail(error_here("EOF while parsing a list"));
    if (peek() == ',') {
      ++pos_;
      skip_ws();
      // Tested here to give the precise message; read_value would only say "expected value". If
      // the input ends after the comma, read_value reports that on the next round.
      if (!eof() && peek() == ']') return fail(error_here("trailing comma"));
      continue;
    }
    if (peek() == ']') {
      ++pos_;
      return arr;
    }
    return fail(error_here("expected `,` or `]`"));
  }
}

Result<json> JsonCursor::read_object(std::size_t depth, std::size_t max_depth, bool reject_duplicate_keys) {
  ++pos_;  // '{'
  json obj = json::object();
  skip_ws();
  if (eof()) return fail(error_here("EOF while parsing an object"));
  if (peek() == '}') {
    ++pos_;
    return obj;
  }
  for (;;) {
    skip_ws();
    if (eof()) return fail(error_here("EOF while parsing an object"));
    if (peek() != '"') return fail(error_here("key must be a string"));
    // Remembered so that a duplicate is reported at its key, although the value has been read by
    // then.
    const std::size_t key_pos = pos_;
    auto key = read_string();
    if (!key) return fail(key.error());
    skip_ws();
    if (eof()) return fail(error_here("EOF while parsing an object"));
    if (peek() != ':') return fail(error_here("expected `:`"));
    ++pos_;
    skip_ws();
    auto value = read_value(depth, max_depth, reject_duplicate_keys);
    if (!value) return value;
    if (reject_duplicate_keys && obj.contains(*key)) return fail(error_at("duplicate key", key_pos));
    // Assignment through [] replaces an earlier member, so the last one wins when duplicates are
    // allowed.
    obj[std::move(*key)] = std::move(*value);
    skip_ws();
    if (eof()) return fail(error_here("EOF while parsing an object"));
    if (peek() == ',') {
      ++pos_;
      skip_ws();
      // Without this test the next round would report the brace as "key must be a string".
      if (!eof() && peek() == '}') return fail(error_here("trailing comma"));
      continue;
    }
    if (peek() == '}') {
      ++pos_;
      return obj;
    }
    return fail(error_here("expected `,` or `}`"));
  }
}

}  // namespace zorv::util
