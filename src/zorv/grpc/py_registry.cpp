// Python class ZORVGrpcServiceRegistryPy: a registry of Python handlers of its own.
#include "zorv/grpc/py_handler.h"
#include "zorv/grpc/registry.h"

namespace zorv::grpc {
// The Python object's value: a registry shared with nothing else.
struct PyServiceRegistry {
  ServiceRegistry registry;
};
}  // namespace zorv::grpc

namespace zorv::py {
namespace {

using grpc::PyServiceRegistry;

PyServiceRegistry make_registry() { return {}; }

// Both wait for the registry's lock on the calling thread; on a thread that
// drives asynchronous work they are refused at once (the panic exception).
void register_handler(PyServiceRegistry& self, std::string service_name, Object handler) {
  self.registry.register_handler(make_python_handler(std::move(service_name), std::move(handler)));
}
std::vector<std::string> list_services(PyServiceRegistry& self) { return self.registry.list_services(); }

int traverse(const PyServiceRegistry& self, visitproc visit, void* arg) {
  return traverse_registry(self.registry, visit, arg);
}
void clear(PyServiceRegistry& self) { clear_registry(self.registry); }

ClassSpec build_registry() {
  return ClassBuilder<PyServiceRegistry>("ZORVGrpcServiceRegistryPy", "ZORVGrpcServiceRegistryPy()\n--\n\n")
      .constructor<&make_registry>()
      .method<&register_handler>("register($self, service_name, handler)\n--\n\n")
      .method<&list_services>("list_services($self)\n--\n\n")
      .gc<&traverse, &clear>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::grpc::PyServiceRegistry, "ZORVGrpcServiceRegistryPy", zorv::py::build_registry)
