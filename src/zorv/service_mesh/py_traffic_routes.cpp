// Python classes of traffic routes: ZORVTrafficRoute, ZORVMatchCriteria,
// ZORVWeightedDestination, ZORVRouteAction with its three tuple-like variant
// classes, and the mesh's own policy records (listed in no module, so the
// module names stay the gateway's).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/python/variant_class.h"
#include "zorv/service_mesh/py_traffic_routes.h"
#include "zorv/service_mesh/traffic_routes.h"

namespace zorv::py {

// Both RouteAction specializations must be declared before code that converts a route action to
// Python instantiates the templates. The cell gives the base class; PyClassOf chooses the
// variant's class for a given value. Its body stands at the end of the file, after the three cells
// it reads.
template <>
ClassCell& class_cell<service_mesh::RouteAction>();
template <>
struct PyClassOf<service_mesh::RouteAction> {
  static PyTypeObject* get(const service_mesh::RouteAction& a);
};

namespace {

using service_mesh::MatchCriteria;
using service_mesh::RouteAction;
using service_mesh::TrafficCircuitBreakerConfig;
using service_mesh::TrafficRoute;
using service_mesh::WeightedDestination;

// The route is made const behind a shared pointer. This lets a Python object own a single route
// or, as in the traffic manager's lookup, share one inside a longer list, with the same type for
// both.
PyTrafficRoute make_route(std::string name, std::string source_service, std::string destination_service) {
  return {std::make_shared<const TrafficRoute>(
      TrafficRoute::create(std::move(name), std::move(source_service), std::move(destination_service)))};
}
// This view and the two below point into the route's own strings. They are good only while the
// route is held, so they must be turned into Python strings before the object goes away.
std::string_view route_name(const PyTrafficRoute& r) { return r.route->name; }
std::string_view route_source(const PyTrafficRoute& r) { return r.route->source_service; }
std::string_view route_destination(const PyTrafficRoute& r) { return r.route->destination_service; }

ClassSpec build_route() {
  return ClassBuilder<PyTrafficRoute>("ZORVTrafficRoute",
                                      "ZORVTrafficRoute(name, source_service, destination_service)\n--\n\n")
      .constructor<&make_route>()
      .method<&route_name>("get_name($self)\n--\n\n")
      .method<&route_source>("get_source_service($self)\n--\n\n")
      .method<&route_destination>("get_destination_service($self)\n--\n\n")
      .build();
}

// Python gets a criteria object with the struct's initial values, read through the getters
// registered below.
MatchCriteria make_criteria() { return {}; }

// member_value makes a getter out of a member pointer, so plain members need no function of their
// own.
ClassSpec build_criteria() {
  return ClassBuilder<MatchCriteria>("ZORVMatchCriteria", "ZORVMatchCriteria()\n--\n\n")
      .constructor<&make_criteria>()
      .method<&member_value<&MatchCriteria::path_prefix>>("get_path_prefix($self)\n--\n\n")
      .method<&member_value<&MatchCriteria::method>>("get_method($self)\n--\n\n")
      .build();
}

// The values fill the struct by position: service, an optional member left empty, weight. A change
// in the order of the struct's members has to be followed here.
WeightedDestination make_destination(std::string service, std::uint32_t weight) {
  return {std::move(service), std::nullopt, weight};
}

ClassSpec build_destination() {
  return ClassBuilder<WeightedDestination>("ZORVWeightedDestination",
                                           "ZORVWeightedDestination(service, weight)\n--\n\n")
      .constructor<&make_destination>()
      .method<&member_value<&WeightedDestination::service>>("get_service($self)\n--\n\n")
      .method<&member_value<&WeightedDestination::weight>>("get_weight($self)\n--\n\n")
      .build();
}

// Starts from the struct's defaults and replaces two members; the others keep their default
// values.
TrafficCircuitBreakerConfig make_breaker_config(std::uint32_t consecutive_errors, double max_ejection_percent) {
  TrafficCircuitBreakerConfig c;
  c.consecutive_errors = consecutive_errors;
  c.max_ejection_percent = max_ejection_percent;
  return c;
}

ClassSpec build_breaker_config() {
  using B = TrafficCircuitBreakerConfig;
  return ClassBuilder<TrafficCircuitBreakerConfig>(
             "ZORVCircuitBreakerConfig", "ZORVCircuitBreakerConfig(consecutive_errors, max_ejection_percent)\n--\n\n")
      .constructor<&make_breaker_config>()
      .method<&member_value<&B::consecutive_errors>>("get_consecutive_errors($self)\n--\n\n")
      .method<&member_value<&B::max_ejection_percent>>("get_max_ejection_percent($self)\n--\n\n")
      .build();
}

ClassSpec build_rate_limit_config() {
  return ClassBuilder<service_mesh::TrafficRateLimitConfig>("ZORVRateLimitConfig", "").build();
}

// ---- route actions ---------------------------------------------------------------

ClassSpec build_route_variant();
ClassSpec build_redirect_variant();
ClassSpec build_direct_response_variant();

// All three variant classes wrap the same C++ type, RouteAction, and class_cell has one cell per
// type, which the base class uses. The variants therefore have cells of their own here. constinit
// makes them ready before any dynamic initialization, so the order in which source files are
// initialized does not matter. The builders are declared first because the cells take their
// addresses.
constinit ClassCell g_route_cell{"ZORVRouteAction_Route", &build_route_variant};
constinit ClassCell g_redirect_cell{"ZORVRouteAction_Redirect", &build_redirect_variant};
constinit ClassCell g_direct_response_cell{"ZORVRouteAction_DirectResponse", &build_direct_response_variant};

// The inner braces make the variant, the outer ones the action around it. This choice of
// alternative fixes the index that PyClassOf later reads, so each variant class must be registered
// with the maker of its own alternative.
RouteAction make_route_action(std::vector<WeightedDestination> destinations) {
  return {RouteAction::Route{std::move(destinations)}};
}
RouteAction make_redirect(std::string target) { return {RouteAction::Redirect{std::move(target)}}; }
RouteAction make_direct_response(std::uint16_t status, std::string body) {
  return {RouteAction::DirectResponse{status, std::move(body)}};
}

// The fields of each variant; a variant class holds only its own variant.
template <class V>
const V& held(const RouteAction& a) {
  // The C++ type is the same for all three classes, so the compiler cannot catch a mix-up; get_if
  // gives null for another alternative, and the check stops before that null is followed.
  const V* v = std::get_if<V>(&a.value);
  if (!v) fault("a route action's variant class holds another variant");
  return *v;
}
// Returns a copy of the whole vector, so a change Python makes to the list it receives does not
// reach the action.
std::vector<WeightedDestination> route_0(const RouteAction& a) { return held<RouteAction::Route>(a).destinations; }
std::string redirect_0(const RouteAction& a) { return held<RouteAction::Redirect>(a).target; }
std::uint16_t direct_response_0(const RouteAction& a) { return held<RouteAction::DirectResponse>(a).status; }
std::string direct_response_1(const RouteAction& a) { return held<RouteAction::DirectResponse>(a).body; }

// Indexing a variant of one field.
template <auto Field>
auto one_field(const RouteAction& a, std::size_t idx) {
  // IndexError is also the signal that ends Python's iteration over an object by index, so another
  // exception type would break loops and unpacking.
  if (idx != 0) raise(PyExc_IndexError, "tuple index out of range");
  return Field(a);
}
// The two fields differ in type, hence the variant as return type. For DirectResponse(503, "busy")
// index 0 gives 503, index 1 gives "busy", and 2 raises IndexError.
std::variant<std::uint16_t, std::string> direct_response_field(const RouteAction& a, std::size_t idx) {
  if (idx == 0) return direct_response_0(a);
  if (idx == 1) return direct_response_1(a);
  raise(PyExc_IndexError, "tuple index out of range");
}
// The lengths given to .sequence; each must agree with the highest index its indexing function
// accepts.
std::size_t one(const RouteAction&) { return 1; }
std::size_t two(const RouteAction&) { return 2; }

// The base makes a variant an instance of ZORVRouteAction in Python. __match_args__ names the
// attribute that a positional pattern reads, so `case ZORVRouteAction_Route(d)` binds d to `_0`.
ClassSpec build_route_variant() {
  return ClassBuilder<RouteAction>("ZORVRouteAction_Route", "ZORVRouteAction_Route(_0)\n--\n\n")
      .base(class_cell<RouteAction>())
      .constructor<&make_route_action>()
      .field<&route_0>("_0")
      .sequence<&one, &one_field<&route_0>>()
      .class_attr("__match_args__", [] { return match_args({"_0"}); })
      .build();
}

ClassSpec build_redirect_variant() {
  return ClassBuilder<RouteAction>("ZORVRouteAction_Redirect", "ZORVRouteAction_Redirect(_0)\n--\n\n")
      .base(class_cell<RouteAction>())
      .constructor<&make_redirect>()
      .field<&redirect_0>("_0")
      .sequence<&one, &one_field<&redirect_0>>()
      .class_attr("__match_args__", [] { return match_args({"_0"}); })
      .build();
}

// The order in __match_args__ is that of the constructor's arguments and of the indexes: status
// first, body second. All three must stay in step, or a pattern would take apart an action
// differently from how it was built.
ClassSpec build_direct_response_variant() {
  return ClassBuilder<RouteAction>("ZORVRouteAction_DirectResponse", "ZORVRouteAction_DirectResponse(_0, _1)\n--\n\n")
      .base(class_cell<RouteAction>())
      .constructor<&make_direct_response>()
      .field<&direct_response_0>("_0")
      .field<&direct_response_1>("_1")
      .sequence<&two, &direct_response_field>()
      .class_attr("__match_args__", [] { return match_args({"_0", "_1"}); })
      .build();
}

// subclassable is needed because the three variants name this class as their base. It has no
// constructor; Python builds an action through a variant, such as
// ZORVRouteAction.Redirect(target). Base and variants refer to each other, so the attributes are
// given as functions, not as finished classes.
ClassSpec build_route_action() {
  return ClassBuilder<RouteAction>("ZORVRouteAction", "")
      .subclassable()
      .class_attr("Route", [] { return variant_class(g_route_cell); })
      .class_attr("Redirect", [] { return variant_class(g_redirect_cell); })
      .class_attr("DirectResponse", [] { return variant_class(g_direct_response_cell); })
      .build();
}

}  // namespace

// Follows the order of the alternatives in RouteAction's variant: 0 is Route, 1 Redirect, and the
// rest DirectResponse. Reordering them would give a value the wrong class, and the check in held
// would then fault on the first field read. A fourth alternative would need its own case.
PyTypeObject* PyClassOf<service_mesh::RouteAction>::get(const service_mesh::RouteAction& a) {
  switch (a.value.index()) {
    case 0:
      return g_route_cell.get();
    case 1:
      return g_redirect_cell.get();
    default:
      return g_direct_response_cell.get();
  }
}

}  // namespace zorv::py

// The variant classes have no line here, since their cells are defined above and they are reached
// through ZORVRouteAction's attributes.
ZORV_PY_CLASS(zorv::py::PyTrafficRoute, "ZORVTrafficRoute", zorv::py::build_route)
ZORV_PY_CLASS(zorv::service_mesh::MatchCriteria, "ZORVMatchCriteria", zorv::py::build_criteria)
ZORV_PY_CLASS(zorv::service_mesh::WeightedDestination, "ZORVWeightedDestination", zorv::py::build_destination)
ZORV_PY_CLASS(zorv::service_mesh::RouteAction, "ZORVRouteAction", zorv::py::build_route_action)
ZORV_PY_CLASS_UNLISTED(zorv::service_mesh::TrafficCircuitBreakerConfig, "ZORVCircuitBreakerConfig",
                       zorv::py::build_breaker_config)
ZORV_PY_CLASS_UNLISTED(zorv::service_mesh::TrafficRateLimitConfig, "ZORVRateLimitConfig",
                       zorv::py::build_rate_limit_config)
