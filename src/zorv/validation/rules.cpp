/*
 * Implements the value rules as small immutable objects around plain checks on a text's bytes. The
 * functions at the end build a rule and hand it out as a shared pointer; its validate() runs the
 * check and returns either nothing or one error. A message that holds a parameter is composed in
 * the rule's constructor, so a failing value shares that text instead of formatting it again. The
 * address check and the code point count each have an SSE2 path and a plain loop, and the two must
 * give the same answer for the same text.
 */
#include "zorv/validation/rules.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>
#include <utility>

#include "zorv/util/byte_scan.h"
#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"
#include "zorv/validation/impl/rule_checks.h"
#include "zorv/validation/impl/whatwg_url.h"

namespace zorv::validation {
namespace {

// Codes are fixed texts; a message that names the rule's parameter is
// written once, when the rule is made, and shared by its errors.
ValidationError rule_error(const ErrorText& message, const char* code) {
  // "value" stands in until ValidationRunner::run puts the real field name in its place.
  // ErrorText::fixed keeps the pointer it is given, so `code` has to be a string literal or live
  // as long as the process; `message` is copied by raising its block's reference count.
  return ValidationError::make(ErrorText::fixed("value"), message, ErrorText::fixed(code));
}
// Both pointers in `texts` are kept as they are, so what they point to must outlive every error
// made here.
ValidationError rule_error(const checks::ErrorTexts& texts) {
  return rule_error(ErrorText::fixed(texts.message), texts.code);
}

// The fixed patterns that only admit ASCII are matched by hand: the same
// answers as the anchored expressions, without a regex engine's per-match
// cost (its DFA cache takes a lock on every search).
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up fall outside these ranges whether char is signed or not, so no byte of a
// multi-byte UTF-8 character counts as a letter or digit.
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Byte classes of the address pattern, one table look-up per byte.
enum : std::uint8_t { kLocal = 1, kDomain = 2, kAlpha = 4 };
// Each entry is a set of the class bits above: a letter holds 7 (1 + 2 + 4), a digit 3, '_' 1, and
// '@' 0. The zero for '@' is what ends the local run there.
constexpr std::array<std::uint8_t, 256> kEmailClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    if (is_alpha(ch)) t[c] = kLocal | kDomain | kAlpha;
    else if (is_digit(ch) || ch == '.' || ch == '-') t[c] = kLocal | kDomain;
    else if (ch == '_' || ch == '%' || ch == '+') t[c] = kLocal;
  }
  return t;
}();

// A run of class Cls (kLocal or kDomain of kEmailClass), for util::skip_run.
template <std::uint8_t Cls>
struct EmailRun {
  // Decides for a single byte what stop_bits decides for sixteen, so a character added to one must
  // be added to the other and to the table.
  static bool continues(unsigned char c) { return (kEmailClass[c] & Cls) != 0; }
#if defined(__SSE2__)
  // Gives one bit per byte that is outside the class; 0 means the run goes on through the whole
  // block.
  [[gnu::always_inline]] static unsigned stop_bits(const void* block) {
    const __m128i v = util::load16(block);
    const __m128i alnum = _mm_or_si128(util::ascii_letters(v), util::ascii_digits(v));
    // Runs of letters and digits, the bulk of most addresses, need no more.
    if (_mm_movemask_epi8(alnum) == 0xFFFF) return 0;
    // '.' and '-' belong to both classes, so they are joined in before the choice between local
    // part and domain.
    __m128i in = _mm_or_si128(alnum, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))));
    // Settled at compile time: the domain version carries none of these three compares and so
    // stops at '_', '%' and '+'.
    if constexpr (Cls == kLocal)
      in = _mm_or_si128(in, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('%')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('+')))));
    return util::clear_lanes(in);
  }
#endif
};

}  // namespace

// ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$. The final label holds no
// dot, so it is whatever follows the domain's last dot.
bool checks::email(std::string_view v) noexcept {
  const auto* begin = reinterpret_cast<const unsigned char*>(v.data());
  const auto* end = begin + v.size();
  const unsigned char* at = util::skip_run<EmailRun<kLocal>>(begin, begin, end);
  // The local part needs at least one byte, so "@b.co" fails on the first test. The end is tested
  // before *at is read, since a text without '@' may run right up to it.
  if (at == begin || at == end || *at != '@') return false;
  const unsigned char* domain = at + 1;
  // Everything after the '@' must be one unbroken domain run, which also turns down a second '@'.
  if (util::skip_run<EmailRun<kDomain>>(begin, domain, end) != end) return false;
#if defined(__SSE2__)
  // The load below reads the 16 bytes before `end`, so the whole text must be at least that long;
  // those bytes may reach back into the local part.
  if (end - begin >= 16) {
    // The last dot among the last 16 bytes is the domain's last dot if it
    // follows the '@' (the final check); the letters after it are the label.
    const __m128i v = util::load16(end - 16);
    // Bit k stands for the byte at end - 16 + k.
    const unsigned dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
    // No dot here means a final label of 16 bytes or more, or no dot at all; the loop below
    // settles both. The test also keeps zero away from __builtin_clz, whose result would be
    // undefined.
    if (dots) {
      const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(dots));
      const unsigned after = 0xFFFFu & ~((2u << last) - 1);
      const unsigned letters = static_cast<unsigned>(_mm_movemask_epi8(util::ascii_letters(v)));
      // A digit or '-' in the final label fails here, and so does the '@' when the last dot lies
      // in the local part.
      if ((letters & after) != after) return false;
      const unsigned char* tld = end - 16 + last + 1;
      return tld - 1 > domain && end - tld >= 2;
    }
  }
#endif
  const unsigned char* tld = end;
  while (tld > domain && tld[-1] != '.') {
    if (!(kEmailClass[tld[-1]] & kAlpha)) return false;
    --tld;
  }
  // tld - 1 is the last dot: something must precede it, two letters follow it.
  return tld - 1 > domain && end - tld >= 2;
}

// ^[a-zA-Z0-9]+$
bool checks::alphanumeric(std::string_view v) noexcept {
  // The loop below would accept an empty text, while the pattern's '+' asks for at least one
  // character.
  if (v.empty()) return false;
  for (char c : v)
    if (!is_alnum(c)) return false;
  return true;
}

// Trimming serves the test alone: the value is judged, not changed, so " a " passes with its
// blanks.
bool checks::not_empty(std::string_view v) noexcept { return !util::trim_unicode_whitespace(v).empty(); }

// ^(\d{1,3}\.){3}\d{1,3}$ with ASCII digits, then each part at most 255
// (leading zeros allowed).
const checks::ErrorTexts* checks::ip_address(std::string_view value) noexcept {
  const char* p = value.data();
  const char* const end = p + value.size();
  bool in_range = true;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p == end || *p != '.') return &kIpFormat;
      ++p;
    }
    unsigned digit;
    // The subtraction is unsigned, so a byte below '0' wraps to a huge number and the one
    // comparison with 9 rejects bytes on both sides of the digits.
    if (p == end || (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) > 9) return &kIpFormat;
    unsigned octet = digit;
    ++p;
    // At most three digits a part, taken greedily as the expression does.
    for (int more = 0; more < 2 && p != end && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9;
         ++more, ++p)
      octet = octet * 10 + digit;
    // Three digits give at most 999, so `octet` cannot overflow. A fourth digit is left unread and
    // fails the dot test of the next part or, after the last part, the end test.
    in_range = in_range && octet <= 255;
  }
  if (p != end) return &kIpFormat;
  if (!in_range) return &kIpRange;
  return nullptr;
}

std::string checks::min_length_message(std::uint64_t min) {
  return "Value must be at least " + std::to_string(min) + " characters";
}
std::string checks::max_length_message(std::uint64_t max) {
  return "Value must be at most " + std::to_string(max) + " characters";
}

namespace {

// ^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$
bool uuid_matches(std::string_view v) {
  // 32 digits and 4 hyphens. With the length settled first, every index below is in range.
  if (v.size() != 36) return false;
  for (std::size_t k = 0; k < v.size(); ++k) {
    // Each place is the one before plus a group of four and its hyphen: 8, 13, 18, 23.
    bool hyphen_place = k == 8 || k == 13 || k == 18 || k == 23;
    if (hyphen_place ? v[k] != '-' : !is_hex(v[k])) return false;
  }
  return true;
}

// ^[A-Za-z0-9+/]*={0,2}$
bool base64_matches(std::string_view v) {
  // Stops at the first byte outside the alphabet; what remains can then be nothing but padding.
  std::size_t i = 0;
  while (i < v.size() && (is_alnum(v[i]) || v[i] == '+' || v[i] == '/')) ++i;
  // "QQ==" leaves 2 and passes, "===" leaves 3 and fails, and "Q=Q" leaves 2 but fails on its last
  // byte. The total length is not tested, so "QQ" passes as well.
  std::size_t pad = v.size() - i;
  if (pad > 2) return false;
  for (; i < v.size(); ++i)
    if (v[i] != '=') return false;
  return true;
}

// `\d` means any Unicode decimal digit, so this one stays an expression,
// compiled by the first caller while the others wait for it.
const RE2& numeric_regex() {
  // A function-local static is initialised once even when several threads arrive together. Digits
  // are required on both sides of the dot, so "1." and ".5" fail, as does a leading '+'.
  static const RE2 re("^-?\\p{Nd}+(\\.\\p{Nd}+)?$");
  return re;
}
bool numeric_matches(std::string_view v) {
  return numeric_regex().Match(v, 0, v.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

// A rule that is one pattern test with one fixed error.
class PatternRule final : public Validator {
 public:
  // `name` is held as a view and `texts` as pointers, so callers pass literals or constants that
  // live for the process.
  PatternRule(bool (*matches)(std::string_view), std::string_view name, checks::ErrorTexts texts)
      : matches_(matches), name_(name), texts_(texts) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (matches_(value)) return std::nullopt;
    return rule_error(texts_);
  }
  std::string_view name() const noexcept override { return name_; }

 private:
  bool (*matches_)(std::string_view);
  std::string_view name_;
  checks::ErrorTexts texts_;
};

class NotEmptyRule final : public Validator {
 public:
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (checks::not_empty(value)) return std::nullopt;
    return rule_error(checks::kNotEmpty);
  }
  std::string_view name() const noexcept override { return "NotEmpty"; }
};

class MinLengthRule final : public Validator {
 public:
  // The message is written here and its block shared by each error, so validate() formats nothing.
  explicit MinLengthRule(std::uint64_t min) : min_(min), message_(checks::min_length_message(min)) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (checks::min_length(value, min_)) return std::nullopt;
    return rule_error(message_, checks::kMinLengthCode);
  }
  std::string_view name() const noexcept override { return "MinLength"; }

 private:
  std::uint64_t min_;
  ErrorText message_;
};

class MaxLengthRule final : public Validator {
 public:
  explicit MaxLengthRule(std::uint64_t max) : max_(max), message_(checks::max_length_message(max)) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (checks::max_length(value, max_)) return std::nullopt;
    return rule_error(message_, checks::kMaxLengthCode);
  }
  std::string_view name() const noexcept override { return "MaxLength"; }

 private:
  std::uint64_t max_;
  ErrorText message_;
};

class UrlRule final : public Validator {
 public:
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (is_valid_whatwg_url(value)) return std::nullopt;
    return rule_error(checks::kUrl);
  }
  std::string_view name() const noexcept override { return "Url"; }
};

// A class of its own because the check chooses between two errors, where PatternRule carries one.
class IpAddressRule final : public Validator {
 public:
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (const checks::ErrorTexts* error = checks::ip_address(value)) return rule_error(*error);
    return std::nullopt;
  }
  std::string_view name() const noexcept override { return "IpAddress"; }
};

class ContainsRule final : public Validator {
 public:
  // The message reads the member, not the parameter, which has been moved from by then. This
  // relies on substring_ being declared before message_, since members are initialised in
  // declaration order.
  explicit ContainsRule(std::string substring)
      : substring_(std::move(substring)), message_("Value must contain '" + substring_ + "'") {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (value.find(substring_) != std::string_view::npos) return std::nullopt;
    return rule_error(message_, "CONTAINS");
  }
  std::string_view name() const noexcept override { return "Contains"; }

 private:
  std::string substring_;
  ErrorText message_;
};

// The three value rules judge only texts that read as an integer.
class MinValueRule final : public Validator {
 public:
  explicit MinValueRule(std::int64_t min) : min_(min), message_("Value must be at least " + std::to_string(min)) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    // With min 5, "4" fails and "5" passes; "abc" reads as no integer and passes too.
    auto n = util::parse_i64(value);
    if (!n || *n >= min_) return std::nullopt;
    return rule_error(message_, "MIN_VALUE");
  }
  std::string_view name() const noexcept override { return "MinValue"; }

 private:
  std::int64_t min_;
  ErrorText message_;
};

class MaxValueRule final : public Validator {
 public:
  explicit MaxValueRule(std::int64_t max) : max_(max), message_("Value must be at most " + std::to_string(max)) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    auto n = util::parse_i64(value);
    if (!n || *n <= max_) return std::nullopt;
    return rule_error(message_, "MAX_VALUE");
  }
  std::string_view name() const noexcept override { return "MaxValue"; }

 private:
  std::int64_t max_;
  ErrorText message_;
};

class RangeRule final : public Validator {
 public:
  RangeRule(std::int64_t min, std::int64_t max)
      : min_(min), max_(max),
        message_("Value must be between " + std::to_string(min) + " and " + std::to_string(max)) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    auto n = util::parse_i64(value);
    // When min_ exceeds max_ no integer meets both tests, so every text that reads as one fails
    // while other texts still pass.
    if (!n || (*n >= min_ && *n <= max_)) return std::nullopt;
    return rule_error(message_, "RANGE");
  }
  std::string_view name() const noexcept override { return "Range"; }

 private:
  std::int64_t min_;
  std::int64_t max_;
  ErrorText message_;
};

}  // namespace

// Subtracts continuation bytes from the size: "é" is 0xC3 0xA9, two bytes with one continuation,
// so its length is 1. The text is not checked for being valid UTF-8.
std::uint64_t code_point_length(std::string_view text) noexcept {
  const char* p = text.data();
  const char* end = p + text.size();
  std::uint64_t continuation = 0;
#if defined(__SSE2__)
  // Continuation bytes (0x80..0xBF) are the signed bytes below -64: each
  // block's compare subtracts one per such byte from the lane counters, which
  // are summed before any can wrap.
  while (end - p >= 16) {
    __m128i counts = _mm_setzero_si128();
    // A lane gains at most one per block and holds at most 255, which sets the limit on blocks
    // before the sum.
    for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
    }
    // Adds the eight lanes of each half into a 64-bit number, at most 8 * 255 = 2040; the two
    // halves are then added together.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    continuation += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
                    static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  // Takes the last 0 to 15 bytes, or the whole text where SSE2 is absent. A continuation byte has
  // 10 as its top two bits.
  for (; p != end; ++p) continuation += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
  return text.size() - continuation;
}

ValidatorPtr not_empty() { return std::make_shared<NotEmptyRule>(); }
ValidatorPtr min_length(std::uint64_t min) { return std::make_shared<MinLengthRule>(min); }
ValidatorPtr max_length(std::uint64_t max) { return std::make_shared<MaxLengthRule>(max); }
ValidatorPtr email() {
  return std::make_shared<PatternRule>(&checks::email, "Email", checks::kEmail);
}
ValidatorPtr url() { return std::make_shared<UrlRule>(); }
ValidatorPtr ip_address() { return std::make_shared<IpAddressRule>(); }
ValidatorPtr uuid() {
  // The pair is message first, then code.
  return std::make_shared<PatternRule>(&uuid_matches, "Uuid", checks::ErrorTexts{"Invalid UUID format", "UUID"});
}
ValidatorPtr base64() {
  return std::make_shared<PatternRule>(&base64_matches, "Base64", checks::ErrorTexts{"Invalid Base64 format", "BASE64"});
}
ValidatorPtr alphanumeric() {
  return std::make_shared<PatternRule>(&checks::alphanumeric, "Alphanumeric", checks::kAlphanumeric);
}
ValidatorPtr numeric() {
  return std::make_shared<PatternRule>(&numeric_matches, "Numeric",
                                       checks::ErrorTexts{"Value must be a valid number", "NUMERIC"});
}
ValidatorPtr contains(std::string substring) { return std::make_shared<ContainsRule>(std::move(substring)); }
ValidatorPtr min_value(std::int64_t min) { return std::make_shared<MinValueRule>(min); }
ValidatorPtr max_value(std::int64_t max) { return std::make_shared<MaxValueRule>(max); }
ValidatorPtr range(std::int64_t min, std::int64_t max) { return std::make_shared<RangeRule>(min, max); }

}  // namespace zorv::validation
