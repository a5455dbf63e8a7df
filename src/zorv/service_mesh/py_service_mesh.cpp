// Python classes of the service mesh: ZORVServiceMesh, its configuration
// (no constructor: Python takes one only from a mesh), the endpoint,
// instance and statistics records, the two status enumerations, and
// ZORVServiceDiscovery, which Python never receives.
#include "zorv/service_mesh/py_service_mesh.h"

#include "zorv/rt/call_scope.h"

namespace zorv::py {
// ZORVServiceDiscovery has no instances: no method hands one out.
struct PyServiceDiscovery {};

// Declared ahead of the functions that use them, as the language requires of explicit
// specializations. The cells of PyServiceMesh and ServiceMeshConfig are declared in the header,
// where other binding files can see them too.
template <>
ClassCell& class_cell<service_mesh::ServiceEndpoint>();
template <>
ClassCell& class_cell<service_mesh::ServiceHealthStatus>();
template <>
ClassCell& class_cell<service_mesh::ServiceStatus>();

namespace {

using service_mesh::ServiceEndpoint;
using service_mesh::ServiceHealthStatus;
using service_mesh::ServiceInstance;
using service_mesh::ServiceMeshConfig;
using service_mesh::ServiceMeshStats;
using service_mesh::ServiceStatus;

// The mesh is created from the configuration the Python caller passed. An error from create is
// returned as it is and gets its prefix from the constructor's registration; on success the mesh's
// pointer is moved into the Python value.
Result<PyServiceMesh> make_mesh(ServiceMeshConfig config) {
  auto mesh = service_mesh::ServiceMesh::create(config);
  if (!mesh) return std::unexpected(mesh.error());
  return PyServiceMesh{std::move(*mesh)};
}

// The scope is opened before the mesh is called and closes after the Status is made. A failure is
// returned, not thrown, and the prefix given in build_mesh is put before its message.
Status register_service(const PyServiceMesh& self, std::string_view service_name, std::string_view endpoint,
                        std::uint32_t weight) {
  rt::CallScope scope;
  return self.mesh->register_service(service_name, endpoint, weight);
}
// Each record found is copied straight into its Python object.
Built<std::vector<ServiceEndpoint>> discover_service(const PyServiceMesh& self, std::string_view service_name) {
  // Declared outside the inner block so that it survives the scope: the lookup runs inside the
  // scope, the Python objects are made after it has ended. Its shared pointer also keeps the
  // records alive during the copying below.
  Result<std::shared_ptr<const std::vector<ServiceEndpoint>>> found;
  {
    rt::CallScope scope;
    found = self.mesh->discover_service_shared(service_name);
  }
  // A Built return value has no place for an error, so the failure is raised here with its own
  // prefix, and build_mesh registers the method without one. Control must not come back from this
  // call, since the next line reads the result.
  if (!found) raise_error(found.error(), "Failed to discover service: ");
  // The first star opens the Result, the second follows the shared pointer. The reference is good
  // for as long as `found` lives.
  const auto& records = **found;
  // The list is made at its final length with empty slots. Each slot must be filled before the
  // list is handed out, because Python code does not expect empty ones. No records gives an empty
  // list.
  PyObject* list = check_result(PyList_New(static_cast<Py_ssize_t>(records.size())));
  PyTypeObject* type = type_object<ServiceEndpoint>();
  Py_ssize_t i = 0;
  try {
    // PyList_SetItem takes over the reference to the new object, so nothing is released here after
    // a store. For three records the slots 0, 1 and 2 are filled in the order of the lookup.
    for (const auto& e : records) PyList_SetItem(list, i++, new_instance<ServiceEndpoint>(type, e));
  } catch (...) {
    // When making an object throws, the list may be partly filled. Dropping the only reference to
    // it frees the objects already stored and skips the empty slots; the exception then goes on to
    // the caller.
    Py_DECREF(list);
    throw;
  }
  // The finished list's reference passes to the return value, so it is not released here.
  return {list};
}
// Returns nothing, so Python is not told whether the pair of service and endpoint was known.
void update_service_health(const PyServiceMesh& self, std::string_view service_name, std::string_view endpoint,
                           bool is_healthy) {
  rt::CallScope scope;
  self.mesh->update_service_health(service_name, endpoint, is_healthy);
}
// Returned by value: the Python object holds a configuration of its own, not a reference into the
// mesh.
ServiceMeshConfig get_config(const PyServiceMesh& self) { return self.mesh->get_config(); }

ClassSpec build_mesh() {
  return ClassBuilder<PyServiceMesh>(
             "ZORVServiceMesh",
             "ZORVServiceMesh(config)\n--\n\nMain service mesh struct implementing the ZORVModule trait.\n\nThis "
             "struct provides comprehensive service mesh functionality, including service discovery,\nhealth "
             "checking, traffic management, load balancing, and circuit breaking.")
      .constructor<&make_mesh>("Failed to create service mesh: ")
      .method<&register_service>(
          "register_service($self, service_name, endpoint, weight)\n--\n\nRegister a service from Python",
          "Failed to register service: ")
      .method<&discover_service>("discover_service($self, service_name)\n--\n\nDiscover services from Python")
      .method<&update_service_health>(
          "update_service_health($self, service_name, endpoint, is_healthy)\n--\n\nUpdate service health from Python")
      .method<&get_config>("get_config($self)\n--\n\nGet the service mesh configuration")
      .build();
}

// It has no fields or methods either, so to Python the object is opaque: it can be taken from
// get_config and passed to ZORVServiceMesh(config).
ClassSpec build_config() {
  return ClassBuilder<ServiceMeshConfig>(
             "ZORVServiceMeshConfig",
             "Configuration for the service mesh.\n\nThis struct defines the configuration options for the service "
             "mesh, including service discovery,\nhealth checking, traffic management, circuit breaking, and load "
             "balancing settings.")
      .build();
}

ClassSpec build_discovery() { return ClassBuilder<PyServiceDiscovery>("ZORVServiceDiscovery", "").build(); }

// The strings arrive by value and are moved on, so the text is not copied again at this step.
// Python gives only these three values; what the rest of the record starts with is decided by
// ServiceEndpoint::make.
ServiceEndpoint make_endpoint(std::string service_name, std::string endpoint, std::uint32_t weight) {
  return ServiceEndpoint::make(std::move(service_name), std::move(endpoint), weight);
}

// Each field is bound by its member pointer, so its Python type follows from the C++ member.
// health_status is itself a bound enumeration, which is why its class cell must be declared
// further up.
ClassSpec build_endpoint() {
  return ClassBuilder<ServiceEndpoint>(
             "ZORVServiceEndpoint",
             "ZORVServiceEndpoint(service_name, endpoint, weight)\n--\n\nService endpoint representation.\n\nThis "
             "struct represents a service endpoint with its name, URL, weight, metadata, health status,\nand last "
             "health check time.")
      .constructor<&make_endpoint>()
      .field<&ServiceEndpoint::service_name>("service_name")
      .field<&ServiceEndpoint::endpoint>("endpoint")
      .field<&ServiceEndpoint::weight>("weight")
      .field<&ServiceEndpoint::health_status>("health_status")
      .build();
}

// The names Python sees are these strings, kept by hand beside the C++ enumerators; an enumerator
// added there is not visible until it is listed here.
ClassSpec build_health_status() {
  return ClassBuilder<ServiceHealthStatus>(
             "ZORVServiceHealthStatus",
             "Service health status enum.\n\nThis enum defines the possible health statuses for a service endpoint.")
      .enumeration({{"Healthy", ServiceHealthStatus::Healthy},
                    {"Unhealthy", ServiceHealthStatus::Unhealthy},
                    {"Unknown", ServiceHealthStatus::Unknown}})
      .build();
}

// A type separate from ServiceHealthStatus: both have an Unhealthy, but the two values are not
// interchangeable.
ClassSpec build_service_status() {
  return ClassBuilder<ServiceStatus>("ZORVServiceStatus", "")
      .enumeration({{"Starting", ServiceStatus::Starting},
                    {"Running", ServiceStatus::Running},
                    {"Stopping", ServiceStatus::Stopping},
                    {"Stopped", ServiceStatus::Stopped},
                    {"Unhealthy", ServiceStatus::Unhealthy}})
      .build();
}

// The port is a 16-bit number, so make receives 0 to 65535; 0 is not singled out here.
ServiceInstance make_instance(std::string id, std::string service_name, std::string host, std::uint16_t port) {
  return ServiceInstance::make(std::move(id), std::move(service_name), std::move(host), port);
}

ClassSpec build_instance() {
  return ClassBuilder<ServiceInstance>("ZORVServiceInstance", "ZORVServiceInstance(id, service_name, host, port)\n--\n\n")
      .constructor<&make_instance>()
      .field<&ServiceInstance::id>("id")
      .field<&ServiceInstance::service_name>("service_name")
      .field<&ServiceInstance::host>("host")
      .field<&ServiceInstance::port>("port")
      .field<&ServiceInstance::status>("status")
      .build();
}

// Takes no mesh, so a record made from Python starts from the struct's initial values and is not
// filled from a running mesh.
ServiceMeshStats make_stats() { return {}; }

ClassSpec build_stats() {
  return ClassBuilder<ServiceMeshStats>("ZORVServiceMeshStats", "ZORVServiceMeshStats()\n--\n\nService mesh statistics.")
      .constructor<&make_stats>()
      .field<&ServiceMeshStats::total_services>("total_services")
      .field<&ServiceMeshStats::total_endpoints>("total_endpoints")
      .field<&ServiceMeshStats::healthy_endpoints>("healthy_endpoints")
      .field<&ServiceMeshStats::unhealthy_endpoints>("unhealthy_endpoints")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Each line ties a C++ type to its Python name and to the function that describes the class. Like
// the builders, the names must match their ClassBuilder text. PyServiceDiscovery is an empty
// struct that serves only as the type for its line.
ZORV_PY_CLASS(zorv::py::PyServiceMesh, "ZORVServiceMesh", zorv::py::build_mesh)
ZORV_PY_CLASS(zorv::service_mesh::ServiceMeshConfig, "ZORVServiceMeshConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::py::PyServiceDiscovery, "ZORVServiceDiscovery", zorv::py::build_discovery)
ZORV_PY_CLASS(zorv::service_mesh::ServiceEndpoint, "ZORVServiceEndpoint", zorv::py::build_endpoint)
ZORV_PY_CLASS(zorv::service_mesh::ServiceHealthStatus, "ZORVServiceHealthStatus", zorv::py::build_health_status)
ZORV_PY_CLASS(zorv::service_mesh::ServiceStatus, "ZORVServiceStatus", zorv::py::build_service_status)
ZORV_PY_CLASS(zorv::service_mesh::ServiceInstance, "ZORVServiceInstance", zorv::py::build_instance)
ZORV_PY_CLASS(zorv::service_mesh::ServiceMeshStats, "ZORVServiceMeshStats", zorv::py::build_stats)
