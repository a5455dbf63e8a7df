// Conversions that need no template: cast errors, texts, bytes, durations.
#include "zorv/python/convert.h"

namespace zorv::py {

// Falls back to the placeholder when the lookup fails or yields something other than a str, so
// error messages can be built from it unconditionally. The result is a copy that stays valid after
// q is released.
std::string type_qualname(PyObject* object) {
  std::string name = "<failed to extract type name>";
  PyObject* q = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__");
  if (q) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_Check(q) ? PyUnicode_AsUTF8AndSize(q, &n) : nullptr)
      name.assign(s, static_cast<std::size_t>(n));
    Py_DECREF(q);
  }
  // Drops the error of a failed lookup or UTF-8 conversion. It also drops one already pending on
  // entry, so call this before setting an error, not after.
  PyErr_Clear();
  return name;
}

void raise_cast_error(PyObject* object, std::string_view target) {
  raise(PyExc_TypeError, "'" + type_qualname(object) + "' object cannot be cast as '" + std::string(target) + "'");
}

PyObject* new_text(std::string_view text) {
  return check_result(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// True and False are singletons, so identity settles the common case. Other objects, such as the
// int 1, are refused rather than tested for truth, unless their type comes from numpy.
bool FromPy<bool>::convert(PyObject* o) {
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  // numpy booleans convert through their truth value.
  PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__");
  bool numpy = false;
  if (module && PyUnicode_Check(module)) numpy = PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
  Py_XDECREF(module);
  PyErr_Clear();
  if (numpy) {
    // The numpy scalar type is named bool_ or bool depending on the numpy release, so both are
    // accepted.
    std::string name = type_qualname(o);
    if (name == "bool_" || name == "bool") {
      if (!PyObject_HasAttrString(o, "__bool__"))
        raise(PyExc_TypeError, "object of type '" + name + "' does not define a '__bool__' conversion");
      int truth = PyObject_IsTrue(o);
      if (truth < 0) throw_python_error();
      return truth != 0;
    }
  }
  raise_cast_error(o, "bool");
}

Py_ssize_t sequence_length_for_list(PyObject* o) {
  // A str passes PySequence_Check, so it must be refused first; otherwise "abc" would count as a
  // list of three items.
  if (PyUnicode_Check(o)) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(o)) raise_cast_error(o, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw_python_error();
  return n;
}

Bytes FromPy<Bytes>::convert(PyObject* o) {
  if (!PyBytes_Check(o)) raise_cast_error(o, "PyBytes");
  char* data = nullptr;
  Py_ssize_t n = 0;
  // Asking for the length lets embedded zero bytes through instead of raising.
  if (PyBytes_AsStringAndSize(o, &data, &n) < 0) throw_python_error();
  return {std::string(data, static_cast<std::size_t>(n))};
}

// For bytes and bytearray, borrowed points into the object's own buffer, so the object must
// outlive the view and a bytearray must not be resized meanwhile. Other sequences are copied into
// owned, marked by converted.
ByteView FromPy<ByteView>::convert(PyObject* o) {
  ByteView r;
  if (PyBytes_Check(o)) {
    char* data = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(o, &data, &n) < 0) throw_python_error();
    r.bytes = o;
    r.borrowed = {data, static_cast<std::size_t>(n)};
  } else if (PyByteArray_Check(o)) {
    r.borrowed = {PyByteArray_AsString(o), static_cast<std::size_t>(PyByteArray_Size(o))};
  } else {
    r.owned = FromPy<std::vector<std::uint8_t>>::convert(o);
    r.converted = true;
  }
  return r;
}

std::vector<std::uint8_t> FromPy<std::vector<std::uint8_t>>::convert(PyObject* o) {
  if (PyBytes_Check(o)) {
    char* data = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(o, &data, &n) < 0) throw_python_error();
    return {data, data + n};
  }
  if (PyByteArray_Check(o)) {
    const char* data = PyByteArray_AsString(o);
    Py_ssize_t n = PyByteArray_Size(o);
    return {data, data + n};
  }
  Py_ssize_t n = sequence_length_for_list(o);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, so it is released both after a successful
    // conversion and when the conversion throws.
    PyObject* item = check(PySequence_GetItem(o, i));
    try {
      out.push_back(FromPy<std::uint8_t>::convert(item));
    } catch (...) {
      Py_DECREF(item);
      throw;
    }
    Py_DECREF(item);
  }
  return out;
}

namespace {
// Returns a borrowed reference. A failed import or lookup leaves type null, so the next call tries
// again.
PyObject* timedelta_type() {
  static PyObject* type = nullptr;  // kept for the process
  if (!type) {
    PyObject* module = check(PyImport_ImportModule("datetime"));
    type = PyObject_GetAttrString(module, "timedelta");
    Py_DECREF(module);
    if (!type) throw_python_error();
  }
  return type;
}
}  // namespace

std::chrono::nanoseconds timedelta_to_nanoseconds(PyObject* o) {
  const int is_delta = PyObject_IsInstance(o, timedelta_type());
  if (is_delta < 0) throw_python_error();
  if (!is_delta) raise_cast_error(o, "PyDelta");
  auto part = [&](const char* name) {
    PyObject* v = check(PyObject_GetAttrString(o, name));
    const long long n = PyLong_AsLongLong(v);
    Py_DECREF(v);
    // -1 is also a legitimate value, so only a pending error marks failure.
    if (n == -1 && PyErr_Occurred()) throw PythonError{};
    return n;
  };
  const long long days = part("days");
  const long long seconds = part("seconds");
  const long long micros = part("microseconds");
  // A timedelta keeps seconds and microseconds non-negative, so the sign sits in days alone: minus
  // one microsecond is days -1, seconds 86399, microseconds 999999.
  if (days < 0) raise(PyExc_ValueError, "It is not possible to convert a negative timedelta to a Rust Duration");
  using std::chrono::nanoseconds;
  // The estimate is made in floating point because the integer product below could overflow for
  // long spans; those saturate at the maximum instead.
  const long double total_ns = (static_cast<long double>(days) * 86400 + seconds) * 1e9L + micros * 1000.0L;
  if (total_ns >= static_cast<long double>(nanoseconds::max().count())) return nanoseconds::max();
  return nanoseconds((days * 86400 + seconds) * 1'000'000'000LL + micros * 1000LL);
}

PyObject* new_timedelta(std::chrono::nanoseconds d) {
  long long total_us = d.count() / 1000;
  long long days = total_us / 86'400'000'000LL;
  long long rest = total_us % 86'400'000'000LL;
  // Division truncates toward zero, while timedelta wants a non-negative remainder. For -1500 ns,
  // total_us is -1, days 0 and rest -1; the adjustment gives days -1 and rest 86399999999, passed
  // on as 86399 seconds and 999999 microseconds.
  if (rest < 0) {
    rest += 86'400'000'000LL;
    --days;
  }
  if (days >= (1LL << 31) || days < -(1LL << 31))
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  PyObject* result = PyObject_CallFunction(timedelta_type(), "LLL", days, rest / 1'000'000LL, rest % 1'000'000LL);
  if (!result) throw_python_error();
  return result;
}

}  // namespace zorv::py
