// Python classes of a field's validation: ZORVValidatorBuilder (collects
// rules in place) and ZORVValidationRunner (a runner without rules from
// Python, as no host operation adds any).
#include <optional>
#include <string>

#include "zorv/python/binding.h"
#include "zorv/validation/py_result.h"
#include "zorv/validation/runner.h"

namespace zorv::py {

// C++ wants an explicit specialisation declared before the first use that would instantiate the
// template, so these stand ahead of the build functions.
template <>
ClassCell& class_cell<validation::ValidatorBuilder>();
template <>
ClassCell& class_cell<validation::ValidationRunner>();

// Registered in py_result.cpp; declared here because both validate methods of the runner return
// this class.
template <>
ClassCell& class_cell<validation::ValidationResult>();

namespace {

using validation::ValidationResult;
using validation::ValidationRunner;
using validation::ValidatorBuilder;

ValidationRunner make_runner(std::string_view field_name) { return ValidationRunner(field_name); }
ValidationResult runner_validate(const ValidationRunner& r, std::string_view value) { return r.run(value); }
// The optional is handed to run as it came, so an absent value stays distinct from an empty
// string.
ValidationResult runner_validate_optional(const ValidationRunner& r, std::optional<std::string_view> value) {
  return r.run(value);
}

// Each text up to the "--" line is CPython's signature format, from which inspect and help() read
// the parameters; $self marks the bound instance. Keep it in step with the C++ parameters when one
// changes.
ClassSpec build_runner() {
  return ClassBuilder<ValidationRunner>(
             "ZORVValidationRunner",
             "ZORVValidationRunner(field_name)\n--\n\nApplies the validation rules of one field to a value")
      .constructor<&make_runner>()
      .method<&runner_validate>("validate($self, value)\n--\n\n")
      .method<&runner_validate_optional>("validate_optional($self, value)\n--\n\n")
      .build();
}

ValidatorBuilder make_builder(std::string_view field_name) { return ValidatorBuilder(field_name); }

// Turns a factory without arguments into a function that method<> can bind:
// add_rule<&validation::email> calls b.add(validation::email()). Make is a template argument, so
// every rule gets a function of its own, and a new rule of this kind needs just a line in
// build_builder.
template <validation::ValidatorPtr (*Make)()>
void add_rule(ValidatorBuilder& b) {
  b.add(Make());
}
// Factories that take arguments don't fit Make's type, so they get functions of their own. Length
// limits are unsigned and value limits signed: -5 can be a bound for min_value but not for
// min_length.
void add_min_length(ValidatorBuilder& b, std::uint64_t min) { b.add(validation::min_length(min)); }
void add_max_length(ValidatorBuilder& b, std::uint64_t max) { b.add(validation::max_length(max)); }
void add_min_value(ValidatorBuilder& b, std::int64_t min) { b.add(validation::min_value(min)); }
void add_max_value(ValidatorBuilder& b, std::int64_t max) { b.add(validation::max_value(max)); }
void add_range(ValidatorBuilder& b, std::int64_t min, std::int64_t max) { b.add(validation::range(min, max)); }
// Takes an owned string, not a view, and moves it on: the rule is kept after the call that brought
// the text has ended.
void add_contains(ValidatorBuilder& b, std::string substring) { b.add(validation::contains(std::move(substring))); }
void set_nullable(ValidatorBuilder& b, bool nullable) { b.set_nullable(nullable); }
void set_optional(ValidatorBuilder& b, bool optional) { b.set_optional(optional); }

ClassSpec build_builder() {
  return ClassBuilder<ValidatorBuilder>(
             "ZORVValidatorBuilder",
             "ZORVValidatorBuilder(field_name)\n--\n\nCollects the validation rules of one field, in order")
      .constructor<&make_builder>()
      .method<&add_rule<&validation::not_empty>>("add_not_empty($self)\n--\n\n")
      .method<&add_rule<&validation::email>>("add_email($self)\n--\n\n")
      .method<&add_rule<&validation::url>>("add_url($self)\n--\n\n")
      .method<&add_rule<&validation::ip_address>>("add_ip($self)\n--\n\n")
      .method<&add_rule<&validation::uuid>>("add_uuid($self)\n--\n\n")
      .method<&add_rule<&validation::base64>>("add_base64($self)\n--\n\n")
      .method<&add_min_length>("add_min_length($self, min)\n--\n\n")
      .method<&add_max_length>("add_max_length($self, max)\n--\n\n")
      .method<&add_min_value>("add_min_value($self, min)\n--\n\n")
      .method<&add_max_value>("add_max_value($self, max)\n--\n\n")
      .method<&add_range>("add_range($self, min, max)\n--\n\n")
      .method<&add_rule<&validation::alphanumeric>>("add_alphanumeric($self)\n--\n\n")
      .method<&add_rule<&validation::numeric>>("add_numeric($self)\n--\n\n")
      .method<&add_contains>("add_contains($self, substring)\n--\n\n")
      .method<&set_nullable>("set_nullable($self, nullable)\n--\n\n")
      .method<&set_optional>("set_optional($self, optional)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The build functions have internal linkage, so their classes must be registered in this same
// file.
ZORV_PY_CLASS(zorv::validation::ValidatorBuilder, "ZORVValidatorBuilder", zorv::py::build_builder)
ZORV_PY_CLASS(zorv::validation::ValidationRunner, "ZORVValidationRunner", zorv::py::build_runner)
