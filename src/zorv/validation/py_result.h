// How a ValidationResult becomes a Python object. Every validation hands back
// a new result, so results skip the general instance maker's slot and flag
// lookups: the class holds no Python objects and keeps no fields. Every
// py_*.cpp that returns a result includes this header.
#pragma once

#include <utility>

#include "zorv/python/convert.h"
#include "zorv/validation/result.h"

namespace zorv::py {

// A new ZORVValidationResult holding `value` (faults when Python has no memory).
PyObject* new_result(validation::ValidationResult&& value);

template <>
struct ToPy<validation::ValidationResult> {
  static PyObject* convert(validation::ValidationResult&& v) { return new_result(std::move(v)); }
  static PyObject* convert(const validation::ValidationResult& v) {
    return new_result(validation::ValidationResult(v));
  }
};

}  // namespace zorv::py
