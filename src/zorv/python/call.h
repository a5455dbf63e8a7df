// The guarded call, faults, Python errors and owned references.
//
// Every entry from Python into the library runs inside `guarded()`: it counts
// the thread's entries, applies the deferred releases and turns C++ failures
// into Python exceptions:
//   - `PythonError` (thrown after a Python exception was set) -> that exception;
//   - `Fault` and any other C++ exception -> `PanicException` (a BaseException
//     subclass of the private module `zorv_runtime`) with the fault's text;
//   - a failure while a fault is being converted -> the process ends with
//     "uncaught panic at ffi boundary".
// All functions here need the interpreter lock unless they say otherwise.
#pragma once

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <atomic>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "zorv/base/error.h"

namespace zorv::py {

// Thrown after a Python exception has been set; the guarded call returns the
// slot's error value with that exception pending.
struct PythonError {};

// An internal fault of the library: reaches Python as PanicException(text).
class Fault : public std::exception {
 public:
  explicit Fault(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// Throws PythonError for the pending exception; with none pending, sets
// SystemError "attempted to fetch exception but none was set" first.
[[noreturn]] void throw_python_error();
// Sets `type(message)` (type is e.g. PyExc_ValueError) and throws PythonError.
[[noreturn]] void raise(PyObject* type, std::string_view message);
// RuntimeError whose text is `prefix` followed by the error's message
// (the prefix carries its own ": ", e.g. "Failed to end span: ").
[[noreturn]] void raise_error(const Error& error, std::string_view prefix = {});
// Throws Fault(text).
[[noreturn]] void fault(std::string text);
// A Python object could not be created while converting a result: prints the
// pending Python error and faults with "Python API call failed".
[[noreturn]] void api_failed();
// Checks a Python/C result: null means failure (throws PythonError).
inline PyObject* check(PyObject* result) {
  if (!result) throw_python_error();
  return result;
}
// Checks a result object of a conversion: null is api_failed().
inline PyObject* check_result(PyObject* result) {
  if (!result) api_failed();
  return result;
}

// The PanicException class (created on first use, kept for the process).
PyObject* panic_exception_type();

// ---- asynchronous work on the calling thread --------------------------------
// The per-call runtime is rt::CallScope (zorv/rt/call_scope.h): open one for
// the wait of a form-1 method; on a thread that already drives asynchronous
// work it throws rt::InternalFault(rt::kNestedRuntimeText), which the guarded
// call turns into PanicException. rt::ensure_not_in_runtime() and
// rt::ensure_can_block() (zorv/rt/fault.h) give the same faults without a scope.

// ---- the guarded call --------------------------------------------------------

namespace detail {
// One word of TLS, read on every entry from Python. constinit: no dynamic
// initialisation, so no TLS wrapper call on each use.
extern thread_local constinit long t_entries;
extern std::atomic<bool> g_deferred_pending;
void apply_deferred_now();
}  // namespace detail

// Counts one entry from Python on this thread and applies deferred releases.
// Inline: it runs on every call and every property read.
class EntryScope {
 public:
  EntryScope() noexcept {
    ++detail::t_entries;
    if (detail::g_deferred_pending.load(std::memory_order_acquire)) detail::apply_deferred_now();
  }
  ~EntryScope() { --detail::t_entries; }
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;
};

// The thread's count of active entries (positive: it holds the interpreter lock).
long entry_count() noexcept;

// Sets PanicException for a C++ failure; ends the process when that fails.
void set_fault_exception(std::exception_ptr failure) noexcept;

// Runs `body` as the outermost barrier of a Python slot; returns `on_error`
// with a Python exception set when it fails.
template <class R, class Body>
[[gnu::always_inline]] inline R guarded(R on_error, Body&& body) noexcept {
  EntryScope scope;
  try {
    return body();
  } catch (const PythonError&) {
    return on_error;
  } catch (...) {
    set_fault_exception(std::current_exception());
    return on_error;
  }
}

// ---- references to Python objects held by library code ----------------------

// Drops one reference: at once when this thread holds the interpreter lock,
// else through the deferred release list, which the next entry from Python or
// the library's releaser thread applies, whichever comes first. Any thread;
// never waits for the interpreter lock.
void release_reference(PyObject* object) noexcept;

// Lets the releaser thread run while the interpreter does: registers its stop
// with atexit (once per process). False with a Python exception set.
bool watch_interpreter_end();

// An owned (strong) reference that may be dropped on any thread.
class Object {
 public:
  Object() noexcept = default;
  // Takes over a new reference (may be null).
  static Object steal(PyObject* o) noexcept { return Object(o); }
  // Adds a reference to a borrowed one.
  static Object borrow(PyObject* o) noexcept {
    Py_XINCREF(o);
    return Object(o);
  }
  Object(const Object& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Object(Object&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Object& operator=(Object o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Object() {
    if (p_) release_reference(p_);
  }
  PyObject* get() const noexcept { return p_; }
  // Gives up ownership (returns the new reference).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Object(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Holds the interpreter lock for library code that calls into Python from any
// thread: only counted when the thread already holds it, else PyGILState_Ensure.
class GilHold {
 public:
  GilHold() noexcept;
  ~GilHold();
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;

 private:
  bool acquired_;
  PyGILState_STATE state_{};
};

// After Python code that the library called failed: a PanicException coming
// back is written to stderr with its traceback and continued as a Fault (so it
// reaches the outermost caller as PanicException again); any other exception
// stays pending and PythonError is thrown. Requires a pending exception.
[[noreturn]] void rethrow_callback_error();

}  // namespace zorv::py
