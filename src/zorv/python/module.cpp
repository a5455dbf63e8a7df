// Entry point of the extension module `zorv`.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef zorv_module_def = {
    PyModuleDef_HEAD_INIT, "zorv", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The module object is made once per process; a later import (even after it was
// removed from sys.modules) returns the same object.
PyObject* zorv_module = nullptr;

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_zorv(void) {
  if (zorv_module) {
    Py_INCREF(zorv_module);
    return zorv_module;
  }
  PyObject* m = PyModule_Create(&zorv_module_def);
  if (!m) return nullptr;
  zorv_module = m;
  Py_INCREF(zorv_module);
  return m;
}
