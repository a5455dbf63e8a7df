// Python classes of the core health vocabulary: ZORVHealthStatus and
// ZORVHealthCheckResult (the service mesh keeps its own, unregistered class of
// that name). Plain values; every property returns a new object.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorv/core/health.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// The explicit std::string gives the binding an owned text, whatever the lifetime of what
// health_status_text returns.
std::string status_str(const HealthStatus& s) { return std::string(health_status_text(s)); }
std::string status_repr(const HealthStatus& s) { return health_status_repr(s); }
// The by-value vector owns the converted statuses and outlives the span over it, which is used
// only during the call. An empty list is passed on as an empty span; the rule for combining
// statuses is entirely in zorv::merge_statuses.
HealthStatus merge(std::vector<HealthStatus> statuses) {
  return zorv::merge_statuses(std::span<const HealthStatus>(statuses));
}

// Each Python name repeats its C++ enumerator, so a new status needs a pair here before Python can
// name it. No constructor is bound; merge_statuses is static and is called on the class itself.
ClassSpec build_status() {
  return ClassBuilder<HealthStatus>("ZORVHealthStatus",
                                    "Health status enumeration representing the state of a component or service.")
      .enumeration({{"Healthy", HealthStatus::Healthy},
                    {"Degraded", HealthStatus::Degraded},
                    {"Unhealthy", HealthStatus::Unhealthy},
                    {"Unknown", HealthStatus::Unknown}})
      .repr<&status_repr>()
      .str<&status_str>()
      .static_method<&merge>("merge_statuses(statuses)\n--\n\n")
      .build();
}

// Name and message are taken by value and moved on, so the converted texts are not copied again
// here. A nullopt message means the result has none.
HealthCheckResult make_result(std::string name, HealthStatus status, std::optional<std::string> message) {
  return HealthCheckResult::create(std::move(name), status, std::move(message));
}
// Returns a copy, so the text Python gets stays valid after the result object is gone.
std::string result_name(const HealthCheckResult& r) { return r.name; }
HealthStatus result_status(const HealthCheckResult& r) { return r.status; }
// Keeps a missing message apart from an empty one: nullopt shows in Python as None, an empty text
// as an empty str.
std::optional<std::string> result_message(const HealthCheckResult& r) { return r.message; }

// The four create_ factories take no status argument, since the method name already states it; the
// constructor is the form for a status held in a variable. The fields are given getters only.
ClassSpec build_result() {
  return ClassBuilder<HealthCheckResult>(
             "ZORVHealthCheckResult",
             "ZORVHealthCheckResult(name, status, message)\n--\n\nResult of a health check execution.")
      .constructor<&make_result>()
      .static_method<&HealthCheckResult::create_healthy>("create_healthy(name, message)\n--\n\n")
      .static_method<&HealthCheckResult::create_degraded>("create_degraded(name, message)\n--\n\n")
      .static_method<&HealthCheckResult::create_unhealthy>("create_unhealthy(name, message)\n--\n\n")
      .static_method<&HealthCheckResult::create_unknown>("create_unknown(name, message)\n--\n\n")
      .field<&result_name>("name", "Name of the checked component")
      .field<&result_status>("status", "Status found by the check")
      .field<&result_message>("message", "Message of the check, or None")
      .str<&HealthCheckResult::str>()
      .repr<&HealthCheckResult::repr>()
      .build();
}

}  // namespace
}  // namespace zorv::py

// The two classes work together: ZORVHealthCheckResult takes a ZORVHealthStatus in its constructor
// and returns one from its status field.
ZORV_PY_CLASS(zorv::HealthStatus, "ZORVHealthStatus", zorv::py::build_status)
ZORV_PY_CLASS(zorv::HealthCheckResult, "ZORVHealthCheckResult", zorv::py::build_result)
