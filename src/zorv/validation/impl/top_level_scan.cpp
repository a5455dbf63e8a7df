// Mirrors util::JsonCursor's grammar step for step (the same whitespace,
// depth count, literals, trailing-comma and UTF-8 rules); numbers and
// escaped strings are read by the cursor itself, so their rules cannot drift.
#include "zorv/validation/impl/top_level_scan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "zorv/base/utf8.h"
#include "zorv/util/float_text.h"
#include "zorv/util/json.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/number_parse.h"

namespace zorv::validation {
namespace {

// json_parse refuses arrays and objects nested this deep.
constexpr std::size_t kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  bool eof() const { return p_ >= s_.size(); }
  std::size_t pos() const { return p_; }
  void set_pos(std::size_t pos) { p_ = pos; }
  char peek() const { return s_[p_]; }
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }

  // On the opening quote. `text` is the decoded content: a view of the
  // document, or of `storage` when the string holds escapes.
  bool string(std::string_view& text, std::string& storage) {
    const std::size_t start = p_++;
    const char* data = s_.data();
    const std::size_t size = s_.size();
    while (p_ < size) {
      while (p_ < size && kPlainStringByte[static_cast<unsigned char>(data[p_])]) ++p_;
      if (p_ == size) break;
      const auto c = static_cast<unsigned char>(data[p_]);
      if (c == '"') {
        text = s_.substr(start + 1, p_ - start - 1);
        ++p_;
        return true;
      }
      if (c == '\\') return escaped_string(start, text, storage);
      if (c < 0x20) return false;
      if (c >= 0x80) {
        char32_t cp;
        const std::size_t n = decode_utf8(s_, p_, cp);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      ++p_;
    }
    return false;
  }

  // The reader's number grammar; integers are summed on the way, so only
  // fractions, exponents and integers past 64 bits need the float reader.
  bool number(TopLevel* top) {
    const std::size_t start = p_;
    const bool negative = s_[p_] == '-';
    if (negative) ++p_;
    if (eof() || !is_digit(peek())) return false;
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (peek() == '0') {
      ++p_;
    } else {
      for (; !eof() && is_digit(peek()); ++p_) {
        const auto d = static_cast<std::uint64_t>(peek() - '0');
        if (magnitude > (UINT64_MAX - d) / 10) fits = false;
        magnitude = magnitude * 10 + d;
      }
    }
    bool integral = true;
    if (!eof() && peek() == '.') {
      integral = false;
      ++p_;
      if (!digits()) return false;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++p_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++p_;
      if (!digits()) return false;
    }
    const std::string_view text = s_.substr(start, p_ - start);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    if (integral && fits) {
      if (!negative) {
        if (top) {
          top->kind = TopLevel::Kind::unsigned_integer;
          top->unsigned_value = magnitude;
        }
        return true;
      }
      if (magnitude != 0 && magnitude <= kMinMagnitude) {  // "-0" is a float
        if (top) {
          top->kind = TopLevel::Kind::signed_integer;
          top->signed_value = magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        }
        return true;
      }
    }
    auto d = util::parse_f64(text);
    if (!d || std::isinf(*d)) return false;  // the reader refuses it as out of range
    if (top) {
      top->kind = TopLevel::Kind::floating;
      top->float_value = *d;
    }
    return true;
  }

  // One or more digits after a '.' or an exponent mark.
  bool digits() {
    if (eof() || !is_digit(peek())) return false;
    while (!eof() && is_digit(peek())) ++p_;
    return true;
  }

  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Any value below the top level; `depth` levels are open around it.
  bool value(std::size_t depth) {
    if (eof()) return false;
    switch (peek()) {
      case '{':
      case '[':
        if (depth + 1 >= kMaxDepth) return false;
        return peek() == '{' ? object(depth + 1, nullptr, nullptr) : array(depth + 1);
      case '"': {
        std::string_view text;
        return string(text, scratch_);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (peek() == '-' || is_digit(peek())) return number(nullptr);
        return false;
    }
  }

  bool array(std::size_t depth) {
    ++p_;  // '['
    skip_ws();
    if (eof()) return false;
    if (peek() == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (!value(depth)) return false;
      skip_ws();
      if (eof()) return false;
      if (peek() == ',') {
        ++p_;
        skip_ws();
        if (!eof() && peek() == ']') return false;
        continue;
      }
      if (peek() != ']') return false;
      ++p_;
      return true;
    }
  }

  // Marks in `found` the `watched` keys the object names (top level only).
  bool object(std::size_t depth, const std::vector<std::string>* watched, std::uint64_t* found) {
    ++p_;  // '{'
    skip_ws();
    if (eof()) return false;
    if (peek() == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (eof() || peek() != '"') return false;
      std::string_view key;
      if (!string(key, key_storage_)) return false;
      if (watched) {
        for (std::size_t i = 0; i < watched->size(); ++i)
          if ((*watched)[i] == key) *found |= std::uint64_t{1} << i;
      }
      skip_ws();
      if (eof() || peek() != ':') return false;
      ++p_;
      skip_ws();
      if (!value(depth)) return false;
      skip_ws();
      if (eof()) return false;
      if (peek() == ',') {
        ++p_;
        skip_ws();
        if (!eof() && peek() == '}') return false;
        continue;
      }
      if (peek() != '}') return false;
      ++p_;
      return true;
    }
  }

 private:
  // Escapes are rare: the cursor reads the whole string with its exact rules.
  bool escaped_string(std::size_t start, std::string_view& text, std::string& storage) {
    util::JsonCursor cursor(s_);
    cursor.set_pos(start);
    auto decoded = cursor.read_string();
    if (!decoded) return false;
    p_ = cursor.pos();
    storage = std::move(*decoded);
    text = storage;
    return true;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::string scratch_;      // escaped strings below the top level
  std::string key_storage_;  // an escaped key of the top-level object
};

// Writes the compact text of the value at the cursor (already known to be
// readable) as util::json_compact writes the tree: members sorted by key,
// the last of a repeated key kept.
template <class Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

bool write_compact(util::JsonCursor& cursor, std::string& out) {
  cursor.skip_ws();
  if (cursor.eof()) return false;
  const char c = cursor.peek();
  if (c == '[') {
    cursor.advance();
    out += '[';
    cursor.skip_ws();
    bool first = true;
    while (!cursor.eof() && cursor.peek() != ']') {
      if (!first) out += ',';
      first = false;
      if (!write_compact(cursor, out)) return false;
      cursor.skip_ws();
      if (!cursor.eof() && cursor.peek() == ',') cursor.advance();
    }
    if (cursor.eof()) return false;
    cursor.advance();
    out += ']';
    return true;
  }
  if (c == '{') {
    cursor.advance();
    std::vector<std::pair<std::string, std::string>> members;
    cursor.skip_ws();
    while (!cursor.eof() && cursor.peek() != '}') {
      cursor.skip_ws();
      auto key = cursor.read_string();
      if (!key) return false;
      cursor.skip_ws();
      if (cursor.eof() || cursor.peek() != ':') return false;
      cursor.advance();
      std::string value;
      if (!write_compact(cursor, value)) return false;
      members.emplace_back(std::move(*key), std::move(value));
      cursor.skip_ws();
      if (!cursor.eof() && cursor.peek() == ',') cursor.advance();
      cursor.skip_ws();
    }
    if (cursor.eof()) return false;
    cursor.advance();
    // Stable, so among equal keys the one given last stays last.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
      if (!first) out += ',';
      first = false;
      util::append_json_string(out, members[i].first);
      out += ':';
      out += members[i].second;
    }
    out += '}';
    return true;
  }
  if (c == '"') {
    auto text = cursor.read_string();
    if (!text) return false;
    util::append_json_string(out, *text);
    return true;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    for (std::string_view word : {"true", "false", "null"}) {
      if (cursor.text().substr(cursor.pos(), word.size()) == word) {
        cursor.advance(word.size());
        out += word;
        return true;
      }
    }
  }
  Scanner number(cursor.text());
  number.set_pos(cursor.pos());
  TopLevel value;
  if (!number.number(&value)) return false;
  cursor.set_pos(number.pos());
  switch (value.kind) {
    case TopLevel::Kind::signed_integer: append_integer(out, value.signed_value); break;
    case TopLevel::Kind::unsigned_integer: append_integer(out, value.unsigned_value); break;
    default: out += util::float_text_json(value.float_value); break;  // finite: the scan refuses the rest
  }
  return true;
}

}  // namespace

std::optional<std::string> compact_json(std::string_view document) {
  util::JsonCursor cursor(document);
  std::string out;
  out.reserve(document.size());  // usually no longer than the text
  if (!write_compact(cursor, out)) return std::nullopt;
  return out;
}

bool scan_top_level(std::string_view document, const std::vector<std::string>& watched, TopLevel& out) {
  if (watched.size() > kMaxWatchedKeys) return false;
  Scanner scan(document);
  scan.skip_ws();
  if (scan.eof()) return false;
  bool ok;
  switch (scan.peek()) {
    case '{':
      out.kind = TopLevel::Kind::object;
      ok = scan.object(1, &watched, &out.found_keys);
      break;
    case '[':
      out.kind = TopLevel::Kind::array;
      ok = scan.array(1);
      break;
    case '"':
      out.kind = TopLevel::Kind::string;
      ok = scan.string(out.text, out.decoded);
      break;
    case 't':
    case 'f':
      out.kind = TopLevel::Kind::boolean;
      out.boolean = scan.peek() == 't';
      ok = scan.literal(out.boolean ? "true" : "false");
      break;
    case 'n':
      out.kind = TopLevel::Kind::null;
      ok = scan.literal("null");
      break;
    default:
      ok = (scan.peek() == '-' || is_digit(scan.peek())) && scan.number(&out);
  }
  if (!ok) return false;
  scan.skip_ws();
  return scan.eof();
}

}  // namespace zorv::validation
