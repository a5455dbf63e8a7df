// Guarded call, faults, PanicException, deferred releases, interpreter lock.
#include "zorv/python/call.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zorv/rt/fault.h"

namespace zorv::py {
namespace {

// References dropped on threads without the interpreter lock. The next entry
// from Python applies them; so does the releaser, a thread of its own started
// by the first of them, which takes the lock once per batch, so that a
// program that only waits gets its objects back too. Server I/O threads only
// add to the list: they never wait for the lock.
//
// The releaser takes the lock only while the interpreter runs: the interpreter
// calls stop_releaser (registered with atexit) before it begins to finish,
// and a thread asking for the lock after that would be ended or stopped by it.
struct Deferred {
  std::mutex mutex;
  std::condition_variable work;
  std::vector<PyObject*> objects;
  std::thread* releaser = nullptr;
  bool may_start = false;  // stop_releaser is registered
  bool closed = false;     // the interpreter is finishing
};

// Never destroyed: library threads may still add to it while the process
// ends. A forked child gets a fresh one (fork_child).
Deferred* g_deferred = new Deferred;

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
    std::lock_guard lock(g_deferred->mutex);
    batch.swap(g_deferred->objects);
    g_deferred_pending.store(false, std::memory_order_release);
  }
  for (PyObject* o : batch) Py_DECREF(o);
}

}  // namespace detail

namespace {

void run_releaser(Deferred* d) {
  std::unique_lock lock(d->mutex);
  for (;;) {
    d->work.wait(lock, [d] { return d->closed || !d->objects.empty(); });
    if (d->closed) return;
    // Never wait for the interpreter lock holding the list's: threads that
    // hold the interpreter lock add to the list too.
    lock.unlock();
    {
      GilHold gil;  // what goes meanwhile joins this batch
      detail::apply_deferred_now();
    }
    lock.lock();
  }
}

// With the list's lock held, after an object was added.
void wake_releaser(Deferred& d) noexcept {
  if (d.closed || !d.may_start) return;
  if (d.releaser) {
    if (d.objects.size() == 1) d.work.notify_one();  // once per batch
    return;
  }
  try {
    d.releaser = new std::thread(run_releaser, &d);
  } catch (...) {
    // No thread: the next entry from Python applies the list.
  }
}

// Registered with atexit: runs before the interpreter begins to finish, with
// its lock held. The releaser ends after its batch (it may be waiting for
// the lock, so the lock is let go meanwhile); what is left goes now, and
// later releases wait for an entry from Python.
PyObject* stop_releaser(PyObject*, PyObject*) {
  return guarded<PyObject*>(nullptr, [] {
    Deferred& d = *g_deferred;
    std::thread* releaser = nullptr;
    {
      std::lock_guard lock(d.mutex);
      d.closed = true;
      releaser = std::exchange(d.releaser, nullptr);
      d.work.notify_all();
    }
    if (releaser) {
      PyThreadState* state = PyEval_SaveThread();
      releaser->join();
      PyEval_RestoreThread(state);
      delete releaser;
    }
    detail::apply_deferred_now();
    return Py_NewRef(Py_None);
  });
}

// Around fork: the list's lock is taken so that the child gets a list no
// thread is changing. The child has no releaser and starts its own when
// needed; it keeps the objects still listed (its copies hold them).
void fork_prepare() { g_deferred->mutex.lock(); }
void fork_parent() { g_deferred->mutex.unlock(); }
void fork_child() {
  Deferred* old = g_deferred;  // left as it is: its lock stays taken
  auto* fresh = new Deferred;
  fresh->objects.swap(old->objects);
  fresh->may_start = old->may_start;
  fresh->closed = old->closed;
  g_deferred = fresh;
}

PyMethodDef g_stop_releaser_def = {"_stop_releaser", stop_releaser, METH_NOARGS, nullptr};

}  // namespace

bool watch_interpreter_end() {
  {
    std::lock_guard lock(g_deferred->mutex);
    if (g_deferred->may_start) return true;
  }
  PyObject* atexit = PyImport_ImportModule("atexit");
  PyObject* stop = atexit ? PyCFunction_NewEx(&g_stop_releaser_def, nullptr, nullptr) : nullptr;
  PyObject* done = stop ? PyObject_CallMethod(atexit, "register", "O", stop) : nullptr;
  Py_XDECREF(done);
  Py_XDECREF(stop);
  Py_XDECREF(atexit);
  if (!done) return false;
  static std::once_flag fork_handlers;
  std::call_once(fork_handlers, [] { pthread_atfork(fork_prepare, fork_parent, fork_child); });
  std::lock_guard lock(g_deferred->mutex);
  g_deferred->may_start = true;
  return true;
}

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
  Deferred& d = *g_deferred;
  std::lock_guard lock(d.mutex);
  d.objects.push_back(object);
  g_deferred_pending.store(true, std::memory_order_release);
  wake_releaser(d);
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
