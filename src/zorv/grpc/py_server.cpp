// Python class ZORVGrpcServerPy: a server on 127.0.0.1:50051 whose handlers
// are Python objects.
#include <memory>

#include "zorv/grpc/py_handler.h"
#include "zorv/grpc/server.h"
#include "zorv/rt/call_scope.h"

namespace zorv::grpc {
// The Python object's value: one server with the default configuration.
struct PyGrpcServer {
  std::unique_ptr<GrpcServer> server;

  PyGrpcServer() : server(std::make_unique<GrpcServer>(GrpcConfig{})) {}
  PyGrpcServer(PyGrpcServer&&) noexcept = default;
  // The worker threads may be waiting for the interpreter lock to run a
  // handler, so they are joined with the lock released; the rest of the
  // server (and its handlers' Python references) goes with the lock held.
  ~PyGrpcServer() {
    if (!server) return;
    if (py::entry_count() > 0 && Py_IsInitialized()) {
      py::note_interpreter_state();
      PyThreadState* ts = PyEval_SaveThread();
      server->shutdown();
      PyEval_RestoreThread(ts);
    }
    server.reset();
  }
};
}  // namespace zorv::grpc

namespace zorv::py {
namespace {

using grpc::PyGrpcServer;

PyGrpcServer make_server() { return PyGrpcServer(); }

grpc::GrpcStats get_stats(const PyGrpcServer& self) { return grpc::stats_snapshot(self.server->stats()); }
bool is_running(const PyGrpcServer& self) { return self.server->is_running(); }
std::vector<std::string> list_services(const PyGrpcServer& self) { return self.server->registry().list_services(); }
void register_handler(PyGrpcServer& self, std::string service_name, Object handler) {
  self.server->registry().register_handler(make_python_handler(std::move(service_name), std::move(handler)));
}
Status start(PyGrpcServer& self) {
  rt::CallScope scope;
  return self.server->start();
}
Status stop(PyGrpcServer& self) {
  rt::CallScope scope;
  return self.server->stop();
}

int traverse(const PyGrpcServer& self, visitproc visit, void* arg) {
  return self.server ? traverse_registry(self.server->registry(), visit, arg) : 0;
}
void clear(PyGrpcServer& self) {
  if (self.server) clear_registry(self.server->registry());
}

ClassSpec build_server() {
  return ClassBuilder<PyGrpcServer>("ZORVGrpcServerPy", "ZORVGrpcServerPy()\n--\n\n")
      .constructor<&make_server>()
      .method<&get_stats>("get_stats($self)\n--\n\n")
      .method<&is_running>("is_running($self)\n--\n\n")
      .method<&list_services>("list_services($self)\n--\n\n")
      .method<&start>("start($self)\n--\n\n")
      .method<&stop>("stop($self)\n--\n\n")
      .method<&register_handler>("register($self, service_name, handler)\n--\n\n")
      .gc<&traverse, &clear>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::grpc::PyGrpcServer, "ZORVGrpcServerPy", zorv::py::build_server)
