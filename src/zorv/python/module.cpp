// Entry point of the extension module `zorv` and the building of its tree.
//
// The module object is created once per process and kept: every later import
// (after `del sys.modules["zorv"]`, say) returns the same object. Only the
// first interpreter that imports it may use it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "zorv/python/binding.h"
#include "zorv/python/lazy_module.h"
#include "zorv/python/module_tree.h"
#include "zorv/python/registry.h"

namespace zorv::py {
namespace {

PyModuleDef zorv_module_def = {
    PyModuleDef_HEAD_INIT, "zorv", "Initialize the Python module", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

std::atomic<std::int64_t> g_owner_interpreter{-1};

enum class CellState { Incomplete, Running, Complete };
std::mutex g_cell_mutex;
std::condition_variable g_cell_cv;
CellState g_cell_state = CellState::Incomplete;
std::atomic<PyObject*> g_module{nullptr};

PyObject* text(std::string_view s) {
  PyObject* o = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  if (!o) api_failed();
  return o;
}

// Appends `name` to module.__all__ (made on first use).
bool add_to_all(PyObject* module, std::string_view name) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    PyErr_Clear();
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      return false;
    }
  }
  PyObject* key = text(name);
  int rc = PyList_Append(all, key);
  Py_DECREF(key);
  Py_DECREF(all);
  return rc == 0;
}

// Lists every class of `names` linked into this build in `module`'s __all__
// (repeats included) and collects each once for make_lazy.
bool list_classes(PyObject* module, const std::vector<std::string_view>& names, std::vector<LazyClass>& lazy) {
  for (std::string_view name : names) {
    ClassCell* cell = find_listed_class(name);
    if (!cell) continue;  // not part of this build
    if (!add_to_all(module, name)) return false;
    bool seen = false;
    for (const LazyClass& c : lazy) seen = seen || c.name == name;
    if (!seen) lazy.push_back({name, cell});
  }
  return true;
}

// Classes are created when first read (lazy_module.h); only the module
// objects and their __all__ lists are made here.
bool init_zorv_module(PyObject* module) {
  if (!duplicate_listings().empty()) {
    PyErr_Format(PyExc_ImportError, "class %s is listed twice", duplicate_listings().front().c_str());
    return false;
  }
  std::vector<LazyClass> top;
  if (!list_classes(module, top_level_classes(), top)) return false;
  for (const Submodule& sub : submodules()) {
    PyObject* name = text(sub.name);
    PyObject* child = PyModule_NewObject(name);  // __doc__ None, not in sys.modules
    Py_DECREF(name);
    if (!child) return false;
    std::vector<LazyClass> classes;
    bool ok = list_classes(child, sub.classes, classes);
    if (ok) {
      // A submodule with no class yet still gets its (empty) __all__.
      PyObject* all = PyObject_GetAttrString(child, "__all__");
      if (!all) {
        PyErr_Clear();
        all = PyList_New(0);
        if (!all || PyObject_SetAttrString(child, "__all__", all) < 0) api_failed();
      }
      Py_DECREF(all);
      ok = make_lazy(child, classes) && add_to_all(module, sub.name) &&
           PyObject_SetAttrString(module, std::string(sub.name).c_str(), child) == 0;
    }
    Py_DECREF(child);
    if (!ok) return false;
  }
  return make_lazy(module, top);
}

PyObject* create_module() {
  PyObject* m = PyModule_Create2(&zorv_module_def, PYTHON_API_VERSION);
  if (!m) return nullptr;
  bool ok = false;
  try {
    ok = init_zorv_module(m);
  } catch (...) {
    Py_DECREF(m);
    throw;
  }
  if (!ok) {
    Py_DECREF(m);
    return nullptr;
  }
  return m;
}

void finish_cell(PyObject* module) {
  std::lock_guard lock(g_cell_mutex);
  if (module) {
    g_module.store(module, std::memory_order_release);
    g_cell_state = CellState::Complete;
  } else {
    g_cell_state = CellState::Incomplete;
  }
  g_cell_cv.notify_all();
}

PyObject* module_entry() {
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) throw_python_error();
  std::int64_t expected = -1;
  if (!g_owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "zorv does not support sub-interpreters: it is already in use by another interpreter");
    throw PythonError{};
  }
  if (PyObject* m = g_module.load(std::memory_order_acquire)) return Py_NewRef(m);
  // Never wait for the cell while holding the interpreter lock.
  PyThreadState* ts = PyEval_SaveThread();
  {
    std::unique_lock lock(g_cell_mutex);
    g_cell_cv.wait(lock, [] { return g_cell_state != CellState::Running; });
    if (g_cell_state == CellState::Complete) {
      lock.unlock();
      PyEval_RestoreThread(ts);
      return Py_NewRef(g_module.load(std::memory_order_acquire));
    }
    g_cell_state = CellState::Running;
  }
  PyEval_RestoreThread(ts);
  PyObject* m = nullptr;
  try {
    m = create_module();
  } catch (...) {
    finish_cell(nullptr);
    throw;
  }
  finish_cell(m);
  if (!m) throw_python_error();
  return Py_NewRef(m);  // the cell keeps its own reference
}

}  // namespace
}  // namespace zorv::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_zorv(void) {
  return zorv::py::guarded<PyObject*>(nullptr, [] { return zorv::py::module_entry(); });
}
