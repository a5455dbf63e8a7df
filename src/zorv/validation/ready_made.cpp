#include "zorv/validation/ready_made.h"

#include <initializer_list>
#include <string>

#include "zorv/validation/impl/rule_checks.h"
#include "zorv/validation/impl/whatwg_url.h"

namespace zorv::validation {
namespace {

// Each composition runs the rules' own tests and texts directly: a value that
// passes costs its tests and one empty result, and errors are made only for a
// value that failed.

// One rule of a composition as it went: its error's message and code.
struct Step {
  bool passed;
  ErrorText message;
  const char* code;
};
Step step(bool passed, const checks::ErrorTexts& texts) {
  return {passed, ErrorText::fixed(texts.message), texts.code};
}

// The errors of the steps that failed, in rule order, under `field`.
ValidationResult failures(const ErrorText& field, std::initializer_list<Step> steps) {
  ValidationResult result(true);
  for (const Step& s : steps)
    if (!s.passed) result.add_error(ValidationError::make(field, s.message, ErrorText::fixed(s.code)));
  return result;
}

// The length messages of the fixed compositions, written once.
template <std::uint64_t Min>
const ErrorText& at_least() {
  static const ErrorText text(checks::min_length_message(Min));
  return text;
}
template <std::uint64_t Max>
const ErrorText& at_most() {
  static const ErrorText text(checks::max_length_message(Max));
  return text;
}

}  // namespace

ValidationResult validate_email(std::string_view value) {
  const bool format = checks::email(value);
  const bool length = checks::max_length(value, 255);
  if (format && length) return ValidationResult(true);
  return failures(ErrorText::fixed("email"),
                  {step(format, checks::kEmail), {length, at_most<255>(), checks::kMaxLengthCode}});
}

ValidationResult validate_username(std::string_view value) {
  const bool filled = checks::not_empty(value);
  const bool long_enough = checks::min_length(value, 3);
  const bool short_enough = checks::max_length(value, 32);
  const bool alphanumeric = checks::alphanumeric(value);
  if (filled && long_enough && short_enough && alphanumeric) return ValidationResult(true);
  return failures(ErrorText::fixed("username"), {step(filled, checks::kNotEmpty),
                                                 {long_enough, at_least<3>(), checks::kMinLengthCode},
                                                 {short_enough, at_most<32>(), checks::kMaxLengthCode},
                                                 step(alphanumeric, checks::kAlphanumeric)});
}

ValidationResult validate_password(std::string_view value) {
  const bool filled = checks::not_empty(value);
  const bool long_enough = checks::min_length(value, 8);
  if (filled && long_enough) return ValidationResult(true);
  return failures(ErrorText::fixed("password"),
                  {step(filled, checks::kNotEmpty), {long_enough, at_least<8>(), checks::kMinLengthCode}});
}

ValidationResult validate_url(std::string_view value) {
  if (is_valid_whatwg_url(value)) return ValidationResult(true);
  return failures(ErrorText::fixed("url"), {step(false, checks::kUrl)});
}

ValidationResult validate_ip(std::string_view value) {
  const checks::ErrorTexts* error = checks::ip_address(value);
  if (!error) return ValidationResult(true);
  return failures(ErrorText::fixed("ip"), {step(false, *error)});
}

ValidationResult validate_length(std::string_view field_name, std::string_view value, std::uint64_t min,
                                 std::uint64_t max) {
  const bool long_enough = checks::min_length(value, min);
  const bool short_enough = checks::max_length(value, max);
  if (long_enough && short_enough) return ValidationResult(true);
  return failures(ErrorText(field_name),
                  {{long_enough, long_enough ? ErrorText() : ErrorText(checks::min_length_message(min)),
                    checks::kMinLengthCode},
                   {short_enough, short_enough ? ErrorText() : ErrorText(checks::max_length_message(max)),
                    checks::kMaxLengthCode}});
}

ValidationResult validate_not_empty(std::string_view field_name, std::string_view value) {
  if (checks::not_empty(value)) return ValidationResult(true);
  return failures(ErrorText(field_name), {step(false, checks::kNotEmpty)});
}

}  // namespace zorv::validation
