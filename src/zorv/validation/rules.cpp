#include "zorv/validation/rules.h"

#include <re2/re2.h>

#include <utility>

#include "zorv/util/number_parse.h"
#include "zorv/util/text.h"
#include "zorv/validation/impl/whatwg_url.h"

namespace zorv::validation {
namespace {

// Every fixed pattern is anchored at both ends: a whole-text match.
bool matches(const RE2& re, std::string_view value) {
  return re.Match(value, 0, value.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

ValidationError rule_error(std::string message, const char* code) {
  return ValidationError::make("value", std::move(message), code);
}

// Each pattern is compiled by the first caller; the others wait for it.
// `\d` means any Unicode decimal digit, except in the IPv4 pattern, which
// takes ASCII digits only (an address is never written in other scripts).
const RE2& email_regex() {
  static const RE2 re("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$");
  return re;
}
const RE2& ipv4_regex() {
  static const RE2 re("^([0-9]{1,3}\\.){3}[0-9]{1,3}$");
  return re;
}
const RE2& uuid_regex() {
  static const RE2 re("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return re;
}
const RE2& base64_regex() {
  static const RE2 re("^[A-Za-z0-9+/]*={0,2}$");
  return re;
}
const RE2& alphanumeric_regex() {
  static const RE2 re("^[a-zA-Z0-9]+$");
  return re;
}
const RE2& numeric_regex() {
  static const RE2 re("^-?\\p{Nd}+(\\.\\p{Nd}+)?$");
  return re;
}

// A rule that is one pattern test with one fixed error.
class PatternRule final : public Validator {
 public:
  PatternRule(const RE2& (*regex)(), std::string_view name, const char* message, const char* code)
      : regex_(regex), name_(name), message_(message), code_(code) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (matches(regex_(), value)) return std::nullopt;
    return rule_error(message_, code_);
  }
  std::string_view name() const noexcept override { return name_; }

 private:
  const RE2& (*regex_)();
  std::string_view name_;
  const char* message_;
  const char* code_;
};

class NotEmptyRule final : public Validator {
 public:
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (!util::trim_unicode_whitespace(value).empty()) return std::nullopt;
    return rule_error("Value cannot be empty", "NOT_EMPTY");
  }
  std::string_view name() const noexcept override { return "NotEmpty"; }
};

class MinLengthRule final : public Validator {
 public:
  explicit MinLengthRule(std::uint64_t min) : min_(min) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    // A text of at least `min` bytes may still be short in code points; only
    // shorter ones need counting.
    if (value.size() >= min_ && code_point_length(value) >= min_) return std::nullopt;
    return rule_error("Value must be at least " + std::to_string(min_) + " characters", "MIN_LENGTH");
  }
  std::string_view name() const noexcept override { return "MinLength"; }

 private:
  std::uint64_t min_;
};

class MaxLengthRule final : public Validator {
 public:
  explicit MaxLengthRule(std::uint64_t max) : max_(max) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (value.size() <= max_ || code_point_length(value) <= max_) return std::nullopt;
    return rule_error("Value must be at most " + std::to_string(max_) + " characters", "MAX_LENGTH");
  }
  std::string_view name() const noexcept override { return "MaxLength"; }

 private:
  std::uint64_t max_;
};

class UrlRule final : public Validator {
 public:
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (is_valid_whatwg_url(value)) return std::nullopt;
    return rule_error("Invalid URL format", "URL");
  }
  std::string_view name() const noexcept override { return "Url"; }
};

class IpAddressRule final : public Validator {
 public:
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (!matches(ipv4_regex(), value)) return rule_error("Invalid IP address format", "IP_ADDRESS");
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t dot = value.find('.', start);
      std::string_view part = value.substr(start, dot == std::string_view::npos ? dot : dot - start);
      auto octet = util::parse_u64(part);  // 1..3 ASCII digits, by the pattern
      if (octet && *octet > 255) return rule_error("IP address octet out of range", "IP_ADDRESS_RANGE");
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return std::nullopt;
  }
  std::string_view name() const noexcept override { return "IpAddress"; }
};

class ContainsRule final : public Validator {
 public:
  explicit ContainsRule(std::string substring) : substring_(std::move(substring)) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    if (value.find(substring_) != std::string_view::npos) return std::nullopt;
    return rule_error("Value must contain '" + substring_ + "'", "CONTAINS");
  }
  std::string_view name() const noexcept override { return "Contains"; }

 private:
  std::string substring_;
};

// The three value rules judge only texts that read as an integer.
class MinValueRule final : public Validator {
 public:
  explicit MinValueRule(std::int64_t min) : min_(min) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    auto n = util::parse_i64(value);
    if (!n || *n >= min_) return std::nullopt;
    return rule_error("Value must be at least " + std::to_string(min_), "MIN_VALUE");
  }
  std::string_view name() const noexcept override { return "MinValue"; }

 private:
  std::int64_t min_;
};

class MaxValueRule final : public Validator {
 public:
  explicit MaxValueRule(std::int64_t max) : max_(max) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    auto n = util::parse_i64(value);
    if (!n || *n <= max_) return std::nullopt;
    return rule_error("Value must be at most " + std::to_string(max_), "MAX_VALUE");
  }
  std::string_view name() const noexcept override { return "MaxValue"; }

 private:
  std::int64_t max_;
};

class RangeRule final : public Validator {
 public:
  RangeRule(std::int64_t min, std::int64_t max) : min_(min), max_(max) {}
  std::optional<ValidationError> validate(std::string_view value) const override {
    auto n = util::parse_i64(value);
    if (!n || (*n >= min_ && *n <= max_)) return std::nullopt;
    return rule_error("Value must be between " + std::to_string(min_) + " and " + std::to_string(max_), "RANGE");
  }
  std::string_view name() const noexcept override { return "Range"; }

 private:
  std::int64_t min_;
  std::int64_t max_;
};

}  // namespace

std::uint64_t code_point_length(std::string_view text) noexcept {
  std::uint64_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

ValidatorPtr not_empty() { return std::make_shared<NotEmptyRule>(); }
ValidatorPtr min_length(std::uint64_t min) { return std::make_shared<MinLengthRule>(min); }
ValidatorPtr max_length(std::uint64_t max) { return std::make_shared<MaxLengthRule>(max); }
ValidatorPtr email() {
  return std::make_shared<PatternRule>(&email_regex, "Email", "Invalid email format", "EMAIL");
}
ValidatorPtr url() { return std::make_shared<UrlRule>(); }
ValidatorPtr ip_address() { return std::make_shared<IpAddressRule>(); }
ValidatorPtr uuid() { return std::make_shared<PatternRule>(&uuid_regex, "Uuid", "Invalid UUID format", "UUID"); }
ValidatorPtr base64() {
  return std::make_shared<PatternRule>(&base64_regex, "Base64", "Invalid Base64 format", "BASE64");
}
ValidatorPtr alphanumeric() {
  return std::make_shared<PatternRule>(&alphanumeric_regex, "Alphanumeric",
                                       "Value must contain only alphanumeric characters", "ALPHANUMERIC");
}
ValidatorPtr numeric() {
  return std::make_shared<PatternRule>(&numeric_regex, "Numeric", "Value must be a valid number", "NUMERIC");
}
ValidatorPtr contains(std::string substring) { return std::make_shared<ContainsRule>(std::move(substring)); }
ValidatorPtr min_value(std::int64_t min) { return std::make_shared<MinValueRule>(min); }
ValidatorPtr max_value(std::int64_t max) { return std::make_shared<MaxValueRule>(max); }
ValidatorPtr range(std::int64_t min, std::int64_t max) { return std::make_shared<RangeRule>(min, max); }

}  // namespace zorv::validation
