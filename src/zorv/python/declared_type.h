// The Python types of the binding's conversions, for the type stubs.
//
// ArgType<T>::describe() says what FromPy<T> accepts, ResultType<T>::describe()
// what ToPy<T> gives back. ClassBuilder records both for every parameter,
// result and property from the C++ types of the bound functions, and the
// module hands the table to cmake/make-python-stubs (python/binding_types.cpp),
// so the stubs follow the declarations. A description is a new Python object:
//   - a str naming a type: "str", "int", "float", "bool", "bytes", "None",
//     "Any" (the conversion takes anything), "datetime.timedelta", "...";
//   - a library class object;
//   - a tuple (generic, arguments...): ("list", X), ("dict", K, V),
//     ("tuple", X, "..."), ("Sequence", X), ("set", X), ("|", X, Y).
// A type with a FromPy or ToPy of its own needs an ArgType or ResultType of its
// own beside it (the compiler says so).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zorv/python/convert.h"

namespace zorv::py {

// A new str naming a type.
PyObject* type_name(const char* name);
// The tuple (generic, args...); takes over the references of `args`.
PyObject* generic_type(const char* generic, std::initializer_list<PyObject*> args);
// The tuple of `items`, whose references it takes over.
PyObject* type_tuple(std::initializer_list<PyObject*> items);
// The class object of `cell`, as a new reference.
PyObject* class_type(ClassCell& cell);

// A body that hands over a Python object it made itself, of the type a T
// would convert to: the stubs show that type instead of Any.
template <class T>
struct Built {
  PyObject* object;  // a new reference, as a PyObject* result is
};
template <class T>
struct ToPy<Built<T>> {
  static PyObject* convert(Built<T> b) { return ToPy<PyObject*>::convert(b.object); }
};

// ---- parameters --------------------------------------------------------------------

template <class T, class = void>
struct ArgType {
  static_assert(requires { FromPy<T>::library_class; }, "a type with a FromPy of its own needs an ArgType");
  static PyObject* describe() { return class_type(class_cell<T>()); }  // a library class
};

// Whether the parameter takes a str, so that a list of it must not be written
// as a Sequence (a str is one, and the binding refuses it).
template <class T>
inline constexpr bool takes_text = false;

template <>
struct ArgType<std::string> {
  static PyObject* describe() { return type_name("str"); }
};
template <>
inline constexpr bool takes_text<std::string> = true;
template <>
struct ArgType<std::string_view> : ArgType<std::string> {};
template <>
inline constexpr bool takes_text<std::string_view> = true;
template <>
struct ArgType<PathText> : ArgType<std::string> {};
template <>
inline constexpr bool takes_text<PathText> = true;

template <>
struct ArgType<bool> {
  static PyObject* describe() { return type_name("bool"); }
};
template <class T>
struct ArgType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static PyObject* describe() { return type_name("int"); }
};
template <class T>
struct ArgType<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static PyObject* describe() { return type_name("float"); }
};
template <>
struct ArgType<Bytes> {
  static PyObject* describe() { return type_name("bytes"); }
};
template <>
struct ArgType<std::chrono::nanoseconds> {
  static PyObject* describe() { return type_name("datetime.timedelta"); }
};

// Anything at all.
template <>
struct ArgType<PyObject*> {
  static PyObject* describe() { return type_name("Any"); }
};
template <>
inline constexpr bool takes_text<PyObject*> = true;
template <>
struct ArgType<Object> : ArgType<PyObject*> {};
template <>
inline constexpr bool takes_text<Object> = true;

template <class T>
struct ArgType<std::optional<T>> {
  static PyObject* describe() { return generic_type("|", {ArgType<T>::describe(), type_name("None")}); }
};
template <class T>
inline constexpr bool takes_text<std::optional<T>> = takes_text<T>;
// The default shows in the text signature.
template <class T>
struct ArgType<Maybe<T>> : ArgType<T> {};
template <class T>
inline constexpr bool takes_text<Maybe<T>> = takes_text<T>;

// Any sequence but a str: lists and tuples where the items may be str.
template <class T>
PyObject* sequence_of() {
  if constexpr (takes_text<T>)
    return generic_type("|", {generic_type("list", {ArgType<T>::describe()}),
                              generic_type("tuple", {ArgType<T>::describe(), type_name("...")})});
  else
    return generic_type("Sequence", {ArgType<T>::describe()});
}
template <class T>
struct ArgType<std::vector<T>> {
  static PyObject* describe() { return sequence_of<T>(); }
};
template <class T>
struct ArgType<std::set<T>> {
  static PyObject* describe() {
    return generic_type("|", {generic_type("set", {ArgType<T>::describe()}),
                              generic_type("frozenset", {ArgType<T>::describe()})});
  }
};
template <class K, class V>
struct ArgType<std::map<K, V>> {
  static PyObject* describe() { return generic_type("dict", {ArgType<K>::describe(), ArgType<V>::describe()}); }
};
template <class K, class V>
struct ArgType<std::unordered_map<K, V>> : ArgType<std::map<K, V>> {};

// ---- results -------------------------------------------------------------------------

template <class T, class = void>
struct ResultType {
  static_assert(requires { ToPy<T>::library_class; }, "a type with a ToPy of its own needs a ResultType");
  static PyObject* describe() { return class_type(class_cell<T>()); }  // a library class
};

template <>
struct ResultType<void> {
  static PyObject* describe() { return type_name("None"); }
};
template <>
struct ResultType<std::nullopt_t> : ResultType<void> {};
template <class T, class E>
struct ResultType<std::expected<T, E>> : ResultType<T> {};

template <>
struct ResultType<bool> : ArgType<bool> {};
template <class T>
struct ResultType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> : ArgType<T> {};
template <class T>
struct ResultType<T, std::enable_if_t<std::is_floating_point_v<T>>> : ArgType<T> {};
template <>
struct ResultType<std::string> : ArgType<std::string> {};
template <>
struct ResultType<std::string_view> : ArgType<std::string> {};
template <>
struct ResultType<const char*> : ArgType<std::string> {};
template <>
struct ResultType<LossyText> : ArgType<std::string> {};
template <>
struct ResultType<Bytes> : ArgType<Bytes> {};
template <class Rep, class Period>
struct ResultType<std::chrono::duration<Rep, Period>> : ArgType<std::chrono::nanoseconds> {};
template <>
struct ResultType<PyObject*> : ArgType<PyObject*> {};
template <>
struct ResultType<Object> : ArgType<PyObject*> {};
template <class T>
struct ResultType<Built<T>> : ResultType<T> {};

template <class T>
struct ResultType<std::optional<T>> {
  static PyObject* describe() { return generic_type("|", {ResultType<T>::describe(), type_name("None")}); }
};
template <class T>
struct ResultType<std::vector<T>> {
  static PyObject* describe() { return generic_type("list", {ResultType<T>::describe()}); }
};
template <class K, class V>
struct ResultType<std::vector<std::pair<K, V>>> {
  static PyObject* describe() { return generic_type("dict", {ResultType<K>::describe(), ResultType<V>::describe()}); }
};
template <class T>
struct ResultType<std::set<T>> {
  static PyObject* describe() { return generic_type("set", {ResultType<T>::describe()}); }
};
template <class... T>
struct ResultType<std::variant<T...>> {
  static PyObject* describe() { return generic_type("|", {ResultType<T>::describe()...}); }
};
template <class K, class V>
struct ResultType<std::map<K, V>> : ResultType<std::vector<std::pair<K, V>>> {};
template <class K, class V>
struct ResultType<std::unordered_map<K, V>> : ResultType<std::vector<std::pair<K, V>>> {};
template <class... T>
struct ResultType<std::tuple<T...>> {
  static PyObject* describe() {
    if constexpr (sizeof...(T) == 0)
      return generic_type("tuple", {type_name("()")});
    else
      return generic_type("tuple", {ResultType<std::remove_cvref_t<T>>::describe()...});
  }
};

// ---- what ClassBuilder records ---------------------------------------------------------

template <class R>
PyObject* result_type() {
  return ResultType<std::remove_cvref_t<R>>::describe();
}

// (parameter types, result type) of a function taking `Params`.
template <class Params, class R>
struct FunctionTypes;
template <class... A, class R>
struct FunctionTypes<std::tuple<A...>, R> {
  static PyObject* describe() {
    PyObject* params = check_result(PyTuple_New(sizeof...(A)));
    PyObject* result = nullptr;
    try {
      Py_ssize_t i = 0;
      (PyTuple_SetItem(params, i++, ArgType<std::remove_cvref_t<A>>::describe()), ...);
      result = result_type<R>();
    } catch (...) {
      Py_DECREF(params);
      throw;
    }
    return type_tuple({params, result});
  }
};

// Bytes read in place are declared as the bytes they stand for.
template <>
struct ArgType<ByteView> : ArgType<std::vector<std::uint8_t>> {};

}  // namespace zorv::py
