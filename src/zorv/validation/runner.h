// validation/ — validation: the rules, the builder and runner of a field's
// rules, results and errors, the ready-made checks and the JSON schema
// validator. Uses: base, util, clients. Start reading at rules.h, then
// runner.h.
//
// A field's validation: ValidatorBuilder collects, for one named field, an
// ordered list of shared rules and two flags that let the value be absent;
// ValidationRunner holds the same description and applies it.
//
// A runner never changes once built, so any number of threads may run one
// at once; the rule objects are shared with the builder that collected them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/validation/result.h"
#include "zorv/validation/rules.h"

namespace zorv::validation {

class ValidationRunner;

class ValidatorBuilder {
 public:
  // No rules, both flags false. The field name is copied once here (or, as
  // ErrorText::fixed, referred to); every error shares it.
  explicit ValidatorBuilder(ErrorText field_name) : field_name_(std::move(field_name)) {}

  // Appends one rule at the end; duplicates are allowed.
  void add(ValidatorPtr rule) { validators_.push_back(std::move(rule)); }
  void set_nullable(bool nullable) noexcept { nullable_ = nullable; }
  void set_optional(bool optional) noexcept { optional_ = optional; }

  // The chaining steps of the ready-made compositions.
  ValidatorBuilder&& not_empty() && { return with(validation::not_empty()); }
  ValidatorBuilder&& email() && { return with(validation::email()); }
  ValidatorBuilder&& min_length(std::uint64_t min) && { return with(validation::min_length(min)); }
  ValidatorBuilder&& max_length(std::uint64_t max) && { return with(validation::max_length(max)); }
  ValidatorBuilder&& alphanumeric() && { return with(validation::alphanumeric()); }

  // Consumes the builder: the same field name, rule objects (same order) and flags.
  ValidationRunner build() &&;

  std::string_view field_name() const noexcept { return field_name_; }
  const std::vector<ValidatorPtr>& validators() const noexcept { return validators_; }
  bool nullable() const noexcept { return nullable_; }
  bool optional() const noexcept { return optional_; }

 private:
  ValidatorBuilder&& with(ValidatorPtr rule) {
    add(std::move(rule));
    return std::move(*this);
  }

  ErrorText field_name_;
  std::vector<ValidatorPtr> validators_;
  bool nullable_ = false;
  bool optional_ = false;
};

class ValidationRunner {
 public:
  // No rules, both flags false.
  explicit ValidationRunner(ErrorText field_name) : field_name_(std::move(field_name)) {}
  ValidationRunner(ErrorText field_name, std::vector<ValidatorPtr> validators, bool nullable, bool optional)
      : field_name_(std::move(field_name)), validators_(std::move(validators)), nullable_(nullable),
        optional_(optional) {}

  // Absent value: valid when `optional` or `nullable` is set, else one
  // REQUIRED error "Value is required". Present value (the empty text
  // included): every rule runs in order, each error relabelled with the
  // field name; valid when none failed.
  ValidationResult run(std::optional<std::string_view> value) const;

  std::string_view field_name() const noexcept { return field_name_; }
  const std::vector<ValidatorPtr>& validators() const noexcept { return validators_; }
  bool nullable() const noexcept { return nullable_; }
  bool optional() const noexcept { return optional_; }

 private:
  ErrorText field_name_;
  std::vector<ValidatorPtr> validators_;
  bool nullable_ = false;
  bool optional_ = false;
};

}  // namespace zorv::validation
