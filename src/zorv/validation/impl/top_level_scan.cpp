// Mirrors util::JsonCursor's grammar step for step (the same whitespace,
// depth count, literals, trailing-comma and UTF-8 rules); numbers and
// escaped strings are read by the cursor itself, so their rules cannot drift.
#include "zorv/validation/impl/top_level_scan.h"

#include <cmath>

#include "zorv/base/utf8.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/number_parse.h"

namespace zorv::validation {
namespace {

// json_parse refuses arrays and objects nested this deep.
constexpr std::size_t kMaxDepth = 128;

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text), cursor_(text) {}

  bool eof() const { return p_ >= s_.size(); }
  char peek() const { return s_[p_]; }
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }

  // On the opening quote. `text` is the decoded content: a view of the
  // document, or of `storage` when the string holds escapes.
  bool string(std::string_view& text, std::string& storage) {
    const std::size_t start = p_++;
    while (p_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[p_]);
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

  bool number(TopLevel* top) {
    cursor_.set_pos(p_);
    auto token = cursor_.read_number();
    if (!token) return false;
    p_ = cursor_.pos();
    const std::string_view text = token->text;
    if (token->integral) {
      if (token->negative) {
        if (text != "-0") {
          if (auto v = util::parse_i64(text)) {
            if (top) {
              top->kind = TopLevel::Kind::signed_integer;
              top->signed_value = *v;
            }
            return true;
          }
        }
      } else if (auto v = util::parse_u64(text)) {
        if (top) {
          top->kind = TopLevel::Kind::unsigned_integer;
          top->unsigned_value = *v;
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
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(nullptr);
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
    cursor_.set_pos(start);
    auto decoded = cursor_.read_string();
    if (!decoded) return false;
    p_ = cursor_.pos();
    storage = std::move(*decoded);
    text = storage;
    return true;
  }

  std::string_view s_;
  util::JsonCursor cursor_;
  std::size_t p_ = 0;
  std::string scratch_;      // escaped strings below the top level
  std::string key_storage_;  // an escaped key of the top-level object
};

}  // namespace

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
      ok = (scan.peek() == '-' || (scan.peek() >= '0' && scan.peek() <= '9')) && scan.number(&out);
  }
  if (!ok) return false;
  scan.skip_ws();
  return scan.eof();
}

}  // namespace zorv::validation
