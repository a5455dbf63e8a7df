// ZORVValidationModule: the ready-made validations as static methods of a
// class that holds nothing and has no constructor.
#include "zorv/python/binding.h"
#include "zorv/validation/py_result.h"
#include "zorv/validation/ready_made.h"

namespace zorv::py {

// The Python class's value; nothing makes one.
struct ValidationModule {};

template <>
ClassCell& class_cell<validation::ValidationResult>();
template <>
ClassCell& class_cell<ValidationModule>();

namespace {

ClassSpec build_module() {
  return ClassBuilder<ValidationModule>("ZORVValidationModule", "")
      .static_method<&validation::validate_email>("validate_email(value)\n--\n\n")
      .static_method<&validation::validate_username>("validate_username(value)\n--\n\n")
      .static_method<&validation::validate_password>("validate_password(value)\n--\n\n")
      .static_method<&validation::validate_url>("validate_url(value)\n--\n\n")
      .static_method<&validation::validate_ip>("validate_ip(value)\n--\n\n")
      .static_method<&validation::validate_length>("validate_length(field_name, value, min, max)\n--\n\n")
      .static_method<&validation::validate_not_empty>("validate_not_empty(field_name, value)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::ValidationModule, "ZORVValidationModule", zorv::py::build_module)
