// How a ValidationResult becomes a Python object. Every validation hands back
// a new result, so results skip the general instance maker's slot and flag
// lookups: the class holds no Python objects and keeps no fields, and a
// function's result is constructed in its object, never moved there. Every
// py_*.cpp that returns a result includes this header.
#pragma once

#include <new>
#include <utility>

#include "zorv/python/convert.h"
#include "zorv/validation/result.h"

namespace zorv::py {

// A new ZORVValidationResult whose value is not yet constructed (faults when
// Python has no memory); its storage is value_of<ValidationResult>(self).
PyObject* new_result_shell();
// Frees a shell whose value was never constructed.
void discard_result_shell(PyObject* self) noexcept;

// A new ZORVValidationResult holding `value` (faults when Python has no memory).
PyObject* new_result(validation::ValidationResult&& value);

template <>
struct ToPyEmplaces<validation::ValidationResult> : std::true_type {};

template <>
struct ToPy<validation::ValidationResult> {
  static constexpr bool library_class = true;  // made by a faster path, but one
  static PyObject* convert(validation::ValidationResult&& v) { return new_result(std::move(v)); }
  static PyObject* convert(const validation::ValidationResult& v) {
    return new_result(validation::ValidationResult(v));
  }
  template <class Make>
  static PyObject* emplace(Make&& make) {
    PyObject* self = new_result_shell();
    try {
      ::new (static_cast<void*>(&value_of<validation::ValidationResult>(self))) validation::ValidationResult(make());
    } catch (...) {
      discard_result_shell(self);
      throw;
    }
    return self;
  }
};

}  // namespace zorv::py
