#include "zorv/python/lazy_module.h"

#include "zorv/python/instance.h"
#include "zorv/python/registry.h"

namespace zorv::py {
namespace {

// One per lazy module; modules and their states live for the process.
struct LazyState {
  PyObject* module;                // borrowed
  PyObject* pending;               // dict: name -> its index in `names`
  std::vector<PyObject*> names;    // interned, owned
  std::vector<ClassCell*> cells;
  PyObject* listed;                // set of the names of `order`
  std::vector<PyObject*> order;    // `__all__` without repeats, owned
  bool ordered = false;            // __dict__ has been read: all made and in order
};

std::vector<LazyState*>& states() {
  static std::vector<LazyState*> all;
  return all;
}

LazyState* state_of(PyObject* module) {
  for (LazyState* s : states())
    if (s->module == module) return s;
  return nullptr;
}

getattrofunc base_getattro() {
  static auto f = reinterpret_cast<getattrofunc>(PyType_GetSlot(&PyModule_Type, Py_tp_getattro));
  return f;
}

setattrofunc base_setattro() {
  static auto f = reinterpret_cast<setattrofunc>(PyType_GetSlot(&PyModule_Type, Py_tp_setattro));
  return f;
}

// Creates the pending class at `index` and stores it in the module: a new
// reference, or null with the error set.
PyObject* create(LazyState& s, PyObject* index) {
  Py_ssize_t i = PyLong_AsSsize_t(index);
  if (i < 0 && PyErr_Occurred()) return nullptr;
  PyTypeObject* type = s.cells[static_cast<std::size_t>(i)]->try_get();
  if (!type) return nullptr;
  PyObject* name = s.names[static_cast<std::size_t>(i)];
  PyObject* object = reinterpret_cast<PyObject*>(type);
  if (PyDict_SetItem(PyModule_GetDict(s.module), name, object) < 0) return nullptr;
  // Creating a class may run Python code that reached this name first.
  if (PyDict_DelItem(s.pending, name) < 0) PyErr_Clear();
  return Py_NewRef(object);
}

// The module's dict with the listed names right after `__all__`, in its order
// (or at the end when `__all__` is gone), everything else where it was.
bool reorder(LazyState& s) {
  PyObject* dict = PyModule_GetDict(s.module);
  PyObject* before = PyDict_Copy(dict);
  if (!before) return false;
  PyObject* keys = PyDict_Keys(before);
  if (!keys) {
    Py_DECREF(before);
    return false;
  }
  auto put_listed = [&] {
    for (PyObject* name : s.order) {
      PyObject* value = PyDict_GetItemWithError(before, name);
      if (!value) {
        if (PyErr_Occurred()) return false;
        continue;  // deleted by the user
      }
      if (PyDict_SetItem(dict, name, value) < 0) return false;
    }
    return true;
  };
  PyDict_Clear(dict);
  bool ok = true, placed = false;
  for (Py_ssize_t i = 0, n = PyList_Size(keys); ok && i < n; ++i) {
    PyObject* key = PyList_GetItem(keys, i);
    int is_listed = PySet_Contains(s.listed, key);
    if (is_listed < 0) {
      ok = false;
    } else if (!is_listed) {
      ok = PyDict_SetItem(dict, key, PyDict_GetItem(before, key)) == 0;
      if (ok && PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "__all__") == 0) {
        ok = put_listed();
        placed = true;
      }
    }
  }
  if (ok && !placed) ok = put_listed();
  if (!ok) {
    // Never leave the module half-filled: put everything back as it was.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyDict_Clear(dict);
    if (PyDict_Update(dict, before) < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }
  Py_DECREF(keys);
  Py_DECREF(before);
  return ok;
}

// Creates every pending class, then orders the dict (once: classes created
// one by one before were added at its end).
bool create_all(LazyState& s) {
  for (std::size_t i = 0; i < s.names.size(); ++i) {
    PyObject* index = PyDict_GetItemWithError(s.pending, s.names[i]);
    if (!index) {
      if (PyErr_Occurred()) return false;
      continue;
    }
    Py_INCREF(index);  // `create` drops the pending entry that holds it
    PyObject* made = create(s, index);
    Py_DECREF(index);
    if (!made) return false;
    Py_DECREF(made);
  }
  if (!reorder(s)) return false;
  s.ordered = true;
  return true;
}

// The pending index of `name` (borrowed), or null (with an error set on failure).
PyObject* pending_index(LazyState* s, PyObject* name) {
  if (!s || PyDict_Size(s->pending) == 0 || !PyUnicode_Check(name)) return nullptr;
  return PyDict_GetItemWithError(s->pending, name);
}

PyObject* lazy_getattro(PyObject* self, PyObject* name) {
  LazyState* s = state_of(self);
  if (PyObject* index = pending_index(s, name)) {
    Py_INCREF(index);
    PyObject* made = create(*s, index);
    Py_DECREF(index);
    return made;
  }
  if (PyErr_Occurred()) return nullptr;
  if (s && !s->ordered && PyUnicode_Check(name) &&
      PyUnicode_CompareWithASCIIString(name, "__dict__") == 0 && !create_all(*s))
    return nullptr;
  return base_getattro()(self, name);
}

int lazy_setattro(PyObject* self, PyObject* name, PyObject* value) {
  LazyState* s = state_of(self);
  if (PyObject* index = pending_index(s, name)) {
    Py_INCREF(index);
    PyObject* made = create(*s, index);
    Py_DECREF(index);
    if (!made) return -1;
    Py_DECREF(made);
  } else if (PyErr_Occurred()) {
    return -1;
  }
  return base_setattro()(self, name, value);
}

PyObject* lazy_dir(PyObject* self, PyObject*) {
  PyObject* names = PyDict_Keys(PyModule_GetDict(self));
  if (!names) return nullptr;
  if (LazyState* s = state_of(self)) {
    PyObject* pending = PyDict_Keys(s->pending);
    if (!pending) {
      Py_DECREF(names);
      return nullptr;
    }
    int rc = PyList_SetSlice(names, PyList_Size(names), PyList_Size(names), pending);
    Py_DECREF(pending);
    if (rc < 0) {
      Py_DECREF(names);
      return nullptr;
    }
  }
  return names;
}

// The declared types of the library's classes, which cmake/make-python-stubs
// writes into the type stubs: not a name of the module (neither in __all__
// nor in dir() or __dict__), and made only when read.
PyObject* binding_types_of(PyObject*, void*) {
  return guarded<PyObject*>(nullptr, [] { return binding_types(); });
}

PyGetSetDef lazy_getsets[] = {
    {"_binding_types", binding_types_of, nullptr, "Declared types of the classes, for the type stubs.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef lazy_methods[] = {
    {"__dir__", lazy_dir, METH_NOARGS, "Every name of the module, its classes not yet created included."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot lazy_slots[] = {
    {Py_tp_getattro, reinterpret_cast<void*>(&lazy_getattro)},
    {Py_tp_setattro, reinterpret_cast<void*>(&lazy_setattro)},
    {Py_tp_methods, lazy_methods},
    {Py_tp_getset, lazy_getsets},
    {0, nullptr},
};

// basicsize 0: the layout of a module, so a module's __class__ may become it.
PyType_Spec lazy_spec = {"zorv.module", 0, 0, Py_TPFLAGS_DEFAULT, lazy_slots};

PyObject* lazy_module_type() {
  static PyObject* type = nullptr;
  if (!type) {
    PyObject* bases = PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyModule_Type));
    if (!bases) return nullptr;
    type = PyType_FromSpecWithBases(&lazy_spec, bases);
    Py_DECREF(bases);
  }
  return type;
}

void drop(LazyState* s) {
  Py_XDECREF(s->pending);
  Py_XDECREF(s->listed);
  for (PyObject* n : s->names) Py_DECREF(n);
  for (PyObject* n : s->order) Py_DECREF(n);
  delete s;
}

}  // namespace

bool make_lazy(PyObject* module, const std::vector<LazyClass>& classes) {
  PyObject* type = lazy_module_type();
  if (!type) return false;
  auto* s = new LazyState{module, PyDict_New(), {}, {}, PySet_New(nullptr), {}};
  if (!s->pending || !s->listed) {
    drop(s);
    return false;
  }
  for (const LazyClass& c : classes) {
    PyObject* name = c.text ? Py_NewRef(c.text)
                            : PyUnicode_FromStringAndSize(c.name.data(), static_cast<Py_ssize_t>(c.name.size()));
    if (name && !c.text) PyUnicode_InternInPlace(&name);
    PyObject* index = name ? PyLong_FromSize_t(s->names.size()) : nullptr;
    if (name) s->names.push_back(name);
    if (!index || PyDict_SetItem(s->pending, name, index) < 0) {
      Py_XDECREF(index);
      drop(s);
      return false;
    }
    Py_DECREF(index);
    s->cells.push_back(c.cell);
  }
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  PyObject* iter = all ? PyObject_GetIter(all) : nullptr;
  Py_XDECREF(all);
  if (!iter) {
    drop(s);
    return false;
  }
  while (PyObject* name = PyIter_Next(iter)) {
    int added = PySet_Contains(s->listed, name);
    if (added == 0) added = PySet_Add(s->listed, name) < 0 ? -1 : 0;
    if (added < 0) {
      Py_DECREF(name);
      break;
    }
    if (added == 0)
      s->order.push_back(name);
    else
      Py_DECREF(name);
  }
  Py_DECREF(iter);
  if (PyErr_Occurred() || PyObject_SetAttrString(module, "__class__", type) < 0) {
    drop(s);
    return false;
  }
  states().push_back(s);
  return true;
}

}  // namespace zorv::py
