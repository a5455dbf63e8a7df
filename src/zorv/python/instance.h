// Instances of the library's classes, their borrow state, and class cells.
//
// An instance is the Python object header, a borrow state (0 free, n > 0
// shared borrows, -1 one exclusive borrow), the str objects its text
// properties handed out last, and the C++ value, stored by value. A ClassCell creates its class object once per process, on first use,
// from a ClassSpec built by the class's builder function (see class.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "zorv/python/call.h"

namespace zorv::py {

struct TextCache;

struct InstanceHead {
  PyObject ob_base;
  std::atomic<std::intptr_t> borrow;
  TextCache* texts;  // null until a text property is read; zeroed by tp_alloc
};

template <class T>
struct Instance {
  InstanceHead head;
  alignas(T) unsigned char storage[sizeof(T)];
};

template <class T>
T& value_of(PyObject* self) noexcept {
  return *std::launder(reinterpret_cast<T*>(reinterpret_cast<Instance<T>*>(self)->storage));
}

inline std::atomic<std::intptr_t>& borrow_state(PyObject* self) noexcept {
  return reinterpret_cast<InstanceHead*>(self)->borrow;
}

// Borrows are taken and given back only by threads holding the interpreter
// lock (a call that lets the lock go keeps its borrow unchanged meanwhile), so
// the lock orders every access: plain loads and stores do, with no locked
// read-modify-write instructions.

// Shared use for a reading operation; RuntimeError "Already mutably borrowed".
class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* self) : flag_(&borrow_state(self)) {
    const std::intptr_t cur = flag_->load(std::memory_order_relaxed);
    if (cur < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
    flag_->store(cur + 1, std::memory_order_relaxed);
  }
  ~SharedBorrow() { flag_->store(flag_->load(std::memory_order_relaxed) - 1, std::memory_order_relaxed); }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  std::atomic<std::intptr_t>* flag_;
};

// Exclusive use for a changing operation; RuntimeError "Already borrowed".
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* self) : flag_(&borrow_state(self)) {
    if (flag_->load(std::memory_order_relaxed) != 0) raise(PyExc_RuntimeError, "Already borrowed");
    flag_->store(-1, std::memory_order_relaxed);
  }
  ~ExclusiveBorrow() { flag_->store(0, std::memory_order_relaxed); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  std::atomic<std::intptr_t>* flag_;
};

// A new reference to a str equal to `text` (UTF-8; malformed bytes as for any
// text result). The instance keeps the str it handed out last for `key` (one
// key per property) and hands it out again while the text is unchanged, so a
// property read allocates nothing. Requires the interpreter lock.
PyObject* cached_text(PyObject* self, const void* key, std::string_view text);
// Drops the kept str objects (dealloc).
void release_text_cache(PyObject* self) noexcept;

// Kept fields: a class whose value changes only through its setters (no
// changing methods, no Python objects in it, no base, not subclassable) keeps
// each field of an immutable kind (bool, number, str, or an optional of one)
// that reads a data member as a ready Python object in a slot after the value,
// exposed as a read-only member descriptor, so the interpreter reads it as
// fast as a __slots__ attribute. The slots are filled when an instance is made
// and refreshed by every setter; writes and deletions go through the class's
// setattro to the setters, so texts and borrow rules stay those of properties.
// A read never borrows: no Python code can run while such a value changes.
struct KeptField {
  Py_ssize_t offset;                 // of the PyObject* slot in the instance
  PyObject* (*make)(PyObject* self);  // the field's current value (new reference)
  const void* member;                // which data member it reads
};
struct KeptSetter {
  PyObject* name;  // interned attribute name
  setter set;      // null: a read-only field
  void* closure;
};
struct KeptTable {
  std::vector<KeptField> fields;
  std::vector<KeptSetter> setters;
  std::string full_name;           // "builtins.<Class>", for the read-only text
  PyTypeObject* owner = nullptr;   // the class whose instances carry the slots
};
// The table of the class built over T that keeps fields (null: none).
template <class T>
inline KeptTable* kept_table = nullptr;

// Whether instances of `type` carry the table's slots.
inline bool carries_kept(const KeptTable* k, PyTypeObject* type) noexcept {
  return k && k->owner && (type == k->owner || PyType_IsSubtype(type, k->owner));
}
// Fills every slot from the value (throws PythonError).
void fill_kept(PyObject* self, const KeptTable& k);
// Refreshes the slots reading `member` (null: every slot) after a store.
void refresh_kept(PyObject* self, const KeptTable& k, const void* member);
// Drops the slots' objects (dealloc).
void release_kept(PyObject* self, const KeptTable& k) noexcept;
// tp_setattro of a class with kept fields: its fields go to their setters
// (or fail as read-only attributes), anything else to the generic rule.
int kept_setattro(PyObject* self, PyObject* name, PyObject* value, const KeptTable& k);

struct ClassSpec;

// One per Python class, process-wide, never released. Constant-initialised
// and trivially destructible, so a cell costs the library's load nothing.
class ClassCell {
 public:
  using Builder = ClassSpec (*)();
  constexpr ClassCell(const char* name, Builder builder) noexcept : name_(name), builder_(builder) {}
  ClassCell(const ClassCell&) = delete;
  ClassCell& operator=(const ClassCell&) = delete;

  // The class object (borrowed, valid for the process), creating it on first
  // use. On failure the error goes to sys.unraisablehook and the call faults
  // with "failed to create type object for `<name>`".
  PyTypeObject* get() {
    if (filled_.load(std::memory_order_acquire)) return type_.load(std::memory_order_relaxed);
    return get_slow();
  }
  // Same, but returns null with the Python error set (module registration).
  PyTypeObject* try_get();
  const char* name() const noexcept { return name_; }
  // The class table (built on first use); faults when the builder fails.
  const ClassSpec& spec();

 private:
  // A thread filling the class attributes (on its own stack while it does).
  struct Filler {
    std::thread::id id;
    Filler* next;
  };

  PyTypeObject* get_slow();
  PyTypeObject* create_type();
  bool fill_attributes(PyTypeObject* type);

  const char* name_;
  Builder builder_;
  std::atomic<PyTypeObject*> type_{nullptr};
  std::atomic<bool> filled_{false};
  std::atomic<ClassSpec*> spec_{nullptr};
  std::once_flag spec_once_;
  std::mutex filling_mutex_;
  Filler* filling_ = nullptr;  // guarded by filling_mutex_
};
static_assert(std::is_trivially_destructible_v<ClassCell>);

// The class cell of the C++ value type T; defined by ZORV_PY_CLASS in T's py_*.cpp.
template <class T>
ClassCell& class_cell();

// The class object of T (failing form).
template <class T>
PyTypeObject* type_object() {
  return class_cell<T>().get();
}

// Which class a value of T becomes in Python. Specialise for an enumeration
// with variant classes (the variant is chosen by the value).
template <class T>
struct PyClassOf {
  static PyTypeObject* get(const T&) { return type_object<T>(); }
};

// A new instance of `type` holding `value` (free borrow state).
template <class T, class V>
PyObject* new_instance(PyTypeObject* type, V&& value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) api_failed();
  // The collector must not traverse the value before it exists.
  const bool gc = PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC;
  if (gc) PyObject_GC_UnTrack(self);
  try {
    ::new (static_cast<void*>(reinterpret_cast<Instance<T>*>(self)->storage)) T(std::forward<V>(value));
  } catch (...) {
    // The value never existed: free the bare object without running our dealloc.
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
    throw;
  }
  new (&borrow_state(self)) std::atomic<std::intptr_t>(0);
  if (const KeptTable* k = kept_table<T>; carries_kept(k, type)) {
    try {
      fill_kept(self, *k);
    } catch (...) {
      Py_DECREF(self);  // the value exists: the class's dealloc releases it
      throw;
    }
  }
  if (gc) PyObject_GC_Track(self);
  return self;
}

// True when `o` is an instance of T's class (or a Python subclass of it).
template <class T>
bool is_instance(PyObject* o) {
  return PyObject_TypeCheck(o, type_object<T>());
}

// The cells listed for the module tree (module_tree.cpp gives the order):
// ZORV_PY_CLASS puts a pointer to each in one linker section, so listing a
// class runs no code at load.
struct ListedCells {
  ClassCell* const* begin;
  ClassCell* const* end;
};
ListedCells listed_cells() noexcept;

}  // namespace zorv::py

#define ZORV_PY_CONCAT_(a, b) a##b
#define ZORV_PY_CONCAT(a, b) ZORV_PY_CONCAT_(a, b)

// Defines the class cell of CppType with the Python class name Name (a string
// literal) built by Builder (a function `ClassSpec Builder()`), without
// listing it in any module (variant classes, classes only met as values).
#define ZORV_PY_CLASS_UNLISTED(CppType, Name, Builder)                 \
  template <>                                                          \
  ::zorv::py::ClassCell& ::zorv::py::class_cell<CppType>() {           \
    static constinit ::zorv::py::ClassCell cell{Name, &Builder};       \
    return cell;                                                       \
  }

// Same, and lists the class for the module tree under Name.
#define ZORV_PY_CLASS(CppType, Name, Builder)                                                      \
  namespace {                                                                                      \
  constinit ::zorv::py::ClassCell ZORV_PY_CONCAT(zorv_py_cell_, __LINE__){Name, &Builder};         \
  [[gnu::used, gnu::section("zorv_py_classes")]] ::zorv::py::ClassCell* const ZORV_PY_CONCAT(    \
      zorv_py_listed_, __LINE__) = &ZORV_PY_CONCAT(zorv_py_cell_, __LINE__);                       \
  }                                                                                                \
  template <>                                                                                      \
  [[maybe_unused]] ::zorv::py::ClassCell& ::zorv::py::class_cell<CppType>() {                      \
    return ZORV_PY_CONCAT(zorv_py_cell_, __LINE__);                                                \
  }
