/*
 * Turns a builder into a runner, and applies a runner's rules to one value, collecting each
 * failure under the field's name.
 */
#include "zorv/validation/runner.h"

#include <utility>

namespace zorv::validation {

ValidationRunner ValidatorBuilder::build() && {
  return ValidationRunner(std::move(field_name_), std::move(validators_), nullable_, optional_);
}

ValidationResult ValidationRunner::run(std::optional<std::string_view> value) const {
  if (!value) {
    if (optional_ || nullable_) return ValidationResult::success();
    ValidationResult result = ValidationResult::success();
    result.add_error(ValidationError::make(field_name_, ErrorText::fixed("Value is required"), ErrorText::fixed("REQUIRED")));
    return result;
  }
  ValidationResult result = ValidationResult::success();
  // A failing rule does not stop the later ones, so one value can yield several errors.
  for (const auto& rule : validators_) {
    if (auto error = rule->validate(*value)) {
      // Must come before the move below, which hands the error over.
      error->field = field_name_;
      result.add_error(std::move(*error));
    }
  }
  return result;
}

}  // namespace zorv::validation
