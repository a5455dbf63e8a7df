// Python classes of the core health vocabulary: ZORVHealthStatus,
// ZORVHealthCheckResult (the service mesh keeps its own, unregistered class of
// that name), ZORVHealthReport and ZORVHealthCheckConfig. Plain values; every
// property returns a new object.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorv/app/health.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// Presents the health value types to Python through small free functions, each adapting one C++
// call or member to a signature the binding can use. Four build functions collect these adapters
// into class specs, and the macros at the end pair each spec with its C++ type and Python name.
// The getters take their object by const reference and return by value, so reading a property
// hands out no reference into it. The functions share no state and can be called in any order.
std::string status_str(const HealthStatus& s) { return std::string(health_status_text(s)); }
std::string status_repr(const HealthStatus& s) { return health_status_repr(s); }
// The vector is owned by this call, so the span over it stays valid until merge_statuses returns.
// An empty list is passed on as an empty span, and the outcome is left to merge_statuses.
HealthStatus merge(std::vector<HealthStatus> statuses) {
  return zorv::merge_statuses(std::span<const HealthStatus>(statuses));
}

// str() and repr() go through different functions and may give different texts. The quoted names
// are what Python code refers to, so changing one breaks callers even if the C++ enumerator stays.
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

// Name and message arrive as owned copies and can be moved on. A missing message stays an empty
// optional and is not turned into an empty text.
HealthCheckResult make_result(std::string name, HealthStatus status, std::optional<std::string> message) {
  return HealthCheckResult::create(std::move(name), status, std::move(message));
}
std::string result_name(const HealthCheckResult& r) { return r.name; }
HealthStatus result_status(const HealthCheckResult& r) { return r.status; }
std::optional<std::string> result_message(const HealthCheckResult& r) { return r.message; }

// The four create_ functions are bound directly, without an adapter. A change to their C++
// parameters therefore changes what Python must pass, while the signature text beside each has to
// be edited by hand.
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

// The constructor and the static create() both end in HealthReport::create, so both give the same
// starting report.
HealthReport make_report() { return HealthReport::create(); }
HealthStatus report_overall(const HealthReport& r) { return r.overall_status(); }
// The fixed 64-bit return type here and in the counters below settles what the binding sees,
// whatever integer type the report counts in.
std::uint64_t report_total(const HealthReport& r) { return r.total_components(); }
std::uint64_t report_healthy(const HealthReport& r) { return r.healthy_count(); }
std::uint64_t report_degraded(const HealthReport& r) { return r.degraded_count(); }
std::uint64_t report_unhealthy(const HealthReport& r) { return r.unhealthy_count(); }
std::uint64_t report_unknown(const HealthReport& r) { return r.unknown_count(); }

// Every property is registered without a setter, so Python cannot assign a count or overall status
// that disagrees with the results.
ClassSpec build_report() {
  return ClassBuilder<HealthReport>(
             "ZORVHealthReport",
             "ZORVHealthReport()\n--\n\nComprehensive health report containing status of all components.")
      .constructor<&make_report>()
      .static_method<&HealthReport::create>("create()\n--\n\n")
      .static_method<&HealthReport::from_results>("from_results(results)\n--\n\n")
      .field<&report_overall>("overall_status", "Merged status of the components")
      .field<&report_total>("total_components", "Number of results added")
      .field<&report_healthy>("healthy_count", "Number of healthy results")
      .field<&report_degraded>("degraded_count", "Number of degraded results")
      .field<&report_unhealthy>("unhealthy_count", "Number of unhealthy results")
      .field<&report_unknown>("unknown_count", "Number of results of unknown status")
      .str<&HealthReport::str>()
      .repr<&HealthReport::repr>()
      .build();
}

HealthCheckConfig make_check_config(std::uint64_t check_interval, std::uint64_t timeout,
                                    std::uint32_t failure_threshold, std::uint32_t success_threshold, bool enabled) {
  // The list is positional. The two durations share one type and so do the two thresholds, so
  // swapping a pair would still compile. For example, (30, 5, 3, 2, true) means an interval of 30
  // s, a timeout of 5 s, 3 failures and 2 successes. No range is applied here: a zero is passed on
  // as given.
  return {check_interval, timeout, failure_threshold, success_threshold, enabled};
}

// Only the interval and the timeout are registered as writable; thresholds and the enabled flag
// are set through the constructor. The Python names drop the _secs suffix, so the unit appears
// only in the help text.
ClassSpec build_check_config() {
  return ClassBuilder<HealthCheckConfig>(
             "ZORVHealthCheckConfig",
             "ZORVHealthCheckConfig(check_interval, timeout, failure_threshold, success_threshold, enabled)"
             "\n--\n\nConfiguration for health checks.")
      .constructor<&make_check_config>()
      .static_method<&HealthCheckConfig::default_config>("default_config()\n--\n\n")
      .field_rw<&HealthCheckConfig::check_interval_secs>("check_interval", "Interval between checks in seconds",
                                                         "value")
      .field_rw<&HealthCheckConfig::timeout_secs>("timeout", "Timeout of one check in seconds", "value")
      .field<&HealthCheckConfig::failure_threshold>("failure_threshold", "Failures before a component is unhealthy")
      .field<&HealthCheckConfig::success_threshold>("success_threshold", "Successes before a component is healthy")
      .field<&HealthCheckConfig::enabled>("enabled", "Whether health checks run")
      .repr<&HealthCheckConfig::repr>()
      .build();
}

}  // namespace
}  // namespace zorv::py

// These lines stand outside the namespaces, which is why types and build functions are written
// with their full names.
ZORV_PY_CLASS(zorv::HealthStatus, "ZORVHealthStatus", zorv::py::build_status)
ZORV_PY_CLASS(zorv::HealthCheckResult, "ZORVHealthCheckResult", zorv::py::build_result)
ZORV_PY_CLASS(zorv::HealthReport, "ZORVHealthReport", zorv::py::build_report)
ZORV_PY_CLASS(zorv::HealthCheckConfig, "ZORVHealthCheckConfig", zorv::py::build_check_config)
