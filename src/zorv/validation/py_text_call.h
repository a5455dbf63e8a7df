// The validations' usual call passes one str by position. That call skips the
// general binder; every other call (keywords, another type, a missing or
// extra argument, a str that is not valid UTF-8) goes through the method the
// class builder made, which binds and reports as every method does.
#pragma once

#include <string>
#include <string_view>

#include "zorv/python/binding.h"
#include "zorv/validation/py_result.h"

namespace zorv::py {

// The text of the single positional str argument, or false.
inline bool single_text(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::string_view& out) {
  if (nargs != 1 || kwnames || !PyUnicode_Check(args[0])) return false;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(args[0], &n);
  if (!s) {
    PyErr_Clear();  // the general path raises it again, in its own words
    return false;
  }
  out = {s, static_cast<std::size_t>(n)};
  return true;
}

// Points the built method `name` at `function` (same flags and doc).
inline void use_entry(ClassSpec& spec, std::string_view name, PyCFunction function) {
  for (auto& m : spec.methods) {
    if (m.name == name) {
      m.function = function;
      return;
    }
  }
  fault("no method to replace: " + std::string(name));
}

// Static method `F(std::string_view) -> ValidationResult` of Owner's class.
template <class Owner, auto F>
PyObject* static_text_entry(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!single_text(args, nargs, kwnames, text)) return StaticMethod<Owner, F>::fast(cls, args, nargs, kwnames);
  return guarded<PyObject*>(nullptr, [&] { return new_result(F(text)); });
}

// Method `F(const T&, std::string_view) -> ValidationResult`.
template <class T, auto F>
PyObject* method_text_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string_view text;
  if (!single_text(args, nargs, kwnames, text)) return Method<T, F>::fast(self, args, nargs, kwnames);
  return guarded<PyObject*>(nullptr, [&] {
    SharedBorrow borrow(self);
    return new_result(F(value_of<T>(self), text));
  });
}

template <class Owner, auto F>
PyCFunction static_text_function() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&static_text_entry<Owner, F>));
}
template <class T, auto F>
PyCFunction method_text_function() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_text_entry<T, F>));
}

}  // namespace zorv::py
