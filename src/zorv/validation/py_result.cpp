// Python classes of validation findings: ZORVValidationError,
// ZORVValidationSeverity and ZORVValidationResult.
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/validation/result.h"

namespace zorv::py {

template <>
ClassCell& class_cell<validation::ValidationError>();
template <>
ClassCell& class_cell<validation::ValidationSeverity>();
template <>
ClassCell& class_cell<validation::ValidationResult>();
namespace {

using validation::ValidationError;
using validation::ValidationResult;
using validation::ValidationSeverity;

ClassSpec build_error() {
  return ClassBuilder<ValidationError>("ZORVValidationError",
                                       "One problem found by a validation: field, message, code and severity")
      .build();
}

ClassSpec build_severity() {
  return ClassBuilder<ValidationSeverity>("ZORVValidationSeverity", "Severity of a validation problem")
      .enumeration({{"Error", ValidationSeverity::Error},
                    {"Warning", ValidationSeverity::Warning},
                    {"Info", ValidationSeverity::Info},
                    {"Critical", ValidationSeverity::Critical}})
      .build();
}

ValidationResult make_result(bool is_valid) { return ValidationResult(is_valid); }
ValidationResult success() { return ValidationResult::success(); }
ValidationResult failure(std::vector<ValidationError> errors) { return ValidationResult::failure(std::move(errors)); }
std::string result_text(const ValidationResult& r) { return r.text(); }

ClassSpec build_result() {
  return ClassBuilder<ValidationResult>(
             "ZORVValidationResult",
             "ZORVValidationResult(is_valid)\n--\n\nOutcome of one validation: whether the input passed, with the "
             "errors and warnings found")
      .constructor<&make_result>()
      .static_method<&success>("success()\n--\n\n")
      .static_method<&failure>("failure(errors)\n--\n\n")
      .str<&result_text>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::validation::ValidationError, "ZORVValidationError", zorv::py::build_error)
ZORV_PY_CLASS(zorv::validation::ValidationSeverity, "ZORVValidationSeverity", zorv::py::build_severity)
ZORV_PY_CLASS(zorv::validation::ValidationResult, "ZORVValidationResult", zorv::py::build_result)
