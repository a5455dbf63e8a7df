// python/ — the Python binding machinery: class tables, the argument binder,
// conversions, instances and their borrow flags, error classes and the module
// tree. Uses: base, rt (a py_*.cpp of any folder includes this and its own
// folder). Start reading at binding.h.
//
// The Python binding machinery: include this in a subsystem's py_<thing>.cpp.
//
// Each Python class is one table next to its C++ type. The binding layer
// (python/) owns the class objects (heap types "builtins.<Class>", created on
// first use), the argument binder with the exact TypeError texts, the
// conversions, the borrow flag of every instance, PanicException and the
// module tree. Everything runs with the interpreter lock held, on the calling
// thread.
//
// Declaring a class (a py_counter.cpp beside counter.h):
//
//   #include "zorv/python/binding.h"
//   #include "zorv/things/counter.h"          // struct Counter { std::string name; std::uint64_t hits; ... };
//   namespace zorv::py {
//   namespace {
//   Counter make(std::string name) { return Counter(std::move(name)); }
//   Result<void> bump(Counter& c, std::uint64_t by) { return c.bump(by); }   // T&: exclusive borrow
//   std::optional<std::string> label(const Counter& c, std::string_view key) { ... }  // const T&: shared
//   ClassSpec build_counter() {
//     return ClassBuilder<Counter>("ZORVCounter", "ZORVCounter(name)\n--\n\nCounts things.")
//         .constructor<&make>()                             // parameters from the class signature
//         .method<&bump>("bump($self, by)\n--\n\n", "Failed to bump: ")   // Result error -> RuntimeError(prefix + message())
//         .method<&label>("label($self, key)\n--\n\n")
//         .method<&Counter::size>("size($self)\n--\n\n")    // member functions work too (const: shared)
//         .static_method<&Counter::zero>("zero()\n--\n\n")
//         .field_rw<&Counter::hits>("hits", "Number of hits")       // property from a member pointer
//         .field<&Counter::name>("name", "Name of the counter")     // read-only
//         .class_attr("LIMIT", [] { return to_python(std::uint64_t{10}); })
//         .build();
//   }
//   }  // namespace
//   }  // namespace zorv::py
//   ZORV_PY_CLASS(zorv::things::Counter, "ZORVCounter", zorv::py::build_counter)
//
// Rules:
//   - Parameter names (and defaults, `x=1`) come from the docstring's text
//     signature; a parameter with a default has the C++ type py::Maybe<T>.
//   - Parameter types: std::string / std::string_view (str only), py::PathText
//     (a str that names a file: an embedded NUL is refused), bool (True/
//     False only), integers (range-checked with the binding's texts), double,
//     float, std::optional<T> (None), std::vector<T> (any sequence but str),
//     std::map / std::unordered_map (dict), std::set (set), PyObject* / py::Object
//     (any object), or a library class by value (copied out of its instance).
//   - Results: the same types back, plus Result<T> / Status, std::tuple, py::Bytes,
//     py::LossyText, std::chrono durations (timedelta), a library class (a new
//     instance), PyObject* (a new reference you made).
//   - Errors: return Result<T> (RuntimeError "prefix" + Error::message()), or call
//     raise(PyExc_ValueError, "...") / raise_error(err, "Prefix: ") anywhere in a
//     body. py::fault(text), rt::InternalFault and any other C++ exception become
//     PanicException(text). Never let a Python error be set without throwing.
//   - Waiting for asynchronous work: open an rt::CallScope (zorv/rt/call_scope.h)
//     in the body; nested use faults with the nested-runtime text by itself.
//   - A class without .constructor() cannot be instantiated from Python;
//     .subclassable() marks one of the few classes Python may derive from.
//   - Values that hold Python objects (callables, handlers) declare
//     .gc<&traverse, &clear>() so reference cycles through them are collected.
//   - Enumerations: ClassBuilder<MyEnum>(...).enumeration({{"A", MyEnum::A}, ...}).
//     Variant classes: several ClassCells over one C++ type, .base(cell) and a
//     PyClassOf<T> specialisation choosing the variant (see python/py_error.cpp).
//
// Registration: ZORV_PY_CLASS lists the class by its Python name; the module
// tree (python/module_tree.cpp) holds the fixed order of every module's
// additions and adds each listed class where and when its name comes up, so a
// subsystem adds classes without touching python/. Use ZORV_PY_CLASS_UNLISTED
// for classes that no module lists. Another file converting your class needs
// only `template <> ClassCell& class_cell<YourType>();` in scope (put it in a
// small py_<thing>.h when others need it); type_object<T>() gives the class.
#pragma once

#include "zorv/python/call.h"
#include "zorv/python/class.h"
#include "zorv/python/convert.h"
#include "zorv/python/instance.h"

namespace zorv::py {

// ZORVError and its variant classes (python/py_error.cpp): a value of Error
// becomes an instance of its kind's variant class.
template <>
ClassCell& class_cell<Error>();
template <>
struct PyClassOf<Error> {
  static PyTypeObject* get(const Error& e);
};

}  // namespace zorv::py
