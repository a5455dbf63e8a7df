// _zorv_gc_probe: a test-only extension module with one class whose value
// holds a Python object, declared with the binding's garbage-collector slots.
// Tests build a cycle through it and check that the collector frees it.
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

struct Holder {
  Object held;
};

Holder make(PyObject* obj) { return Holder{Object::borrow(obj)}; }
PyObject* get(const Holder& h) { return Py_NewRef(h.held ? h.held.get() : Py_None); }

int traverse(const Holder& h, visitproc visit, void* arg) {
  Py_VISIT(h.held.get());
  return 0;
}
void clear(Holder& h) { h.held = Object(); }

ClassSpec build_holder() {
  return ClassBuilder<Holder>("ZORVGcProbe", "ZORVGcProbe(obj)\n--\n\nHolds one object.")
      .constructor<&make>()
      .method<&get>("get($self)\n--\n\n")
      .gc<&traverse, &clear>()
      .build();
}

PyModuleDef probe_module = {PyModuleDef_HEAD_INIT, "_zorv_gc_probe", nullptr, -1, nullptr, nullptr, nullptr,
                            nullptr, nullptr};

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS_UNLISTED(zorv::py::Holder, "ZORVGcProbe", zorv::py::build_holder)

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__zorv_gc_probe(void) {
  using namespace zorv::py;
  return guarded<PyObject*>(nullptr, []() -> PyObject* {
    PyObject* m = check(PyModule_Create2(&probe_module, PYTHON_API_VERSION));
    PyTypeObject* type = class_cell<Holder>().try_get();
    if (!type || PyModule_AddObjectRef(m, "ZORVGcProbe", reinterpret_cast<PyObject*>(type)) < 0) {
      Py_DECREF(m);
      return nullptr;
    }
    return m;
  });
}
