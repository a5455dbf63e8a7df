#include "zorv/validation/result.h"

#include <ostream>
#include <utility>

namespace zorv::validation {

std::ostream& operator<<(std::ostream& out, const ErrorText& t) { return out << t.view(); }

ValidationError ValidationError::make(ErrorText field, ErrorText message, ErrorText code) {
  return ValidationError{std::move(field), std::move(message), std::move(code), std::nullopt,
                         ValidationSeverity::Error};
}

ValidationResult ValidationResult::failure(std::vector<ValidationError> errors) {
  ValidationResult result(true);
  for (auto& e : errors) result.add_error(std::move(e));
  return result;
}

void ValidationResult::add_error(ValidationError error) {
  switch (error.severity) {
    case ValidationSeverity::Error:
      is_valid_ = false;
      // One allocation for the few errors a validation usually finds.
      if (errors_.capacity() == 0) errors_.reserve(4);
      errors_.push_back(std::move(error));
      break;
    case ValidationSeverity::Warning:
      warnings_.push_back(std::move(error));
      break;
    case ValidationSeverity::Info:
    case ValidationSeverity::Critical:
      break;
  }
}

std::string ValidationResult::text() const {
  if (is_valid_) return "Validation passed";
  std::string out = "Validation failed with " + std::to_string(errors_.size()) + " error(s): ";
  for (std::size_t i = 0; i < errors_.size(); ++i) {
    if (i) out += ", ";
    out += errors_[i].field.view();
    out += ": ";
    out += errors_[i].message.view();
  }
  return out;
}

}  // namespace zorv::validation
