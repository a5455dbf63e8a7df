// _zorv_mesh_probe: a test-only extension module that hands Python a service
// mesh configuration, which the library's own module never does. It carries
// its own copy of the binding, so its classes are separate class objects of
// the same names; the mesh code behind them is the library's.
#include "zorv/service_mesh/py_service_mesh.h"

namespace zorv::py {
namespace {

struct MeshConfigFactory {};

service_mesh::ServiceMeshConfig make_config(Maybe<bool> enable_service_discovery, Maybe<bool> enable_health_check,
                                            Maybe<std::uint32_t> health_check_interval_ms) {
  service_mesh::ServiceMeshConfig c;
  c.enable_service_discovery = std::move(enable_service_discovery).value_or(true);
  c.enable_health_check = std::move(enable_health_check).value_or(true);
  c.health_check_interval = std::chrono::milliseconds(std::move(health_check_interval_ms).value_or(30000));
  return c;
}

ClassSpec build_factory() {
  return ClassBuilder<MeshConfigFactory>("ZORVMeshProbe", "")
      .static_method<&make_config>(
          "config(enable_service_discovery=True, enable_health_check=True, health_check_interval_ms=30000)\n--\n\n")
      .build();
}

PyModuleDef probe_module = {PyModuleDef_HEAD_INIT, "_zorv_mesh_probe", nullptr, -1, nullptr, nullptr, nullptr,
                            nullptr, nullptr};

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS_UNLISTED(zorv::py::MeshConfigFactory, "ZORVMeshProbe", zorv::py::build_factory)

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__zorv_mesh_probe(void) {
  using namespace zorv::py;
  return guarded<PyObject*>(nullptr, []() -> PyObject* {
    PyObject* m = check(PyModule_Create2(&probe_module, PYTHON_API_VERSION));
    const std::pair<const char*, PyTypeObject*> classes[] = {
        {"ZORVMeshProbe", class_cell<MeshConfigFactory>().try_get()},
        {"ZORVServiceMesh", class_cell<PyServiceMesh>().try_get()},
        {"ZORVServiceMeshConfig", class_cell<zorv::service_mesh::ServiceMeshConfig>().try_get()},
    };
    for (auto [name, type] : classes) {
      if (!type || PyModule_AddObjectRef(m, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(m);
        return nullptr;
      }
    }
    return m;
  });
}
