// Mirrors util::JsonCursor's grammar step for step (the same whitespace,
// depth count, literals, trailing-comma and UTF-8 rules); escaped strings
// are read by the cursor itself, so their rules cannot drift, and numbers
// past 64-bit integers by the reader's float parser.
#include "zorv/validation/impl/top_level_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "zorv/base/utf8.h"
#include "zorv/util/byte_scan.h"
#include "zorv/util/float_text.h"
#include "zorv/util/json.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/number_parse.h"

namespace zorv::validation {
namespace {

// json_parse refuses arrays and objects nested this deep.
constexpr std::size_t kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The bytes a string holds as they are, for util::skip_run.
struct PlainStringBytes {
  static bool continues(unsigned char c) { return kPlainStringByte[c]; }
#if defined(__SSE2__)
  static unsigned stop_bits(const void* block) {
    const __m128i v = util::load16(block);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    // Signed bytes: the ones above 0x7F are negative, so one compare finds
    // them and the control bytes.
    const __m128i outside = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), outside)));
  }
#endif
};

// The first byte at or after `p` that is not kPlainStringByte, or `end`.
[[gnu::always_inline]] inline const char* skip_plain_string(const char* begin, const char* p, const char* end) {
  return util::skip_run<PlainStringBytes>(begin, p, end);
}

// One number token as the scan reads it.
struct Number {
  std::string_view text;
  std::uint64_t magnitude = 0;
  bool integral = true;
  bool fits = true;  // an integer within 64 bits, `magnitude` exact
  bool negative = false;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool eof() const { return p_ == end_; }
  char peek() const { return *p_; }
  void skip_ws() {
    // Most bytes here are tokens, above the space: one compare rules them out.
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' && is_ws(*p_)) ++p_;
  }

  // On the opening quote. `text` is the decoded content: a view of the
  // document, or of `storage` when the string holds escapes. `raw` (when
  // given) is told whether `text` is the document's own bytes.
  [[gnu::always_inline]] bool string(std::string_view& text, std::string& storage, bool* raw = nullptr) {
    const char* p = skip_plain_string(begin_, p_ + 1, end_);
    if (p != end_ && *p == '"') [[likely]] {
      text = std::string_view(p_ + 1, static_cast<std::size_t>(p - p_ - 1));
      p_ = p + 1;
      if (raw) *raw = true;
      return true;
    }
    return string_rest(p, text, storage, raw);
  }

  // The reader's number grammar; integers are summed on the way, so only
  // fractions, exponents and integers past 64 bits need the float reader.
  [[gnu::always_inline]] bool number_token(Number& n) {
    const char* p = p_;
    n.negative = *p == '-';
    p += n.negative;
    if (p == end_) return false;
    unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d > 9) return false;
    const char* first = p++;
    std::uint64_t magnitude = d;
    if (d != 0) {  // after a leading 0 only a fraction or exponent may follow
      for (; p != end_ && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) magnitude = magnitude * 10 + d;
      // 19 digits always fit; longer runs are summed again with care.
      if (p - first > 19) [[unlikely]]
        n.fits = sum_within_64_bits(first, p, magnitude);
    }
    n.magnitude = magnitude;
    if (p != end_ && (*p == '.' || *p == 'e' || *p == 'E')) {
      n.integral = false;
      if (!fraction_and_exponent(p)) return false;
    }
    n.text = std::string_view(p_, static_cast<std::size_t>(p - p_));
    p_ = p;
    return true;
  }

  // A number's value: an integer when it is integral and fits its kind
  // ("-0" is a float), else the float reader's, refused when out of range.
  static bool number_value(const Number& n, TopLevel* top) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // of INT64_MIN
    if (n.integral && n.fits) {
      if (!n.negative) {
        if (top) {
          top->kind = TopLevel::Kind::unsigned_integer;
          top->unsigned_value = n.magnitude;
        }
        return true;
      }
      if (n.magnitude != 0 && n.magnitude <= kMinMagnitude) {
        if (top) {
          top->kind = TopLevel::Kind::signed_integer;
          top->signed_value =
              n.magnitude == kMinMagnitude ? INT64_MIN : -static_cast<std::int64_t>(n.magnitude);
        }
        return true;
      }
    }
    auto d = util::parse_f64(n.text);
    if (!d || std::isinf(*d)) return false;
    if (top) {
      top->kind = TopLevel::Kind::floating;
      top->float_value = *d;
    }
    return true;
  }

  bool number(TopLevel* top) {
    Number n;
    if (!number_token(n)) return false;
    // An integer's token is already its shortest text: no sign but a minus,
    // no leading zero, no fraction or exponent. Other numbers are rewritten.
    if (!(n.integral && n.fits && (!n.negative || (n.magnitude != 0 && n.magnitude <= std::uint64_t{1} << 63))))
      plain_ = false;
    return number_value(n, top);
  }

  // No object, escape or number other than an integer seen so far.
  bool plain() const { return plain_; }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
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
    for (;;) {  // on a value: the whitespace before it is skipped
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
  bool object(std::size_t depth, const WatchedKeys* watched, std::uint64_t* found) {
    ++p_;  // '{'
    plain_ = false;  // members are sorted in the compact text
    skip_ws();
    if (eof()) return false;
    if (peek() == '}') {
      ++p_;
      return true;
    }
    for (;;) {  // on a key: the whitespace before it is skipped
      if (eof() || peek() != '"') return false;
      std::string_view key;
      if (!string(key, key_storage_)) return false;
      if (watched) *found |= watched->match(key, end_);
      if (!eof() && peek() == ':') {  // the usual `"key": value`
        ++p_;
      } else {
        skip_ws();
        if (eof() || peek() != ':') return false;
        ++p_;
      }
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

  // Writes the compact text of the value here (one the scan accepted) as
  // util::json_compact writes the tree: members sorted by key, the last of a
  // repeated key kept.
  bool write_compact(std::string& out) {
    skip_ws();
    if (eof()) return false;
    const char c = peek();
    if (c == '[') {
      ++p_;
      out += '[';
      skip_ws();
      bool first = true;
      while (!eof() && peek() != ']') {
        if (!first) out += ',';
        first = false;
        if (!write_compact(out)) return false;
        skip_ws();
        if (!eof() && peek() == ',') ++p_;
      }
      if (eof()) return false;
      ++p_;
      out += ']';
      return true;
    }
    if (c == '{') {
      ++p_;
      std::vector<std::pair<std::string, std::string>> members;
      skip_ws();
      while (!eof() && peek() != '}') {
        skip_ws();
        if (eof() || peek() != '"') return false;
        std::string_view key;
        std::string storage;
        if (!string(key, storage)) return false;
        skip_ws();
        if (eof() || peek() != ':') return false;
        ++p_;
        std::string value;
        if (!write_compact(value)) return false;
        members.emplace_back(std::string(key), std::move(value));
        skip_ws();
        if (!eof() && peek() == ',') ++p_;
        skip_ws();
      }
      if (eof()) return false;
      ++p_;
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
      const char* start = p_;
      std::string_view text;
      bool raw = false;
      if (!string(text, scratch_, &raw)) return false;
      // Valid UTF-8 without escapes or control bytes is written as it is.
      if (raw)
        out.append(start, static_cast<std::size_t>(p_ - start));
      else
        util::append_json_string(out, text);
      return true;
    }
    if (c == 't') return literal("true") && (out += "true", true);
    if (c == 'f') return literal("false") && (out += "false", true);
    if (c == 'n') return literal("null") && (out += "null", true);
    if (c != '-' && !is_digit(c)) return false;
    Number n;
    TopLevel value;
    if (!number_token(n) || !number_value(n, &value)) return false;
    switch (value.kind) {
      // An integer's token is already its shortest text: no sign but a
      // minus, no leading zero, no fraction or exponent.
      case TopLevel::Kind::signed_integer:
      case TopLevel::Kind::unsigned_integer: out += n.text; break;
      default: out += util::float_text_json(value.float_value); break;  // finite: the scan refuses the rest
    }
    return true;
  }

 private:
  // string() from the first byte that is not plain ASCII: a backslash, a
  // control byte, a UTF-8 sequence, or the end.
  [[gnu::noinline]] bool string_rest(const char* p, std::string_view& text, std::string& storage, bool* raw) {
    const char* start = p_;
    for (;;) {
      if (p == end_) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        text = std::string_view(start + 1, static_cast<std::size_t>(p - start - 1));
        p_ = p + 1;
        if (raw) *raw = true;
        return true;
      }
      if (c == '\\') {
        if (raw) *raw = false;
        plain_ = false;
        return escaped_string(start, text, storage);
      }
      if (c < 0x20) return false;
      char32_t cp;
      const std::size_t n = decode_utf8(whole(), static_cast<std::size_t>(p - begin_), cp);
      if (n == 0) return false;
      p = skip_plain_string(begin_, p + n, end_);
    }
  }

  std::string_view whole() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }

  // The digits in [first, last) as one number; false when it exceeds 64 bits.
  [[gnu::noinline]] static bool sum_within_64_bits(const char* first, const char* last, std::uint64_t& out) {
    std::uint64_t magnitude = 0;
    for (const char* q = first; q != last; ++q) {
      if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
          __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(*q - '0'), &magnitude))
        return false;
    }
    out = magnitude;
    return true;
  }

  // A number's fraction and exponent, either optional, from `p` on.
  [[gnu::noinline]] bool fraction_and_exponent(const char*& p) const {
    if (*p == '.') {
      ++p;
      if (!digits(p)) return false;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (!digits(p)) return false;
    }
    return true;
  }

  // One or more digits after a '.' or an exponent mark.
  bool digits(const char*& p) const {
    if (p == end_ || !is_digit(*p)) return false;
    while (p != end_ && is_digit(*p)) ++p;
    return true;
  }

  // Escapes are rare: the cursor reads the whole string with its exact rules.
  bool escaped_string(const char* start, std::string_view& text, std::string& storage) {
    util::JsonCursor cursor(whole());
    cursor.set_pos(static_cast<std::size_t>(start - begin_));
    auto decoded = cursor.read_string();
    if (!decoded) return false;
    p_ = begin_ + cursor.pos();
    storage = std::move(*decoded);
    text = storage;
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool plain_ = true;
  std::string scratch_;      // escaped strings below the top level
  std::string key_storage_;  // an escaped key of the top-level object
};

}  // namespace

std::uint64_t WatchedKeys::match_bytes(std::string_view key, std::uint64_t candidates) const noexcept {
  std::uint64_t hits = 0;
  for (; candidates != 0; candidates &= candidates - 1) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(candidates));
    if (same_text(keys_[i], key)) hits |= std::uint64_t{1} << i;
  }
  return hits;
}

std::optional<std::string> compact_json(std::string_view document, bool plain) {
  if (plain) {
    // The text itself without the whitespace between tokens; the strings
    // hold no escapes, so a quote always opens or closes one.
    std::string out;
    out.reserve(document.size());
    bool in_string = false;
    for (const char c : document) {
      if (c == '"') in_string = !in_string;
      if (in_string || !is_ws(c)) out += c;
    }
    return out;
  }
  Scanner scan(document);
  std::string out;
  out.reserve(document.size());  // usually no longer than the text
  if (!scan.write_compact(out)) return std::nullopt;
  return out;
}

bool scan_top_level(std::string_view document, const WatchedKeys& watched, TopLevel& out) {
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
  out.plain = scan.plain();
  scan.skip_ws();
  return scan.eof();
}

}  // namespace zorv::validation
