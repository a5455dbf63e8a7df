/*
 * Supplies the `__match_args__` tuple and class attribute values for variant classes; both
 * functions return new references and throw on failure, with a half-filled tuple released first.
 */
#include "zorv/python/variant_class.h"

#include "zorv/python/convert.h"

namespace zorv::py {

PyObject* match_args(std::initializer_list<const char*> names) {
  PyObject* tuple = check_result(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  Py_ssize_t i = 0;
  try {
    for (const char* n : names) PyTuple_SetItem(tuple, i++, new_text(n));
  } catch (...) {
    Py_DECREF(tuple);
    throw;
  }
  return tuple;
}

PyObject* variant_class(ClassCell& cell) {
  PyTypeObject* type = cell.try_get();
  if (!type) throw PythonError{};
  return Py_NewRef(reinterpret_cast<PyObject*>(type));
}

}  // namespace zorv::py
