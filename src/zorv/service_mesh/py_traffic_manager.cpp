// Python class ZORVTrafficManager: a traffic manager of its own, each method
// one manager operation run to completion inside a per-call scope.
#include <string>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"
#include "zorv/service_mesh/py_traffic_routes.h"
#include "zorv/service_mesh/traffic_manager.h"

namespace zorv::py {

// The manager is held by value, and the methods below reach it through a const object. They can
// still add and remove routes because the manager's operations are const members.
struct PyTrafficManager {
  service_mesh::TrafficManager manager;
};

namespace {

using service_mesh::TrafficCircuitBreakerConfig;
using service_mesh::TrafficRateLimitConfig;
using service_mesh::SharedTrafficRoute;

// create returns a manager, not a Result, so the constructor is registered without a failure
// prefix.
PyTrafficManager make_manager(bool enabled) { return {service_mesh::TrafficManager::create(enabled)}; }

// The manager is given the route itself, not the pointer; the Python object keeps its own share.
Status add_route(const PyTrafficManager& self, const PyTrafficRoute& route) {
  rt::CallScope scope;
  return self.manager.add_traffic_route(*route.route);
}

// Each new object shares its route with the list the lookup found (never
// changed, see TrafficRouteList), so nothing is copied per route.
Built<std::vector<PyTrafficRoute>> get_routes(const PyTrafficManager& self, std::string_view service_name) {
  // Outlives the inner scope, so the lookup is finished and its scope closed before Python objects
  // are made.
  Result<service_mesh::TrafficRouteList> found;
  {
    rt::CallScope scope;
    found = self.manager.traffic_route_list(service_name);
  }
  // Raised here because a Built return value carries no error; the code below relies on not being
  // reached after a failure.
  if (!found) raise_error(found.error(), "Failed to get traffic routes: ");
  const service_mesh::TrafficRouteList& routes = *found;
  // The lookup may give a null list, which counts as no routes: n is 0, the loop does not run and
  // Python gets an empty list.
  const std::size_t n = routes ? routes->size() : 0;
  // Fetched before the list exists, so a failure here leaves nothing to release.
  PyTypeObject* type = type_object<PyTrafficRoute>();
  PyObject* list = check_result(PyList_New(static_cast<Py_ssize_t>(n)));
  try {
    for (std::size_t i = 0; i < n; ++i) {
      // The pointer aims at one route but shares ownership of the whole list. If Python keeps one
      // route of three, all three stay in memory until it is released.
      PyTrafficRoute value{SharedTrafficRoute(routes, &(*routes)[i])};
      // The list takes over the new object's reference.
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), new_instance<PyTrafficRoute>(type, std::move(value)));
    }
  } catch (...) {
    // Frees the list with the objects already stored; slots not yet filled are skipped.
    Py_DECREF(list);
    throw;
  }
  return {list};
}

// A route is named by its source service together with its own name.
Status remove_route(const PyTrafficManager& self, std::string_view source_service, std::string_view route_name) {
  rt::CallScope scope;
  return self.manager.remove_traffic_route(source_service, route_name);
}

Status set_rate_limit(const PyTrafficManager& self, std::string service, TrafficRateLimitConfig config) {
  rt::CallScope scope;
  return self.manager.set_rate_limit_config(std::move(service), config);
}

Status set_circuit_breaker(const PyTrafficManager& self, std::string service, TrafficCircuitBreakerConfig config) {
  rt::CallScope scope;
  return self.manager.set_circuit_breaker_config(std::move(service), config);
}

// get_traffic_routes has no prefix here because get_routes raises its failures itself.
ClassSpec build_traffic_manager() {
  return ClassBuilder<PyTrafficManager>("ZORVTrafficManager", "ZORVTrafficManager(enabled)\n--\n\n")
      .constructor<&make_manager>()
      .method<&add_route>("add_traffic_route($self, route)\n--\n\nAdd traffic route from Python",
                          "Failed to add traffic route: ")
      .method<&get_routes>("get_traffic_routes($self, service_name)\n--\n\nGet traffic routes from Python")
      .method<&remove_route>("remove_traffic_route($self, source_service, route_name)\n--\n\n"
                             "Remove traffic route from Python",
                             "Failed to remove traffic route: ")
      .method<&set_rate_limit>("set_rate_limit_config($self, service, config)\n--\n\nSet rate limit config from Python",
                               "Failed to set rate limit config: ")
      .method<&set_circuit_breaker>(
          "set_circuit_breaker_config($self, service, config)\n--\n\nSet circuit breaker config from Python",
          "Failed to set circuit breaker config: ")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::PyTrafficManager, "ZORVTrafficManager", zorv::py::build_traffic_manager)
