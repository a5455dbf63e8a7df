// Guarded call, faults, PanicException, deferred releases, interpreter lock.
#include "zorv/python/call.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "zorv/rt/fault.h"

namespace zorv::py {
namespace {

std::mutex g_deferred_mutex;
std::vector<PyObject*> g_deferred;

PyObject* g_panic_type = nullptr;

constexpr const char kGenericFault[] = "an internal fault occurred in the library's native code";

[[noreturn]] void abort_ffi() noexcept {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

namespace detail {

constinit thread_local long t_entries = 0;
std::atomic<bool> g_deferred_pending{false};

void apply_deferred_now() {
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(g_deferred_mutex);
    batch.swap(g_deferred);
    g_deferred_pending.store(false, std::memory_order_release);
  }
  for (PyObject* o : batch) Py_DECREF(o);
}

}  // namespace detail

using detail::g_deferred_pending;
using detail::t_entries;

void throw_python_error() {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  throw PythonError{};
}

void raise(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  if (!text) api_failed();
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  throw PythonError{};
}

void raise_error(const Error& error, std::string_view prefix) {
  std::string text(prefix);
  text += error.message();
  raise(PyExc_RuntimeError, text);
}

void fault(std::string text) { throw Fault(std::move(text)); }

void api_failed() {
  if (PyErr_Occurred()) PyErr_PrintEx(0);
  throw Fault("Python API call failed");
}

PyObject* panic_exception_type() {
  if (g_panic_type) return g_panic_type;
  PyObject* type = PyErr_NewExceptionWithDoc(
      "zorv_runtime.PanicException",
      "The exception raised when the library's native code suffers an internal fault.\n\n"
      "Like SystemExit, this exception is derived from BaseException so that it will "
      "typically propagate all the way through the stack and cause the Python "
      "interpreter to exit.",
      PyExc_BaseException, nullptr);
  if (!type) return nullptr;
  g_panic_type = type;  // kept for the process
  return g_panic_type;
}

long entry_count() noexcept { return t_entries; }

void set_fault_exception(std::exception_ptr failure) noexcept {
  try {
    std::string text = kGenericFault;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    PyObject* type = panic_exception_type();
    if (!type) abort_ffi();
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!message) abort_ffi();
    PyErr_SetObject(type, message);
    Py_DECREF(message);
  } catch (...) {
    abort_ffi();
  }
}

void release_reference(PyObject* object) noexcept {
  if (!object) return;
  if (t_entries > 0) {  // every library entry from Python and GilHold counts here
    Py_DECREF(object);
    return;
  }
  std::lock_guard lock(g_deferred_mutex);
  g_deferred.push_back(object);
  g_deferred_pending.store(true, std::memory_order_release);
}

GilHold::GilHold() noexcept : acquired_(t_entries <= 0) {
  if (acquired_) state_ = PyGILState_Ensure();
  ++t_entries;
}
GilHold::~GilHold() {
  --t_entries;
  if (acquired_) PyGILState_Release(state_);
}

void rethrow_callback_error() {
  if (!PyErr_Occurred()) throw_python_error();
  PyObject* panic = panic_exception_type();
  if (!panic || !PyErr_ExceptionMatches(panic)) throw PythonError{};
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string text = "Unwrapped panic from Python code";
  if (value) {
    if (PyObject* s = PyObject_Str(value)) {
      Py_ssize_t n = 0;
      if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) text.assign(u, static_cast<std::size_t>(n));
      Py_DECREF(s);
    }
    PyErr_Clear();
  }
  std::fputs("--- PanicException from Python code, continuing the fault ---\n", stderr);
  std::fflush(stderr);
  PyErr_Restore(type, value, tb);
  PyErr_PrintEx(0);
  throw Fault(text);
}

}  // namespace zorv::py
