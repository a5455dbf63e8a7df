// The Python service handler of the gRPC server.
#include "zorv/grpc/py_handler.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <mutex>

#include "zorv/rt/large_buffers.h"

namespace zorv::py {
namespace {

constexpr std::string_view kLogTarget = "ZORV.Grpc";

std::string repr_text(PyObject* o) {
  if (!o) return "None";
  PyObject* r = PyObject_Repr(o);
  if (!r) {
    PyErr_Clear();
    return "<unprintable>";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(r, &n);
  std::string text = s ? std::string(s, static_cast<std::size_t>(n)) : "<unprintable>";
  if (!s) PyErr_Clear();
  Py_DECREF(r);
  return text;
}

// The traceback, formatted by Python's own module, as one block of text.
std::string format_traceback(PyObject* type, PyObject* value, PyObject* tb) {
  if (!tb) return {};
  std::string text;
  PyObject* module = PyImport_ImportModule("traceback");
  PyObject* lines = module ? PyObject_CallMethod(module, "format_exception", "OOO", type, value ? value : Py_None, tb)
                           : nullptr;
  if (lines) {
    Py_ssize_t n = PySequence_Size(lines);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* line = PySequence_GetItem(lines, i);
      Py_ssize_t len = 0;
      const char* s = line && PyUnicode_Check(line) ? PyUnicode_AsUTF8AndSize(line, &len) : nullptr;
      if (s) text.append(s, static_cast<std::size_t>(len));
      Py_XDECREF(line);
    }
  }
  Py_XDECREF(lines);
  Py_XDECREF(module);
  PyErr_Clear();
  return text;
}

// Takes the pending exception: its type and value for the peer, its
// traceback for our own log.
std::string take_exception(std::string_view service, std::string_view method) {
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  std::string description = "PyErr { type: " + repr_text(type) + ", value: " + repr_text(value) + " }";
  std::string traceback = format_traceback(type, value, tb);
  if (!traceback.empty()) {
    std::string line = "ERROR ";
    line += kLogTarget;
    line += ": handler of ";
    line.append(service);
    line += "/";
    line.append(method);
    line += " raised\n";
    line += traceback;
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return description;
}

// A worker thread keeps its Python thread state from its first handler call
// to its end: making and dropping one per call (PyGILState_Ensure on a bare
// thread) maps and unmaps the interpreter's frame stack every time, which
// costs more than the call itself. Between calls the thread does not hold
// the interpreter lock. The owner joins its workers with the lock released,
// so the release at thread end can take it.
std::atomic<bool> g_interpreter_finishing{false};

class KeptThreadState {
 public:
  void keep() {
    if (saved_) return;
    outer_ = PyGILState_Ensure();
    saved_ = PyEval_SaveThread();
  }
  ~KeptThreadState() {
    // A finishing interpreter ends any thread that asks for its lock, which
    // must not happen inside this destructor: the state is left to it.
    if (!saved_ || !Py_IsInitialized() || g_interpreter_finishing.load()) return;
    PyEval_RestoreThread(saved_);
    PyGILState_Release(outer_);
  }

 private:
  PyThreadState* saved_ = nullptr;
  PyGILState_STATE outer_{};
};

thread_local KeptThreadState t_kept_state;

// The handler's bytes. A large one is filled over pages of the warm set when
// it keeps some, else over huge ones asked for, a share on each of a few
// threads: its memory from the heap is often fresh, and a fault per page of
// it would cost more than the copy.
PyObject* make_bytes(std::string_view data) {
  if (data.size() < rt::large_buffers::kLarge)
    return PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size()));
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(data.size()));
  if (bytes) rt::large_buffers::fill(PyBytes_AsString(bytes), data);
  return bytes;
}

// Bytes objects from this size on have their pages taken from them when the
// last reference to them goes here: their memory is the interpreter's, from
// the heap of this worker thread, which would keep it resident after the
// free where no bound reaches. Their whole huge pages go to the warm set
// (rt::large_buffers), for the next large body or bytes; smaller objects are
// left to the heap's reuse.
constexpr std::size_t kDropFrom = std::size_t{4} << 20;

// Takes the pages of `o` when it is a large bytes object that only this
// reference holds, so that dropping the reference frees it. Only an exact
// bytes: a subclass's __del__ runs at that drop and may read or keep it.
void drop_pages_if_last(PyObject* o) {
  if (!o || Py_REFCNT(o) != 1 || !PyBytes_CheckExact(o)) return;
  const auto n = static_cast<std::size_t>(PyBytes_Size(o));
  if (n >= kDropFrom) rt::large_buffers::give_back_pages_of(PyBytes_AsString(o), n);
}

// Lends the bytes of `answer`, a bytes object, to the server. When
// the handler kept no other reference to it (seen now, under the interpreter
// lock: no one can take a new one later), its large pages are taken from it
// before the reference goes, on the thread that lets go, without the lock.
grpc::LentBytes lend(Object answer, std::string_view bytes) {
  const bool drop = Py_REFCNT(answer.get()) == 1 && PyBytes_CheckExact(answer.get()) && bytes.size() >= kDropFrom;
  PyObject* o = answer.release();
  // Should the keeper find no memory, the deleter has run and the call is answered with status 8.
  std::shared_ptr<const void> keeper(o, [drop, bytes](const void* p) {
    if (drop) rt::large_buffers::give_back_pages_of(const_cast<char*>(bytes.data()), bytes.size());
    release_reference(static_cast<PyObject*>(const_cast<void*>(p)));
  });
  return grpc::LentBytes{bytes, std::move(keeper)};
}

class PythonHandler final : public grpc::ServiceHandler {
 public:
  PythonHandler(std::string name, Object handler) : name_(std::move(name)), handler_(std::move(handler)) {}

  Result<std::string> handle(std::string_view method, std::string_view data) override {
    Result<Reply> r = reply(method, data);
    if (!r) return fail(std::move(r.error()));
    if (r->lent.keeper) return std::string(r->lent.bytes);
    return std::move(r->text);
  }

  // A large bytes answer is lent to the server, which writes it from the
  // object itself: no copy, and no second large buffer for a call to fault
  // in when its memory is fresh.
  Result<Reply> reply(std::string_view method, std::string_view data) override {
    if (!Py_IsInitialized()) return fail(Error::other("Python handler error: the interpreter has finished"));
    if (entry_count() <= 0) t_kept_state.keep();
    GilHold gil;
    // The object is read and cleared only under the interpreter lock.
    if (!handler_) return fail(Error::other("Python handler error: the handler was released"));
    Object callable = handler_;
    PyObject* m = PyUnicode_DecodeUTF8(method.data(), static_cast<Py_ssize_t>(method.size()), "replace");
    PyObject* d = m ? make_bytes(data) : nullptr;
    PyObject* result = d ? PyObject_CallFunctionObjArgs(callable.get(), m, d, nullptr) : nullptr;
    Py_XDECREF(m);
    drop_pages_if_last(d);
    Py_XDECREF(d);
    if (!result) return fail(Error::other("Python handler error: " + take_exception(name_, method)));
    Object owned = Object::steal(result);
    // bytes, the usual answer, are copied once; other forms go through the
    // general conversion.
    if (PyBytes_Check(result)) {
      char* data_out = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(result, &data_out, &size) == 0) {
        const auto n = static_cast<std::size_t>(size);
        if (n < rt::large_buffers::kLarge) return Reply{std::string(data_out, n), {}, {}};
        return Reply{{}, {}, lend(std::move(owned), std::string_view(data_out, n))};
      }
      PyErr_Clear();
    }
    try {
      std::vector<std::uint8_t> bytes = FromPy<std::vector<std::uint8_t>>::convert(result);
      return Reply{std::string(bytes.begin(), bytes.end()), {}, {}};
    } catch (const PythonError&) {
      return fail(Error::other("Failed to extract response bytes: " + take_exception(name_, method)));
    }
  }

  std::string service_name() const override { return name_; }

  PyObject* object() const noexcept { return handler_.get(); }
  void clear() noexcept { handler_ = Object(); }

 private:
  std::string name_;
  Object handler_;
};

}  // namespace

void note_interpreter_state() noexcept {
  PyObject* is_finalizing = PySys_GetObject("is_finalizing");  // borrowed
  PyObject* r = is_finalizing ? PyObject_CallNoArgs(is_finalizing) : nullptr;
  // When sys cannot tell, the interpreter is being torn down.
  if (!r || r == Py_True) g_interpreter_finishing.store(true);
  Py_XDECREF(r);
  PyErr_Clear();
}

std::shared_ptr<grpc::ServiceHandler> make_python_handler(std::string service_name, Object handler) {
  return std::make_shared<PythonHandler>(std::move(service_name), std::move(handler));
}

int traverse_registry(const grpc::ServiceRegistry& registry, visitproc visit, void* arg) {
  auto map = registry.map().try_read();
  if (!map) return 0;
  for (const auto& [name, handler] : **map)
    if (auto* p = dynamic_cast<const PythonHandler*>(handler.get())) Py_VISIT(p->object());
  return 0;
}

void clear_registry(const grpc::ServiceRegistry& registry) {
  auto map = registry.map().try_read();
  if (!map) return;
  for (const auto& [name, handler] : **map)
    if (auto* p = dynamic_cast<PythonHandler*>(handler.get())) p->clear();
}

}  // namespace zorv::py
