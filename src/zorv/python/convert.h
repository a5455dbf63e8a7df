// Conversions between Python objects and library values.
//
// FromPy<T>::convert(PyObject*) -> T refuses with the binding layer's texts
// (throws PythonError with the exception set); ToPy<T>::convert(value) returns
// a new reference and faults ("Python API call failed") when Python cannot
// create the object. A T without a specialisation here is a library class:
// FromPy copies the value out of an instance of its class (shared borrow),
// ToPy makes a new instance (PyClassOf<T> picks the class).
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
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

#include "zorv/python/instance.h"

namespace zorv::py {

// A parameter with a default in its text signature: empty when omitted.
template <class T>
struct Maybe {
  std::optional<T> value;
  bool has_value() const noexcept { return value.has_value(); }
  T value_or(T fallback) && { return value ? std::move(*value) : std::move(fallback); }
};

// `bytes` in Python (a list of ints is std::vector<std::uint8_t> on return).
struct Bytes {
  std::string data;
};

// Text whose invalid UTF-8 becomes U+FFFD on the way to Python (paths).
struct LossyText {
  std::string text;
};

// A path argument: a str without NUL. An embedded NUL would cut the path
// short at the system call, so it is refused with ValueError "embedded null
// byte", as Python's own os functions do.
struct PathText {
  std::string text;
  operator std::string_view() const noexcept { return text; }
};

// TypeError "'{}' object cannot be cast as '{}'" naming the object's type.
[[noreturn]] void raise_cast_error(PyObject* object, std::string_view target);
// The __qualname__ of the object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* object);
// A new str from UTF-8 text (faults when Python refuses it).
PyObject* new_text(std::string_view text);

template <class T>
struct is_maybe : std::false_type {};
template <class T>
struct is_maybe<Maybe<T>> : std::true_type {};

template <class T, class = void>
struct FromPy {
  // A library class: an instance of T's class (or of a subclass); the value is copied.
  static constexpr bool library_class = true;
  static T convert(PyObject* o) {
    if (!is_instance<T>(o)) raise_cast_error(o, class_cell<T>().name());
    SharedBorrow borrow(o);
    return value_of<T>(o);
  }
};

template <>
struct FromPy<PyObject*> {
  static PyObject* convert(PyObject* o) { return o; }
};
template <>
struct FromPy<Object> {
  static Object convert(PyObject* o) { return Object::borrow(o); }
};

template <>
struct FromPy<std::string_view> {
  // Valid while the argument object lives (the whole call).
  static std::string_view convert(PyObject* o) {
    // The exact check is inline; PyUnicode_Check is a call in the limited API.
    if (!PyUnicode_CheckExact(o) && !PyUnicode_Check(o)) raise_cast_error(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw_python_error();
    return {s, static_cast<std::size_t>(n)};
  }
};
template <>
struct FromPy<std::string> {
  static std::string convert(PyObject* o) { return std::string(FromPy<std::string_view>::convert(o)); }
};

template <>
struct FromPy<PathText> {
  static PathText convert(PyObject* o) {
    std::string_view s = FromPy<std::string_view>::convert(o);
    if (s.find('\0') != std::string_view::npos) raise(PyExc_ValueError, "embedded null byte");
    return {std::string(s)};
  }
};

template <>
struct FromPy<bool> {
  static bool convert(PyObject* o);
};

template <class T>
struct FromPy<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T convert(PyObject* o) {
    if constexpr (std::is_signed_v<T>) {
      long long v = PyLong_AsLongLong(o);
      if (v == -1 && PyErr_Occurred()) throw PythonError{};
      if constexpr (sizeof(T) < sizeof(long long)) {
        if (v > std::numeric_limits<T>::max()) raise(PyExc_OverflowError, "signed integer is greater than maximum");
        if (v < std::numeric_limits<T>::min()) raise(PyExc_OverflowError, "signed integer is less than minimum");
      }
      return static_cast<T>(v);
    } else if constexpr (sizeof(T) >= sizeof(std::uint32_t)) {
      // u32/u64: negatives and values beyond 64 bits get Python's own texts.
      PyObject* index = PyNumber_Index(o);
      if (!index) throw_python_error();
      unsigned long long v = PyLong_AsUnsignedLongLong(index);
      Py_DECREF(index);
      if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError{};
      if (v > std::numeric_limits<T>::max())
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
      return static_cast<T>(v);
    } else {
      long long v = PyLong_AsLongLong(o);
      if (v == -1 && PyErr_Occurred()) throw PythonError{};
      if (v < 0 || v > std::numeric_limits<T>::max())
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
      return static_cast<T>(v);
    }
  }
};

template <class T>
struct FromPy<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static T convert(PyObject* o) {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw PythonError{};
    return static_cast<T>(v);
  }
};

template <class T>
struct FromPy<std::optional<T>> {
  static std::optional<T> convert(PyObject* o) {
    if (o == Py_None) return std::nullopt;
    return FromPy<T>::convert(o);
  }
};

template <class T>
struct FromPy<Maybe<T>> {
  // `o` is null when the argument was omitted.
  static Maybe<T> convert(PyObject* o) {
    if (!o) return {};
    return {FromPy<T>::convert(o)};
  }
};

// Sequence checks shared by list-like parameters: refuses a str and non-sequences.
Py_ssize_t sequence_length_for_list(PyObject* o);

template <class T>
struct FromPy<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
  static std::vector<T> convert(PyObject* o) {
    Py_ssize_t n = sequence_length_for_list(o);
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = check(PySequence_GetItem(o, i));
      try {
        out.push_back(FromPy<T>::convert(item));
      } catch (...) {
        Py_DECREF(item);
        throw;
      }
      Py_DECREF(item);
    }
    return out;
  }
};

// A bytes object (or subclass) only: "'bytearray' object cannot be cast as 'PyBytes'".
template <>
struct FromPy<Bytes> {
  static Bytes convert(PyObject* o);
};

// bytes, bytearray, or a sequence of ints 0..255 (a str is refused).
template <>
struct FromPy<std::vector<std::uint8_t>> {
  static std::vector<std::uint8_t> convert(PyObject* o);
};

// Bytes read where they lie: a bytes or bytearray object in place (valid
// while the caller holds the interpreter lock and does not change the
// object), anything else converted as a std::vector<std::uint8_t> is, with
// the same errors. `bytes` is the object when it is an (immutable) bytes.
struct ByteView {
  PyObject* bytes = nullptr;
  std::string_view borrowed;
  std::vector<std::uint8_t> owned;  // what was converted, when it was not read in place
  bool converted = false;
  std::string_view view() const noexcept {
    if (!converted) return borrowed;
    return {reinterpret_cast<const char*>(owned.data()), owned.size()};
  }
};
template <>
struct FromPy<ByteView> {
  static ByteView convert(PyObject* o);
};

template <class T>
struct FromPy<std::set<T>> {
  // A set or frozenset.
  static std::set<T> convert(PyObject* o) {
    if (!PyAnySet_Check(o)) raise_cast_error(o, "PySet");
    std::set<T> out;
    PyObject* it = check(PyObject_GetIter(o));
    while (PyObject* item = PyIter_Next(it)) {
      try {
        out.insert(FromPy<T>::convert(item));
      } catch (...) {
        Py_DECREF(item);
        Py_DECREF(it);
        throw;
      }
      Py_DECREF(item);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) throw PythonError{};
    return out;
  }
};

template <class Map>
struct FromPyDict {
  static Map convert(PyObject* o) {
    if (!PyDict_Check(o)) raise_cast_error(o, "dict");
    Map out;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
      auto k = FromPy<typename Map::key_type>::convert(key);
      out.emplace(std::move(k), FromPy<typename Map::mapped_type>::convert(value));
    }
    return out;
  }
};
template <class K, class V>
struct FromPy<std::map<K, V>> : FromPyDict<std::map<K, V>> {};
template <class K, class V>
struct FromPy<std::unordered_map<K, V>> : FromPyDict<std::unordered_map<K, V>> {};

// ---- library values to Python -------------------------------------------------

template <class T, class = void>
struct ToPy {
  // A library class: a new instance of its class holding the value.
  static constexpr bool library_class = true;
  template <class V>
  static PyObject* convert(V&& v) {
    return new_instance<T>(PyClassOf<T>::get(v), std::forward<V>(v));
  }
};

template <class V>
PyObject* to_python(V&& v) {
  return ToPy<std::remove_cvref_t<V>>::convert(std::forward<V>(v));
}

// Set for a result type whose ToPy also has `static PyObject* emplace(Make
// make)`: the new object is made first and make() (returning a T prvalue)
// constructs the value inside it, so a function's result is never moved.
template <class T>
struct ToPyEmplaces : std::false_type {};

template <>
struct ToPy<PyObject*> {
  // A new reference handed over by the body.
  static PyObject* convert(PyObject* o) { return check_result(o); }
};
template <>
struct ToPy<Object> {
  static PyObject* convert(Object o) {
    if (!o) return Py_NewRef(Py_None);
    return o.release();
  }
};
template <>
struct ToPy<std::nullopt_t> {
  static PyObject* convert(std::nullopt_t) { return Py_NewRef(Py_None); }
};
template <>
struct ToPy<bool> {
  static PyObject* convert(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
};
template <class T>
struct ToPy<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static PyObject* convert(T v) {
    if constexpr (std::is_signed_v<T>)
      return check_result(PyLong_FromLongLong(v));
    else
      return check_result(PyLong_FromUnsignedLongLong(v));
  }
};
template <class T>
struct ToPy<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static PyObject* convert(T v) { return check_result(PyFloat_FromDouble(static_cast<double>(v))); }
};
template <>
struct ToPy<std::string> {
  static PyObject* convert(const std::string& v) { return new_text(v); }
};
template <>
struct ToPy<std::string_view> {
  static PyObject* convert(std::string_view v) { return new_text(v); }
};
template <>
struct ToPy<const char*> {
  static PyObject* convert(const char* v) { return new_text(v); }
};
template <>
struct ToPy<LossyText> {
  static PyObject* convert(const LossyText& v) {
    return check_result(PyUnicode_DecodeUTF8(v.text.data(), static_cast<Py_ssize_t>(v.text.size()), "replace"));
  }
};
template <>
struct ToPy<Bytes> {
  static PyObject* convert(const Bytes& v) {
    return check_result(PyBytes_FromStringAndSize(v.data.data(), static_cast<Py_ssize_t>(v.data.size())));
  }
};
template <class T>
struct ToPy<std::optional<T>> {
  template <class V>
  static PyObject* convert(V&& v) {
    if (!v) return Py_NewRef(Py_None);
    return to_python(*std::forward<V>(v));
  }
};

// Fills a new container object item by item; releases it when an item fails.
template <class Items>
PyObject* fill_list(Items&& items) {
  PyObject* list = check_result(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  try {
    for (auto&& item : items) PyList_SetItem(list, i++, to_python(item));
  } catch (...) {
    Py_DECREF(list);
    throw;
  }
  return list;
}

template <class T>
struct ToPy<std::vector<T>> {
  template <class V>
  static PyObject* convert(V&& v) {
    return fill_list(v);
  }
};
template <class T>
struct ToPy<std::set<T>> {
  template <class V>
  static PyObject* convert(V&& v) {
    PyObject* set = check_result(PySet_New(nullptr));
    try {
      for (auto&& item : v) {
        PyObject* o = to_python(item);
        int rc = PySet_Add(set, o);
        Py_DECREF(o);
        if (rc < 0) api_failed();
      }
    } catch (...) {
      Py_DECREF(set);
      throw;
    }
    return set;
  }
};

template <class Map>
PyObject* fill_dict(const Map& map) {
  PyObject* dict = check_result(PyDict_New());
  try {
    for (auto&& [k, v] : map) {
      PyObject* key = to_python(k);
      PyObject* value = nullptr;
      try {
        value = to_python(v);
      } catch (...) {
        Py_DECREF(key);
        throw;
      }
      int rc = PyDict_SetItem(dict, key, value);
      Py_DECREF(key);
      Py_DECREF(value);
      if (rc < 0) api_failed();
    }
  } catch (...) {
    Py_DECREF(dict);
    throw;
  }
  return dict;
}
template <class K, class V>
struct ToPy<std::map<K, V>> {
  static PyObject* convert(const std::map<K, V>& m) { return fill_dict(m); }
};
template <class K, class V>
struct ToPy<std::unordered_map<K, V>> {
  static PyObject* convert(const std::unordered_map<K, V>& m) { return fill_dict(m); }
};
// An ordered mapping kept as pairs becomes a dict in that order.
template <class K, class V>
struct ToPy<std::vector<std::pair<K, V>>> {
  static PyObject* convert(const std::vector<std::pair<K, V>>& m) { return fill_dict(m); }
};

template <class... T>
struct ToPy<std::tuple<T...>> {
  template <class V>
  static PyObject* convert(V&& v) {
    PyObject* tuple = check_result(PyTuple_New(sizeof...(T)));
    try {
      std::apply(
          [&](auto&&... items) {
            Py_ssize_t i = 0;
            (PyTuple_SetItem(tuple, i++, to_python(items)), ...);
          },
          v);
    } catch (...) {
      Py_DECREF(tuple);
      throw;
    }
    return tuple;
  }
};

// Whichever alternative the value holds.
template <class... T>
struct ToPy<std::variant<T...>> {
  static PyObject* convert(const std::variant<T...>& v) {
    return std::visit([](const auto& held) { return to_python(held); }, v);
  }
};

// A datetime.timedelta that is not negative, as nanoseconds: days * 86400 +
// seconds, and microseconds; a span beyond what 64-bit nanoseconds hold (about
// 292 years) saturates. Another type: TypeError naming 'PyDelta'; a negative
// one: ValueError "It is not possible to convert a negative timedelta to a Rust Duration".
std::chrono::nanoseconds timedelta_to_nanoseconds(PyObject* o);
template <>
struct FromPy<std::chrono::nanoseconds> {
  static std::chrono::nanoseconds convert(PyObject* o) { return timedelta_to_nanoseconds(o); }
};

// A duration becomes a datetime.timedelta (whole days, seconds, microseconds);
// from 2**31 days on: OverflowError "out of range integral type conversion attempted".
PyObject* new_timedelta(std::chrono::nanoseconds d);
template <class Rep, class Period>
struct ToPy<std::chrono::duration<Rep, Period>> {
  static PyObject* convert(std::chrono::duration<Rep, Period> d) {
    return new_timedelta(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
  }
};

}  // namespace zorv::py
