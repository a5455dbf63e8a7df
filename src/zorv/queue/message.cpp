/*
 * Converts queue messages to their JSON form and back. Writing puts the six members into a string
 * in a fixed order. Reading checks the whole text for valid UTF-8, then makes one forward pass
 * with a hand-written parser that descends from the message through its fields to the payload,
 * headers, timestamp and integers. The cursor is shared by all of these steps and is not rewound,
 * and error positions are taken from it, so moving a check before or after a read changes the
 * position reported.
 */
#include "zorv/queue/message.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>

#include "zorv/util/json.h"
#include "zorv/util/json_cursor.h"
#include "zorv/util/text.h"
#include "zorv/util/uuid.h"

namespace zorv::queue {

QueueMessage QueueMessage::create(std::vector<std::uint8_t> payload) {
  QueueMessage m;
  // A new random id per call keeps messages with equal payloads apart, which matters because
  // consumers settle by id.
  m.id = util::uuid_v4();
  m.payload = std::move(payload);
  m.timestamp = std::chrono::system_clock::now();
  return m;
}

QueueMessage QueueMessage::create_from_text(std::string_view text) {
  return create(std::vector<std::uint8_t>(text.begin(), text.end()));
}

Status append_message_json(std::string& out, const QueueMessage& m) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(m.timestamp.time_since_epoch()).count();
  // Both timestamp members are written as unsigned numbers, so a time before 1970 has no
  // representation.
  if (since < 0) return fail(Error::serde("SystemTime must be later than UNIX_EPOCH"));
  std::string s;
  // A payload byte takes at most three digits and a comma, so four characters per byte cover the
  // array: 1000 bytes reserve 4096 characters. Long ids or headers may still make the string grow.
  s.reserve(96 + m.payload.size() * 4);
  s += "{\"id\":";
  util::append_json_string(s, m.id);
  s += ",\"payload\":[";
  // Bytes are written as decimal numbers, so the bytes 1 and 255 become `[1,255]`.
  for (std::size_t i = 0; i < m.payload.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(m.payload[i]);
  }
  s += "],\"headers\":{";
  bool first = true;
  // Follows the iteration order of an unordered map, so two equal messages may give different
  // text.
  for (const auto& [k, v] : m.headers) {
    if (!first) s += ',';
    first = false;
    util::append_json_string(s, k);
    s += ':';
    util::append_json_string(s, v);
  }
  s += "},\"timestamp\":{\"secs_since_epoch\":";
  // 1500000000 ns is written as 1 second and 500000000 nanoseconds.
  s += std::to_string(since / 1'000'000'000);
  s += ",\"nanos_since_epoch\":";
  s += std::to_string(since % 1'000'000'000);
  s += "},\"retry_count\":";
  s += std::to_string(m.retry_count);
  s += ",\"max_retries\":";
  s += std::to_string(m.max_retries);
  s += '}';
  // `out` is touched last, after the check that can fail, so an error leaves the caller's text as
  // it was.
  out += s;
  return {};
}

Result<std::string> message_to_json(const QueueMessage& message) {
  std::string out;
  if (auto st = append_message_json(out, message); !st) return fail(st.error());
  return out;
}

namespace {

constexpr std::size_t kMaxDepth = 128;
// The order is part of the format: a name's index is its place in the array form, its case in
// `field` and its slot in `seen`.
constexpr std::string_view kFields[6] = {"id", "payload", "headers", "timestamp", "retry_count", "max_retries"};

// A strict reader that knows the message's shape, so its errors can name
// fields and positions exactly. Tokens come from the shared JSON lexer.
class Reader {
 public:
  explicit Reader(std::string_view s) : c_(s, util::JsonDialect::serde) {}

  // Line and column of the last character consumed (1-based), as the
  // reader reports positions.
  Error error_at(std::size_t consumed, std::string desc) const { return c_.error_after(desc, consumed); }
  Error error(std::string desc) const { return c_.error_after(desc, c_.pos()); }
  // For a character looked at but not consumed.
  Error peek_error(std::string desc) const { return c_.error_here(desc); }

  void ws() { c_.skip_ws(); }
  bool eof() const { return c_.eof(); }
  char peek() const { return c_.peek(); }
  // Consumes one character and returns it; only when !eof().
  char take() {
    const char c = c_.peek();
    c_.advance();
    return c;
  }

  // What a value starting here is, in the reader's "invalid type" words.
  Result<std::string> describe_unexpected() {
    ws();
    if (eof()) return fail(error("EOF while parsing a value"));
    char c = peek();
    if (c == '"') {
      auto str = string();
      if (!str) return fail(str.error());
      return "string " + quoted(*str);
    }
    // Brackets are left unconsumed, while a string, literal or number is read whole, so the
    // caller's error is placed before a container but after a scalar.
    if (c == '[') return std::string("sequence");
    if (c == '{') return std::string("map");
    if (c == 't' || c == 'f' || c == 'n') {
      auto lit = literal();
      if (!lit) return fail(lit.error());
      return *lit;
    }
    // Whatever is left goes to the number lexer, which also supplies the error for a character
    // that starts no value.
    auto num = number();
    if (!num) return fail(num.error());
    if (num->is_float) return "floating point `" + num->text + "`";
    return "integer `" + num->text + "`";
  }

  Result<std::string> literal() {
    const std::string_view rest = c_.text().substr(c_.pos());
    for (std::string_view w : {"true", "false", "null"}) {
      // Compares a prefix, so `truex` matches `true` and the `x` is left for the next step to
      // refuse.
      if (rest.substr(0, w.size()) == w) {
        c_.advance(w.size());
        if (w == "null") return std::string("null");
        return "boolean `" + std::string(w) + "`";
      }
    }
    // Callers have already seen a `t`, `f` or `n`, so there is a character to consume, and the
    // error is placed on it.
    c_.advance();
    return fail(error("expected value"));
  }

  struct Number {
    std::string text;
    bool is_float = false;
    bool negative = false;
    // Set for non-negative integers that fit 64 bits. It stays empty for floats and negative
    // numbers, so test those two flags before reading it.
    std::optional<std::uint64_t> u;
  };

  Result<Number> number() {
    auto token = c_.read_number();
    if (!token) return fail(token.error());
    Number n;
    n.text = std::string(token->text);
    n.is_float = !token->integral;
    n.negative = token->negative;
    if (!n.is_float && !n.negative) {
      // 18446744073709551615 still fits; one more makes the number a float, which `unsigned_int`
      // then reports as a wrong type.
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
      if (ec == std::errc()) n.u = v;
      else n.is_float = true;  // beyond u64: read as a float
    }
    if (n.is_float) {
      double d = 0;
      auto [p, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
      // A number too large even for a double, such as 1e400, ends here.
      if (ec != std::errc()) return fail(error("number out of range"));
    }
    return n;
  }

  static std::string quoted(const std::string& s) {
    std::string out;
    util::append_json_string(out, s);
    return out;
  }

  // Requires the opening quote at the cursor.
  Result<std::string> string() { return c_.read_string(); }

  // Skips any value (ignored members), bounded in depth.
  Status skip(std::size_t depth) {
    ws();
    if (eof()) return fail(error("EOF while parsing a value"));
    char c = peek();
    if (c == '"') {
      auto s = string();
      if (!s) return fail(s.error());
      return {};
    }
    if (c == '[' || c == '{') {
      // Bounds the recursion and so the stack. `message` starts at depth 1 because its own object
      // is the first level; an unknown member may therefore nest 126 containers, and the 127th is
      // refused.
      if (depth + 1 >= kMaxDepth) return fail(error("recursion limit exceeded"));
      bool obj = c == '{';
      char close = obj ? '}' : ']';
      c_.advance();
      ws();
      // An empty container has to be caught before the loop, which expects a member or value on
      // each round. That is also why `[1,]` fails.
      if (!eof() && peek() == close) {
        c_.advance();
        return {};
      }
      while (true) {
        if (obj) {
          ws();
          if (eof()) return fail(error("EOF while parsing an object"));
          if (peek() != '"') return fail(error("key must be a string"));
          auto k = string();
          if (!k) return fail(k.error());
          ws();
          if (eof()) return fail(error("EOF while parsing an object"));
          if (peek() != ':') return fail(error("expected `:`"));
          c_.advance();
        }
        // A nested container is one level deeper, whether it is an array element or a member's
        // value.
        if (auto st = skip(depth + 1); !st) return st;
        ws();
        if (eof()) return fail(error(obj ? "EOF while parsing an object" : "EOF while parsing a list"));
        char d = take();
        if (d == close) return {};
        if (d != ',') return fail(error(obj ? "expected `,` or `}`" : "expected `,` or `]`"));
      }
    }
    if (c == 't' || c == 'f' || c == 'n') {
      auto l = literal();
      if (!l) return fail(l.error());
      return {};
    }
    auto n = number();
    if (!n) return fail(n.error());
    return {};
  }

  // An unsigned integer no larger than `max`, named `what` ("u8", "u32").
  Result<std::uint64_t> unsigned_int(std::uint64_t max, const char* what) {
    ws();
    if (eof()) return fail(error("EOF while parsing a value"));
    char c = peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = number();
      if (!n) return fail(n.error());
      // Wrong kind and wrong range get different errors: for a u8, 1.5 is an invalid type, while
      // -1 and 300 are invalid values. 1.0 counts as a float and is refused too.
      if (n->is_float) return fail(error("invalid type: floating point `" + n->text + "`, expected " + what));
      if (n->negative) return fail(error("invalid value: integer `" + n->text + "`, expected " + what));
      // Neither a float nor negative at this point, so `u` is set.
      if (*n->u > max) return fail(error("invalid value: integer `" + n->text + "`, expected " + what));
      return *n->u;
    }
    auto u = describe_unexpected();
    if (!u) return fail(u.error());
    return fail(error("invalid type: " + *u + ", expected " + what));
  }

  Result<std::string> text_value() {
    ws();
    if (!eof() && peek() == '"') return string();
    auto u = describe_unexpected();
    if (!u) return fail(u.error());
    return fail(error("invalid type: " + *u + ", expected a string"));
  }

  // Opens an array or object; `what` names the expectation for other values.
  Result<char> open(const std::string& what, bool allow_array, bool allow_object) {
    ws();
    if (eof()) return fail(error("EOF while parsing a value"));
    char c = peek();
    if ((c == '[' && allow_array) || (c == '{' && allow_object)) {
      c_.advance();
      // Returns the bracket, so a caller that accepts both forms knows which one it is in and
      // which character closes it.
      return c;
    }
    auto u = describe_unexpected();
    if (!u) return fail(u.error());
    return fail(error("invalid type: " + *u + ", expected " + what));
  }

  // After an element or member: true when the container closed.
  Result<bool> next_or_close(char close) {
    ws();
    bool obj = close == '}';
    if (eof()) return fail(error(obj ? "EOF while parsing an object" : "EOF while parsing a list"));
    char d = take();
    if (d == close) return true;
    if (d != ',') return fail(error(obj ? "expected `,` or `}`" : "expected `,` or `]`"));
    // The comma is consumed, so the caller must now read another element or member.
    return false;
  }

  // True when the container closes right away.
  bool empty_close(char close) {
    ws();
    if (!eof() && peek() == close) {
      c_.advance();
      return true;
    }
    return false;
  }

  Result<std::string> key() {
    ws();
    if (eof()) return fail(error("EOF while parsing an object"));
    if (peek() != '"') return fail(peek_error("key must be a string"));
    auto k = string();
    if (!k) return k;
    // Kept because the cursor moves on past the colon before a caller can find the name to be a
    // duplicate or unknown; the error then points at the name.
    key_end_ = c_.pos();
    ws();
    if (eof()) return fail(error("EOF while parsing an object"));
    if (peek() != ':') return fail(peek_error("expected `:`"));
    c_.advance();
    return k;
  }

  Result<std::vector<std::uint8_t>> payload() {
    auto o = open("a sequence", true, false);
    if (!o) return fail(o.error());
    std::vector<std::uint8_t> out;
    // `[]` is a valid, empty payload; the loop below would demand a number.
    if (empty_close(']')) return out;
    while (true) {
      auto b = unsigned_int(255, "u8");
      if (!b) return fail(b.error());
      out.push_back(static_cast<std::uint8_t>(*b));
      auto done = next_or_close(']');
      if (!done) return fail(done.error());
      if (*done) return out;
    }
  }

  Result<std::unordered_map<std::string, std::string>> headers() {
    auto o = open("a map", false, true);
    if (!o) return fail(o.error());
    std::unordered_map<std::string, std::string> out;
    if (empty_close('}')) return out;
    while (true) {
      auto k = key();
      if (!k) return fail(k.error());
      auto v = text_value();
      if (!v) return fail(v.error());
      // A repeated header is accepted and the last value wins: `{"a":"1","a":"2"}` gives 2.
      // Repeated fields of the message itself are refused.
      out.insert_or_assign(std::move(*k), std::move(*v));
      auto done = next_or_close('}');
      if (!done) return fail(done.error());
      if (*done) return out;
    }
  }

  Result<std::chrono::system_clock::time_point> make_time(std::uint64_t secs, std::uint64_t nanos) {
    constexpr std::uint64_t kNs = 1'000'000'000;
    // Nanoseconds of a full second or more are carried over: 5 s and 2500000000 ns become 7 s and
    // 500000000 ns.
    std::uint64_t carry = nanos / kNs;
    nanos %= kNs;
    // Written as a subtraction because `secs + carry` could itself wrap around.
    if (secs > std::numeric_limits<std::uint64_t>::max() - carry)
      return fail(error("overflow deserializing SystemTime epoch offset"));
    secs += carry;
    // The clock counts signed 64-bit nanoseconds.
    constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kNs;
    // The bound on seconds comes first, so that the product in the second test cannot overflow.
    // That test settles the last second: at 9223372036 s, up to 854775807 ns still fit.
    if (secs > kMaxSecs ||
        secs * kNs > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - nanos)
      return fail(error("overflow deserializing SystemTime"));
    auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(secs * kNs + nanos));
    // Converts to the clock's own tick; where that is coarser than a nanosecond, the remainder is
    // dropped.
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
  }

  Result<std::chrono::system_clock::time_point> timestamp() {
    auto o = open("struct SystemTime", true, true);
    if (!o) return fail(o.error());
    // Optional, so that a member given as 0 is told apart from one not given.
    std::optional<std::uint64_t> secs, nanos;
    if (*o == '[') {
      if (empty_close(']'))
        return fail(error("invalid length 0, expected struct SystemTime with 2 elements"));
      auto s = unsigned_int(std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!s) return fail(s.error());
      auto done = next_or_close(']');
      if (!done) return fail(done.error());
      if (*done) return fail(error("invalid length 1, expected struct SystemTime with 2 elements"));
      auto n = unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32");
      if (!n) return fail(n.error());
      // The array form is exactly `[secs,nanos]`, so a comma after the second number is refused
      // like any other character but `]`.
      ws();
      if (eof()) return fail(error("EOF while parsing a list"));
      if (peek() != ']') return fail(peek_error("trailing characters"));
      c_.advance();
      return make_time(*s, *n);
    }
    // An empty object skips the loop and fails below on the missing seconds.
    if (!empty_close('}')) {
      while (true) {
        auto k = key();
        if (!k) return fail(k.error());
        if (*k == "secs_since_epoch") {
          // Tested before the value is read, so a repeated name is refused whatever follows it.
          if (secs) return fail(error_at(key_end_, "duplicate field `secs_since_epoch`"));
          auto v = unsigned_int(std::numeric_limits<std::uint64_t>::max(), "u64");
          if (!v) return fail(v.error());
          secs = *v;
        } else if (*k == "nanos_since_epoch") {
          if (nanos) return fail(error_at(key_end_, "duplicate field `nanos_since_epoch`"));
          auto v = unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32");
          if (!v) return fail(v.error());
          nanos = *v;
        } else {
          // Stricter than the message object, where unknown members are skipped.
          return fail(error_at(key_end_, "unknown field `" + *k + "`, expected `secs_since_epoch` or `nanos_since_epoch`"));
        }
        auto done = next_or_close('}');
        if (!done) return fail(done.error());
        if (*done) break;
      }
    }
    if (!secs) return fail(error("missing field `secs_since_epoch`"));
    if (!nanos) return fail(error("missing field `nanos_since_epoch`"));
    return make_time(*secs, *nanos);
  }

  Status field(std::size_t index, QueueMessage& m) {
    switch (index) {
      case 0: {
        auto v = text_value();
        if (!v) return fail(v.error());
        m.id = std::move(*v);
        return {};
      }
      case 1: {
        auto v = payload();
        if (!v) return fail(v.error());
        m.payload = std::move(*v);
        return {};
      }
      case 2: {
        auto v = headers();
        if (!v) return fail(v.error());
        m.headers = std::move(*v);
        return {};
      }
      case 3: {
        auto v = timestamp();
        if (!v) return fail(v.error());
        m.timestamp = *v;
        return {};
      }
      case 4:
      case 5: {
        // Both counters have the same range, 0 to 4294967295, so they share the reader and differ
        // just in the target.
        auto v = unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!v) return fail(v.error());
        (index == 4 ? m.retry_count : m.max_retries) = static_cast<std::uint32_t>(*v);
        return {};
      }
    }
    // Not reached by `message`, which passes indexes 0 to 5.
    return {};
  }

  Result<QueueMessage> message() {
    // Its default values do not survive into a result: both forms below require all six fields.
    QueueMessage m;
    auto o = open("struct ZORVQueueMessage", true, true);
    if (!o) return fail(o.error());
    if (*o == '[') {
      std::size_t n = 0;
      if (!empty_close(']')) {
        while (true) {
          if (n == 6) {
            return fail(error("trailing characters"));
          }
          if (auto st = field(n, m); !st) return fail(st.error());
          ++n;
          ws();
          if (eof()) return fail(error("EOF while parsing a list"));
          char d = take();
          if (d == ']') break;
          if (d != ',') return fail(error("expected `,` or `]`"));
          // Six fields are read and a comma follows, so the array is too long. Whitespace is
          // skipped first to place the error on the next character.
          if (n == 6) {
            ws();
            return fail(peek_error("trailing characters"));
          }
        }
      }
      // Catches arrays closed early: `[]` reports length 0, and one holding just an id and a
      // payload reports length 2.
      if (n < 6)
        return fail(error("invalid length " + std::to_string(n) +
                          ", expected struct ZORVQueueMessage with 6 elements"));
      return m;
    }
    std::array<bool, 6> seen{};
    if (!empty_close('}')) {
      while (true) {
        auto k = key();
        if (!k) return fail(k.error());
        // 6 stands for "no match", one past the last valid index.
        std::size_t idx = 6;
        for (std::size_t i = 0; i < 6; ++i)
          if (*k == kFields[i]) idx = i;
        if (idx == 6) {
          // Unknown members are tolerated, so a sender may add some, but their values must still
          // be well-formed JSON.
          if (auto st = skip(1); !st) return fail(st.error());
        } else {
          if (seen[idx]) return fail(error_at(key_end_, "duplicate field `" + *k + "`"));
          seen[idx] = true;
          if (auto st = field(idx, m); !st) return fail(st.error());
        }
        auto done = next_or_close('}');
        if (!done) return fail(done.error());
        if (*done) break;
      }
    }
    // Checked in the order of `kFields`, so `{}` reports `id` as missing even though all six are.
    for (std::size_t i = 0; i < 6; ++i)
      if (!seen[i]) return fail(error("missing field `" + std::string(kFields[i]) + "`"));
    return m;
  }

  Result<QueueMessage> whole() {
    auto m = message();
    if (!m) return m;
    ws();
    // Whitespace may follow the message; a second value or stray text may not.
    if (!eof()) return fail(peek_error("trailing characters"));
    return m;
  }

  // Invalid UTF-8 is refused before anything else is read.
  Status check_utf8() {
    const std::string_view s = c_.text();
    std::size_t i = 0;
    while (i < s.size()) {
      // ASCII bytes stand for themselves and skip the decoder.
      if (static_cast<unsigned char>(s[i]) < 0x80) {
        ++i;
        continue;
      }
      char32_t cp;
      const std::size_t len = util::decode_utf8(s, i, cp);
      // A length of 0 marks a malformed sequence; otherwise it is the number of bytes to step
      // over, 2 for "é". `i` counts the valid bytes before the bad one, which places the error.
      if (len == 0) return fail(error_at(i, "invalid unicode code point"));
      i += len;
    }
    return {};
  }

 private:
  util::JsonCursor c_;
  // Offset just past the latest member name read by `key`. A later key overwrites it, nested ones
  // included, so use it before reading the value.
  std::size_t key_end_ = 0;
};

}  // namespace

Result<QueueMessage> message_from_json(std::string_view text) {
  Reader r(text);
  // Works on the text by its own index and leaves the cursor at the start, where `whole` begins.
  if (auto st = r.check_utf8(); !st) return fail(st.error());
  return r.whole();
}

}  // namespace zorv::queue
