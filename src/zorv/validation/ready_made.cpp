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
  ErrorText code;
};
Step step(bool passed, const checks::ErrorTexts& texts) {
  return {passed, ErrorText::fixed(texts.message), ErrorText::fixed(texts.code)};
}

// The errors of the steps that failed, in rule order, under `field`.
ValidationResult failures(const ErrorText& field, std::initializer_list<Step> steps) {
  ValidationResult result(true);
  for (const Step& s : steps)
    if (!s.passed) result.add_error(field, s.message, s.code);
  return result;
}

// The length steps of the fixed compositions, their messages written once
// and kept for the process, so that errors refer to them as fixed texts.
template <std::uint64_t Min>
Step at_least(bool passed) {
  static const std::string* const kept = new std::string(checks::min_length_message(Min));
  static const ErrorText message = ErrorText::fixed(kept->c_str());
  return {passed, message, ErrorText::fixed(checks::kMinLengthCode)};
}
template <std::uint64_t Max>
Step at_most(bool passed) {
  static const std::string* const kept = new std::string(checks::max_length_message(Max));
  static const ErrorText message = ErrorText::fixed(kept->c_str());
  return {passed, message, ErrorText::fixed(checks::kMaxLengthCode)};
}

}  // namespace

ValidationResult validate_email(std::string_view value) {
  const bool format = checks::email(value);
  const bool length = checks::max_length(value, 255);
  if (format && length) return ValidationResult(true);
  return failures(ErrorText::fixed("email"),
                  {step(format, checks::kEmail), at_most<255>(length)});
}

ValidationResult validate_username(std::string_view value) {
  const bool filled = checks::not_empty(value);
  const bool long_enough = checks::min_length(value, 3);
  const bool short_enough = checks::max_length(value, 32);
  const bool alphanumeric = checks::alphanumeric(value);
  if (filled && long_enough && short_enough && alphanumeric) return ValidationResult(true);
  return failures(ErrorText::fixed("username"), {step(filled, checks::kNotEmpty),
                                                 at_least<3>(long_enough),
                                                 at_most<32>(short_enough),
                                                 step(alphanumeric, checks::kAlphanumeric)});
}

ValidationResult validate_password(std::string_view value) {
  const bool filled = checks::not_empty(value);
  const bool long_enough = checks::min_length(value, 8);
  if (filled && long_enough) return ValidationResult(true);
  return failures(ErrorText::fixed("password"),
                  {step(filled, checks::kNotEmpty), at_least<8>(long_enough)});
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
                    ErrorText::fixed(checks::kMinLengthCode)},
                   {short_enough, short_enough ? ErrorText() : ErrorText(checks::max_length_message(max)),
                    ErrorText::fixed(checks::kMaxLengthCode)}});
}

ValidationResult validate_not_empty(std::string_view field_name, std::string_view value) {
  if (checks::not_empty(value)) return ValidationResult(true);
  return failures(ErrorText(field_name), {step(false, checks::kNotEmpty)});
}

}  // namespace zorv::validation
