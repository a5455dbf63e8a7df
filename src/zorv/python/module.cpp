// Entry point of the extension module `zorv` and the building of its tree.
//
// The module object is created once per process and kept: every later import
// (after `del sys.modules["zorv"]`, say) returns the same object. Only the
// first interpreter that imports it may use it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// A new __all__ of `size` items, all to be set, for `module`; borrowed (the
// module holds it). Made at its full size: growing it item by item would
// leave a trail of freed arrays behind.
PyObject* new_all(PyObject* module, std::size_t size) {
  PyObject* all = PyList_New(static_cast<Py_ssize_t>(size));
  if (!all) return nullptr;
  int rc = PyObject_SetAttrString(module, "__all__", all);
  Py_DECREF(all);
  return rc < 0 ? nullptr : all;
}

// The cells of `names` linked into this build, in order, repeats included.
std::vector<ClassCell*> cells_of(const std::vector<std::string_view>& names) {
  std::vector<ClassCell*> cells;
  cells.reserve(names.size());
  for (std::string_view name : names)
    if (ClassCell* cell = find_listed_class(name)) cells.push_back(cell);  // else not part of this build
  return cells;
}

// One interned str per class, shared by every __all__ that lists it, so a
// class listed at the top and in its submodule costs one object.
class Names {
 public:
  explicit Names(const std::vector<std::vector<ClassCell*>>& lists) {
    for (const auto& cells : lists)
      for (ClassCell* c : cells) made_.emplace_back(c, nullptr);
    std::sort(made_.begin(), made_.end());
    made_.erase(std::unique(made_.begin(), made_.end()), made_.end());
  }
  Names(const Names&) = delete;
  Names& operator=(const Names&) = delete;
  ~Names() {
    for (auto& entry : made_) Py_XDECREF(entry.second);
  }
  // Borrowed; null with the error set.
  PyObject* get(ClassCell* cell) {
    auto it = std::lower_bound(made_.begin(), made_.end(), std::pair<ClassCell*, PyObject*>(cell, nullptr));
    if (!it->second) {
      it->second = PyUnicode_FromString(cell->name());
      if (!it->second) return nullptr;
      PyUnicode_InternInPlace(&it->second);
    }
    return it->second;
  }

 private:
  std::vector<std::pair<ClassCell*, PyObject*>> made_;
};

// Puts `cells` in `all` from its start (repeats included) and collects each
// once for make_lazy.
bool list_classes(PyObject* all, const std::vector<ClassCell*>& cells, Names& names, std::vector<LazyClass>& lazy) {
  Py_ssize_t at = 0;
  for (ClassCell* cell : cells) {
    PyObject* name = names.get(cell);
    if (!name || PyList_SetItem(all, at++, Py_NewRef(name)) < 0) return false;
    bool seen = false;
    for (const LazyClass& c : lazy) seen = seen || c.cell == cell;
    if (!seen) lazy.push_back({cell->name(), cell, name});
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
  const std::vector<Submodule>& subs = submodules();
  std::vector<std::vector<ClassCell*>> lists;  // the top level's, then each submodule's
  lists.reserve(subs.size() + 1);
  lists.push_back(cells_of(top_level_classes()));
  for (const Submodule& sub : subs) lists.push_back(cells_of(sub.classes));
  Names names(lists);

  std::vector<LazyClass> top;
  PyObject* top_all = new_all(module, lists[0].size() + subs.size());
  if (!top_all || !list_classes(top_all, lists[0], names, top)) return false;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    PyObject* name = text(subs[i].name);
    PyUnicode_InternInPlace(&name);
    PyObject* child = PyModule_NewObject(name);  // __doc__ None, not in sys.modules
    if (!child) {
      Py_DECREF(name);
      return false;
    }
    std::vector<LazyClass> classes;
    // A submodule with no class yet still gets its (empty) __all__.
    PyObject* child_all = new_all(child, lists[i + 1].size());
    bool ok = child_all && list_classes(child_all, lists[i + 1], names, classes) && make_lazy(child, classes) &&
              PyList_SetItem(top_all, static_cast<Py_ssize_t>(lists[0].size() + i), Py_NewRef(name)) == 0 &&
              PyObject_SetAttr(module, name, child) == 0;
    Py_DECREF(child);
    Py_DECREF(name);
    if (!ok) return false;
  }
  return make_lazy(module, top);
}

PyObject* create_module() {
  if (!watch_interpreter_end()) return nullptr;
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
