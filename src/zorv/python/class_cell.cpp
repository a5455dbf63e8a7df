// Class objects on first use: building a heap type from its ClassSpec and
// filling its class attributes once.
#include <algorithm>
#include <string>

#include "zorv/python/class.h"
#include "zorv/python/registry.h"

#include <structmember.h>  // after Python.h, which it needs

namespace zorv::py {
namespace {

// Wraps the pending error as RuntimeError(text) with it as the cause.
void wrap_pending(const std::string& text) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb && value) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  PyObject* error = message ? PyObject_CallFunctionObjArgs(PyExc_RuntimeError, message, nullptr) : nullptr;
  Py_XDECREF(message);
  if (!error) {
    Py_XDECREF(value);
    return;
  }
  if (value) PyException_SetCause(error, value);  // steals value
  PyErr_SetObject(PyExc_RuntimeError, error);
  Py_DECREF(error);
}

// The interpreter puts every member descriptor (the kept fields) into the
// class dictionary before every get-set descriptor, so a class with both would
// list its fields out of declaration order. Each property is moved, in the
// order the class declares it, to the end of the dictionary.
bool restore_property_order(PyObject* type, const ClassSpec& s) {
  PyObject* dict = PyObject_GetAttrString(type, "__dict__");
  if (!dict) return false;
  bool ok = true;
  for (const PropertyEntry& p : s.properties) {
    PyObject* descr = PyMapping_GetItemString(dict, p.name.c_str());
    ok = descr && PyObject_DelAttrString(type, p.name.c_str()) == 0 &&
         PyObject_SetAttrString(type, p.name.c_str(), descr) == 0;
    Py_XDECREF(descr);
    if (!ok) break;
  }
  Py_DECREF(dict);
  return ok;
}

}  // namespace

void add_slot(ClassSpec& spec, int slot, void* fn) {
  for (auto& s : spec.slots)
    if (s.slot == slot) {
      s.pfunc = fn;  // a later entry for the same slot takes effect
      return;
    }
  spec.slots.push_back({slot, fn});
}

// The setters of kept fields; their names point into the ClassSpec, which outlives the class.
static void list_kept_setters(ClassSpec& s) {
  for (const PropertyEntry& p : s.properties) {
    if (p.kept_offset < 0) continue;
    PyObject* name = PyUnicode_InternFromString(p.name.c_str());
    if (!name) api_failed();
    s.kept->setters.push_back({name, p.set, const_cast<char*>(p.setter_param.c_str())});
  }
}

const ClassSpec& ClassCell::spec() {
  std::call_once(spec_once_, [this] {
    auto* s = new ClassSpec(builder_());
    if (s->kept) list_kept_setters(*s);
    spec_.store(s, std::memory_order_release);
  });
  return *spec_.load(std::memory_order_acquire);
}

PyTypeObject* ClassCell::create_type() {
  const ClassSpec* s = nullptr;
  try {
    s = &spec();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  // Everything handed to PyType_FromSpec must live for the process.
  auto* methods = new std::vector<PyMethodDef>();
  // Each static method is then replaced, in its place in the class's dict, by
  // a plain built-in function without METH_STATIC in its flags: the
  // interpreter specialises both the attribute lookup and the call of such a
  // function (as for len()), never those of a staticmethod.
  auto* functions = new std::vector<PyMethodDef>();
  for (auto& m : s->methods) {
    methods->push_back({m.name.c_str(), m.function, m.flags, m.doc});
    if (m.flags & METH_STATIC) functions->push_back({m.name.c_str(), m.function, m.flags & ~METH_STATIC, m.doc});
  }
  methods->push_back({nullptr, nullptr, 0, nullptr});
  auto* getsets = new std::vector<PyGetSetDef>();
  auto* members = new std::vector<PyMemberDef>();
  for (auto& p : s->properties) {
    const char* doc = p.doc.empty() ? nullptr : p.doc.c_str();
    if (p.kept_offset >= 0)
      members->push_back({p.name.c_str(), T_OBJECT_EX, p.kept_offset, READONLY, doc});
    else
      getsets->push_back({p.name.c_str(), p.get, p.set, doc, const_cast<char*>(p.setter_param.c_str())});
  }
  getsets->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  members->push_back({nullptr, 0, 0, 0, nullptr});
  auto* slots = new std::vector<PyType_Slot>(s->slots);
  if (s->doc && *s->doc) slots->push_back({Py_tp_doc, const_cast<char*>(s->doc)});
  slots->push_back({Py_tp_methods, methods->data()});
  slots->push_back({Py_tp_getset, getsets->data()});
  if (members->size() > 1) slots->push_back({Py_tp_members, members->data()});
  slots->push_back({0, nullptr});
  auto* full_name = new std::string("builtins." + s->name);
  unsigned flags = Py_TPFLAGS_DEFAULT;
  if (s->subclassable) flags |= Py_TPFLAGS_BASETYPE;
  if (!s->has_constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  if (s->gc) flags |= Py_TPFLAGS_HAVE_GC;
  int basicsize = s->basicsize;
  // A variant class shares its base's layout, kept slots included.
  if (s->base) basicsize = std::max(basicsize, s->base->spec().basicsize);
  auto* type_spec = new PyType_Spec{full_name->c_str(), basicsize, 0, flags, slots->data()};

  PyObject* bases = nullptr;
  if (s->base) {
    PyTypeObject* base = s->base->try_get();
    if (!base) return nullptr;
    bases = PyTuple_Pack(1, reinterpret_cast<PyObject*>(base));
    if (!bases) return nullptr;
  }
  PyObject* type = PyType_FromSpecWithBases(type_spec, bases);
  Py_XDECREF(bases);
  if (!type) return nullptr;
  if (members->size() > 1 && getsets->size() > 1 && !restore_property_order(type, *s)) {
    Py_DECREF(type);
    return nullptr;
  }
  for (PyMethodDef& def : *functions) {
    // Bound to the class, as a static method's function is, so that its
    // __qualname__ and the interpreter's argument errors name the class.
    PyObject* function = PyCFunction_NewEx(&def, type, nullptr);
    int stored = function ? PyObject_SetAttrString(type, def.ml_name, function) : -1;
    Py_XDECREF(function);
    if (stored < 0) {
      Py_DECREF(type);
      return nullptr;
    }
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

bool ClassCell::fill_attributes(PyTypeObject* type) {
  const ClassSpec& s = spec();
  std::vector<std::pair<const std::string*, PyObject*>> made;
  auto drop = [&] {
    for (auto& [n, o] : made) Py_DECREF(o);
  };
  for (auto& attr : s.class_attrs) {
    PyObject* value = nullptr;
    try {
      value = attr.make();
    } catch (const PythonError&) {
    } catch (...) {
      set_fault_exception(std::current_exception());
    }
    if (!value) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
      wrap_pending("An error occurred while initializing `" + s.name + "." + attr.name + "`");
      drop();
      return false;
    }
    made.emplace_back(&attr.name, value);
  }
  if (filled_.load(std::memory_order_acquire)) {
    drop();  // another thread stored them first
    return true;
  }
  for (auto& [n, o] : made) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), n->c_str(), o) < 0) {
      wrap_pending("An error occurred while initializing `" + s.name + ".__dict__`");
      drop();
      return false;
    }
  }
  drop();
  filled_.store(true, std::memory_order_release);
  return true;
}

PyTypeObject* ClassCell::try_get() {
  if (filled_.load(std::memory_order_acquire)) return type_.load(std::memory_order_relaxed);
  PyTypeObject* type = type_.load(std::memory_order_acquire);
  if (!type) {
    PyTypeObject* made = create_type();
    if (!made) {
      wrap_pending(std::string("An error occurred while initializing class ") + name_);
      return nullptr;
    }
    PyTypeObject* expected = nullptr;
    if (type_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      type = made;  // the cell keeps this reference for the process
      if (KeptTable* k = spec().kept) k->owner = type;
      note_created(this);
    } else {
      Py_DECREF(made);
      type = expected;
    }
  }
  if (filled_.load(std::memory_order_acquire)) return type;
  Filler me{std::this_thread::get_id(), nullptr};
  {
    std::lock_guard lock(filling_mutex_);
    for (Filler* f = filling_; f; f = f->next)
      if (f->id == me.id) return type;  // our own fill
    me.next = filling_;
    filling_ = &me;
  }
  bool ok = fill_attributes(type);
  {
    std::lock_guard lock(filling_mutex_);
    for (Filler** f = &filling_; *f; f = &(*f)->next)
      if (*f == &me) {
        *f = me.next;
        break;
      }
  }
  if (!ok) {
    wrap_pending(std::string("An error occurred while initializing class ") + name_);
    return nullptr;
  }
  return type;
}

PyTypeObject* ClassCell::get_slow() {
  PyTypeObject* type = try_get();
  if (type) return type;
  PyErr_WriteUnraisable(nullptr);
  fault(std::string("failed to create type object for `") + name_ + "`");
}

// ---- the listing of classes by name --------------------------------------------

// Bounds of the section ZORV_PY_CLASS fills (weak: a build may list none).
extern "C" ClassCell* const __start_zorv_py_classes[] __attribute__((weak, visibility("hidden")));
extern "C" ClassCell* const __stop_zorv_py_classes[] __attribute__((weak, visibility("hidden")));

ListedCells listed_cells() noexcept { return {__start_zorv_py_classes, __stop_zorv_py_classes}; }

namespace {
// The listed cells sorted by name, made at the first lookup (import).
struct Listing {
  std::vector<ClassCell*> by_name;
  std::vector<std::string> duplicates;
  Listing() {
    ListedCells cells = listed_cells();
    by_name.assign(cells.begin, cells.end);
    std::sort(by_name.begin(), by_name.end(),
              [](ClassCell* a, ClassCell* b) { return std::string_view(a->name()) < std::string_view(b->name()); });
    for (std::size_t i = 1; i < by_name.size(); ++i)
      if (std::string_view(by_name[i - 1]->name()) == by_name[i]->name() &&
          (duplicates.empty() || duplicates.back() != by_name[i]->name()))
        duplicates.emplace_back(by_name[i]->name());
  }
};
Listing& listing() {
  static Listing l;
  return l;
}
}  // namespace

ClassCell* find_listed_class(std::string_view name) {
  auto& v = listing().by_name;
  auto it = std::lower_bound(v.begin(), v.end(), name,
                             [](ClassCell* c, std::string_view n) { return std::string_view(c->name()) < n; });
  return it != v.end() && (*it)->name() == name ? *it : nullptr;
}

const std::vector<std::string>& duplicate_listings() { return listing().duplicates; }

}  // namespace zorv::py
