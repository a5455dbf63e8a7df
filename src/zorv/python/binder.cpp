// The argument binder: text signatures, positional/keyword binding, and the
// TypeError texts of missing, surplus and unknown arguments.
#include <cstring>
#include <string>

#include "zorv/python/class.h"

namespace zorv::py {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void type_error(const std::string& text) { raise(PyExc_TypeError, text); }

// With one required parameter, one default and three values given, the text says "takes from 1 to
// 2 positional arguments but 3 were given".
[[noreturn]] void too_many(const ArgSpec& spec, Py_ssize_t given) {
  std::string text = spec.full_name + " takes ";
  if (spec.has_defaults)
    text += "from " + std::to_string(spec.required) + " to " + std::to_string(spec.names.size());
  else
    text += std::to_string(spec.names.size());
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  type_error(text);
}

// Required parameters fill the first places of names, because parse_signature refuses one after a
// default, so the first spec.required slots cover them. A null slot means not given.
void check_missing(const ArgSpec& spec, PyObject** slots) {
  std::vector<const std::string*> missing;
  for (std::size_t i = 0; i < spec.required; ++i)
    if (!slots[i]) missing.push_back(&spec.names[i]);
  if (missing.empty()) return;
  std::string text = spec.full_name + " missing " + std::to_string(missing.size()) + " required positional " +
                     (missing.size() == 1 ? "argument" : "arguments") + ": ";
  // Two names read 'a' and 'b'; three read 'a', 'b', and 'c', with a comma before the and.
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() == 2)
        text += " and ";
      else if (i + 1 == missing.size())
        text += ", and ";
      else
        text += ", ";
    }
    text += "'" + *missing[i] + "'";
  }
  type_error(text);
}

void bind_keyword(const ArgSpec& spec, PyObject* key, PyObject* value, PyObject** slots) {
  Py_ssize_t n = 0;
  const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &n) : nullptr;
  if (!name) {
    // A str with lone surrogates fails the UTF-8 conversion and leaves an error of its own, which
    // is cleared to make way for the TypeError.
    PyErr_Clear();
    type_error(spec.full_name + " keywords must be strings");
  }
  std::string_view k(name, static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < spec.names.size(); ++i) {
    if (spec.names[i] == k) {
      // A filled slot means the parameter already came by position or through an earlier keyword.
      if (slots[i]) type_error(spec.full_name + " got multiple values for argument '" + std::string(k) + "'");
      slots[i] = value;
      return;
    }
  }
  type_error(spec.full_name + " got an unexpected keyword argument '" + std::string(k) + "'");
}

}  // namespace

// For class ZORVProtocolManager, "initialize($self, config)" gives the full name
// ZORVProtocolManager.initialize(), the names [config] and required 1. A constructor's docstring
// starts with the class name, so its errors show __new__ instead.
ArgSpec parse_signature(std::string_view class_name, std::string_view doc, std::string* function_name,
                        bool constructor) {
  ArgSpec spec;
  auto open = doc.find('(');
  auto end = doc.find(")\n--\n\n");
  if (open == std::string_view::npos || end == std::string_view::npos || end < open)
    fault("binding of " + std::string(class_name) + ": docstring without a text signature: " + std::string(doc));
  std::string name(doc.substr(0, open));
  if (function_name) *function_name = name;
  spec.full_name = std::string(class_name) + "." + (constructor ? std::string("__new__") : name) + "()";
  std::string_view params = doc.substr(open + 1, end - open - 1);
  while (!params.empty()) {
    // The split ignores brackets and quotes, so a default value in a signature must not contain a
    // comma.
    auto comma = params.find(',');
    std::string_view p = trim(params.substr(0, comma));
    params = comma == std::string_view::npos ? std::string_view{} : params.substr(comma + 1);
    // Dropping $self keeps each place in names equal to the argument's position, as self is not
    // among the bound arguments.
    if (p.empty() || p == "$self") continue;
    auto eq = p.find('=');
    if (eq != std::string_view::npos) {
      spec.has_defaults = true;
      // The default's text is dropped; an omitted argument simply stays a null slot.
      p = trim(p.substr(0, eq));
    } else {
      if (spec.has_defaults) fault("binding of " + spec.full_name + ": a required parameter after a default");
      ++spec.required;
    }
    spec.names.emplace_back(p);
  }
  return spec;
}

// slots needs one place per name, all null on entry. It receives borrowed references, so the
// caller's arguments must outlive its use.
void bind_vector(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  Py_ssize_t nparams = static_cast<Py_ssize_t>(spec.names.size());
  if (nargs > nparams) too_many(spec, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  // Every required parameter given by position: nothing can be missing.
  if (!kwnames && nargs >= static_cast<Py_ssize_t>(spec.required)) return;
  if (kwnames) {
    // Keyword values follow the positional ones in args: with nargs 2, the first name in kwnames
    // belongs to args[2].
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) bind_keyword(spec, PyTuple_GetItem(kwnames, i), args[nargs + i], slots);
  }
  check_missing(spec, slots);
}

// Makes the same checks as bind_vector for the tuple and dictionary form, where either pointer may
// be null.
void bind_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, PyObject** slots) {
  Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  Py_ssize_t nparams = static_cast<Py_ssize_t>(spec.names.size());
  if (nargs > nparams) too_many(spec, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GetItem(args, i);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(spec, key, value, slots);
  }
  check_missing(spec, slots);
}

namespace {
PyObject* never_called(PyObject*, PyObject*) { return Py_NewRef(Py_None); }
}  // namespace

PyMethodDef* no_arguments_twin(const std::string& name) {
  // Both kept for the process: a profiler may hold on to the function object.
  return new PyMethodDef{(new std::string(name))->c_str(), &never_called, METH_NOARGS, nullptr};
}

// Calls the parameterless twin with the surplus arguments, so that the interpreter itself words
// the TypeError. nargs must be above 0, or the twin accepts the call and a SystemError is set
// instead. The result is null either way.
PyObject* refuse_arguments(PyMethodDef* twin, PyObject* self, PyObject* const* args, Py_ssize_t nargs) noexcept {
  PyObject* function = PyCFunction_NewEx(twin, self, nullptr);
  PyObject* tuple = function ? PyTuple_New(nargs) : nullptr;
  PyObject* result = nullptr;
  if (tuple) {
    // PyTuple_SetItem takes over a reference, so each borrowed argument gets a new one first.
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SetItem(tuple, i, Py_NewRef(args[i]));
    result = PyObject_Call(function, tuple, nullptr);
  }
  Py_XDECREF(tuple);
  Py_XDECREF(function);
  if (result) {  // a METH_NOARGS function never accepts arguments
    Py_DECREF(result);
    PyErr_SetString(PyExc_SystemError, "a function without parameters accepted arguments");
  }
  return nullptr;
}

// Expects a pending Python error. A TypeError is replaced by a new one whose text starts with the
// parameter, as in "argument 'config': ", and which keeps the old cause; other exception types
// pass on unchanged.
void rethrow_argument_error(std::string_view name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string text = "argument '" + std::string(name) + "': ";
  if (PyObject* s = value ? PyObject_Str(value) : nullptr) {
    Py_ssize_t n = 0;
    if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) text.append(u, static_cast<std::size_t>(n));
    Py_DECREF(s);
  }
  // Drops an error from str() or the UTF-8 conversion; the message then holds just the prefix.
  PyErr_Clear();
  // The cause must be fetched before value is released below.
  PyObject* cause = value ? PyException_GetCause(value) : nullptr;  // new reference or null
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!message) {
    Py_XDECREF(cause);
    api_failed();
  }
  PyObject* error = PyObject_CallFunctionObjArgs(PyExc_TypeError, message, nullptr);
  Py_DECREF(message);
  if (!error) {
    Py_XDECREF(cause);
    throw_python_error();
  }
  if (cause) PyException_SetCause(error, cause);  // steals cause
  // The error indicator takes its own reference, so the local one is released afterwards.
  PyErr_SetObject(PyExc_TypeError, error);
  Py_DECREF(error);
  throw PythonError{};
}

}  // namespace zorv::py
