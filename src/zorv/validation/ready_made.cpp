#include "zorv/validation/ready_made.h"

#include <string>

#include "zorv/validation/runner.h"

namespace zorv::validation {
namespace {

// Rules are immutable, so each fixed composition is built once and serves
// every call.
const ValidationRunner& email_runner() {
  static const ValidationRunner runner = ValidatorBuilder(ErrorText::fixed("email")).email().max_length(255).build();
  return runner;
}
const ValidationRunner& username_runner() {
  static const ValidationRunner runner =
      ValidatorBuilder(ErrorText::fixed("username")).not_empty().min_length(3).max_length(32).alphanumeric().build();
  return runner;
}
const ValidationRunner& password_runner() {
  static const ValidationRunner runner = ValidatorBuilder(ErrorText::fixed("password")).not_empty().min_length(8).build();
  return runner;
}
// `field` is a literal.
ValidationRunner single_rule_runner(const char* field, ValidatorPtr rule) {
  ValidatorBuilder builder(ErrorText::fixed(field));
  builder.add(std::move(rule));
  return std::move(builder).build();
}

}  // namespace

ValidationResult validate_email(std::string_view value) { return email_runner().run(value); }
ValidationResult validate_username(std::string_view value) { return username_runner().run(value); }
ValidationResult validate_password(std::string_view value) { return password_runner().run(value); }
ValidationResult validate_url(std::string_view value) {
  static const ValidationRunner runner = single_rule_runner("url", url());
  return runner.run(value);
}
ValidationResult validate_ip(std::string_view value) {
  static const ValidationRunner runner = single_rule_runner("ip", ip_address());
  return runner.run(value);
}
ValidationResult validate_length(std::string_view field_name, std::string_view value, std::uint64_t min,
                                 std::uint64_t max) {
  return ValidatorBuilder(ErrorText(field_name)).min_length(min).max_length(max).build().run(value);
}
ValidationResult validate_not_empty(std::string_view field_name, std::string_view value) {
  return ValidatorBuilder(ErrorText(field_name)).not_empty().build().run(value);
}

}  // namespace zorv::validation
