// The declared Python types of every class's functions and properties, as the
// table that cmake/make-python-stubs reads (declared_type.h says what a
// description is).
#include <vector>

#include "zorv/python/class.h"
#include "zorv/python/registry.h"

namespace zorv::py {
namespace {

// Cells whose class object exists, in creation order. Only changed and read
// with the interpreter lock held.
std::vector<ClassCell*>& created() {
  static auto* cells = new std::vector<ClassCell*>();  // kept for the process
  return *cells;
}

void set_item(PyObject* dict, PyObject* key, PyObject* value) {
  int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(value);
  if (rc < 0) throw_python_error();
}

void set_entry(PyObject* dict, const std::string& name, PyObject* (*types)()) {
  if (!types) return;
  PyObject* key = new_text(name);
  try {
    set_item(dict, key, types());
  } catch (...) {
    Py_DECREF(key);
    throw;
  }
  Py_DECREF(key);
}

// {name: (parameter types, result type) or, for a property, (value type, setter's type or None)}.
PyObject* class_entries(const ClassSpec& s) {
  PyObject* entries = check(PyDict_New());
  try {
    set_entry(entries, "__new__", s.constructor_types);
    for (const MethodEntry& m : s.methods) set_entry(entries, m.name, m.types);
    for (const PropertyEntry& p : s.properties) set_entry(entries, p.name, p.types);
    if (s.item_type) {
      PyObject* result = s.item_type();
      PyObject* key = new_text("__getitem__");
      try {
        set_item(entries, key, type_tuple({type_tuple({type_name("int")}), result}));
      } catch (...) {
        Py_DECREF(key);
        throw;
      }
      Py_DECREF(key);
    }
  } catch (...) {
    Py_DECREF(entries);
    throw;
  }
  return entries;
}

}  // namespace

PyObject* type_name(const char* name) { return new_text(name); }

PyObject* type_tuple(std::initializer_list<PyObject*> items) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!tuple) {
    for (PyObject* o : items) Py_DECREF(o);
    api_failed();
  }
  Py_ssize_t i = 0;
  for (PyObject* o : items) PyTuple_SetItem(tuple, i++, o);
  return tuple;
}

PyObject* generic_type(const char* generic, std::initializer_list<PyObject*> args) {
  PyObject* name = PyUnicode_FromString(generic);
  PyObject* tuple = name ? PyTuple_New(static_cast<Py_ssize_t>(args.size() + 1)) : nullptr;
  if (!tuple) {
    Py_XDECREF(name);
    for (PyObject* o : args) Py_DECREF(o);
    api_failed();
  }
  PyTuple_SetItem(tuple, 0, name);
  Py_ssize_t i = 1;
  for (PyObject* o : args) PyTuple_SetItem(tuple, i++, o);
  return tuple;
}

PyObject* class_type(ClassCell& cell) { return Py_NewRef(reinterpret_cast<PyObject*>(cell.get())); }

void note_created(ClassCell* cell) { created().push_back(cell); }

PyObject* binding_types() {
  // Every listed class first; describing their functions creates the classes
  // met only as values, which join the list as it is read.
  ListedCells listed = listed_cells();
  for (ClassCell* const* c = listed.begin; c != listed.end; ++c)
    if (!(*c)->try_get()) throw_python_error();
  PyObject* table = check(PyDict_New());
  try {
    for (std::size_t i = 0; i < created().size(); ++i) {
      ClassCell* cell = created()[i];
      PyObject* type = reinterpret_cast<PyObject*>(cell->get());
      set_item(table, type, class_entries(cell->spec()));
    }
  } catch (...) {
    Py_DECREF(table);
    throw;
  }
  return table;
}

}  // namespace zorv::py
