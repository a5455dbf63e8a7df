// ZORVSchemaValidator: a schema read once, validations sharing it.
#include <string>

#include "zorv/python/binding.h"
#include "zorv/validation/py_result.h"
#include "zorv/validation/schema_validator.h"

namespace zorv::py {

// The class is registered in py_result.cpp; validate_json returns it, so its cell is declared here
// too.
template <>
ClassCell& class_cell<validation::ValidationResult>();
template <>
ClassCell& class_cell<validation::SchemaValidator>();

namespace {

using validation::SchemaValidator;
using validation::ValidationResult;

SchemaValidator make_validator(std::string_view schema) { return SchemaValidator(schema); }
// The validator is taken by const reference and the document comes in as text, so one object
// serves call after call without its schema being passed again.
ValidationResult validate_json(const SchemaValidator& v, std::string_view data) { return v.validate_json(data); }

// The doc string names the supported keywords; keep it in step with SchemaValidator.
ClassSpec build_schema_validator() {
  return ClassBuilder<SchemaValidator>(
             "ZORVSchemaValidator",
             "ZORVSchemaValidator(schema)\n--\n\nChecks the top level of JSON documents against a JSON schema "
             "(type, required, minLength, maxLength, pattern, enum)")
      .constructor<&make_validator>()
      .method<&validate_json>("validate_json($self, data)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::validation::SchemaValidator, "ZORVSchemaValidator", zorv::py::build_schema_validator)
