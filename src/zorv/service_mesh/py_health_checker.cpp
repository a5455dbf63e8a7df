// Python classes of health checking: ZORVHealthChecker over a checker of its
// own, ZORVHealthSummary, the service-mesh ZORVHealthCheckResult (listed in no
// module: the runtime's class owns that name) and ZORVHealthCheckType.
#include <limits>
#include <memory>

#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"
#include "zorv/service_mesh/health_checker.h"

namespace zorv::py {
// The Python object's value: one checker, released with the object (which
// ends its probe tasks).
struct PyHealthChecker {
  std::shared_ptr<service_mesh::HealthChecker> checker;
};
}  // namespace zorv::py

namespace zorv::py {

// The language requires an explicit specialization to be declared before the first use that would
// instantiate the template. The builders and conversions below use these cells, so the
// declarations stand ahead of them.
template <>
ClassCell& class_cell<service_mesh::HealthCheckResult>();
template <>
ClassCell& class_cell<service_mesh::HealthSummary>();
template <>
ClassCell& class_cell<service_mesh::HealthCheckType>();
template <>
ClassCell& class_cell<PyHealthChecker>();

namespace {

using service_mesh::HealthCheckResult;
using service_mesh::HealthCheckType;
using service_mesh::HealthSummary;

// Turns Python's count of seconds into the checker's interval and wraps the new checker. A refusal
// by create is handed on unchanged; the text "Failed to create health checker: " is given where
// the constructor is registered.
Result<PyHealthChecker> make_checker(std::uint64_t check_interval) {
  // Whole seconds; beyond what nanoseconds hold the interval is "forever".
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  // The comparison must come before the conversion, because turning seconds into nanoseconds
  // multiplies by 1'000'000'000 in signed 64 bits. The largest count that fits is 9'223'372'036;
  // one second more takes the first branch and becomes nanoseconds::max() instead of overflowing.
  auto interval = check_interval > kMaxSeconds ? std::chrono::nanoseconds::max()
                                               : std::chrono::nanoseconds(std::chrono::seconds(check_interval));
  auto checker = service_mesh::HealthChecker::create(interval);
  if (!checker) return std::unexpected(checker.error());
  return PyHealthChecker{std::move(*checker)};
}

// The scope is the first local, so it is destroyed last and covers the whole checker call,
// including the making of the returned Status. The other checker methods here follow the same
// pattern. Both strings are views, so the caller's text must outlive the call.
Status start_health_check(const PyHealthChecker& self, std::string_view service_name, std::string_view endpoint) {
  rt::CallScope scope;
  return self.checker->start_health_check(service_name, endpoint);
}
// The checker's answer is dropped and the method is registered without a failure prefix, so a
// failure reported by the checker does not reach Python.
void stop_health_check(const PyHealthChecker& self, std::string_view service_name, std::string_view endpoint) {
  rt::CallScope scope;
  (void)self.checker->stop_health_check(service_name, endpoint);
}
// The results leave the scope by value. Their conversion to Python objects therefore starts after
// the scope has closed, and uses the class cell of HealthCheckResult declared above.
Result<std::vector<HealthCheckResult>> get_health_status(const PyHealthChecker& self, std::string_view service_name) {
  rt::CallScope scope;
  return self.checker->get_health_status(service_name);
}
Result<HealthSummary> get_summary(const PyHealthChecker& self, std::string_view service_name) {
  rt::CallScope scope;
  return self.checker->get_service_health_summary(service_name);
}

// The Python name of a method stands only in its text: get_summary is known to Python as
// get_service_health_summary. The part before "--" is the signature in CPython's docstring
// convention, so a changed parameter must be changed there too. The second argument, where
// present, is the prefix put before a failure's message.
ClassSpec build_health_checker() {
  return ClassBuilder<PyHealthChecker>(
             "ZORVHealthChecker",
             "ZORVHealthChecker(check_interval)\n--\n\nMain health checker service.\n\nThis struct provides the core "
             "functionality for managing health checks, including\nregistering health checks, starting background "
             "monitoring, and retrieving health status.")
      .constructor<&make_checker>("Failed to create health checker: ")
      .method<&start_health_check>(
          "start_health_check($self, service_name, endpoint)\n--\n\nStart health check from Python",
          "Failed to start health check: ")
      .method<&stop_health_check>("stop_health_check($self, service_name, endpoint)\n--\n\nStop health check from Python")
      .method<&get_health_status>("get_health_status($self, service_name)\n--\n\nGet health status from Python",
                                  "Failed to get health status: ")
      .method<&get_summary>(
          "get_service_health_summary($self, service_name)\n--\n\nGet service health summary from Python",
          "Failed to get health summary: ")
      .build();
}

std::string summary_name(const HealthSummary& s) { return s.service_name; }
std::uint64_t summary_total(const HealthSummary& s) { return s.total_checks; }
std::uint64_t summary_healthy(const HealthSummary& s) { return s.healthy_checks; }
std::uint64_t summary_unhealthy(const HealthSummary& s) { return s.unhealthy_checks; }
double summary_rate(const HealthSummary& s) { return s.success_rate; }
// The remainder is dropped: a mean of 2'500'000 ns reads as 2, and any mean below one millisecond
// reads as 0.
std::uint64_t summary_average_ms(const HealthSummary& s) { return service_mesh::whole_millis(s.average_response_time); }
// Python gets the status as text, not as an enumeration value; a summary without results reads
// "Unknown".
std::string summary_status(const HealthSummary& s) {
  return std::string(service_mesh::overall_health_name(s.overall_status));
}

// There is no constructor, so a summary comes to Python from get_service_health_summary. The
// accessors above take it as const and return by value, so what Python does with an answer leaves
// the summary as it was.
ClassSpec build_health_summary() {
  return ClassBuilder<HealthSummary>(
             "ZORVHealthSummary",
             "Summary of health check results.\n\nThis struct provides an aggregated view of a service's health, "
             "including\ntotal checks, success rate, average response time, and overall status.")
      .method<&summary_name>("get_service_name($self)\n--\n\n")
      .method<&summary_total>("get_total_checks($self)\n--\n\n")
      .method<&summary_healthy>("get_healthy_checks($self)\n--\n\n")
      .method<&summary_unhealthy>("get_unhealthy_checks($self)\n--\n\n")
      .method<&summary_rate>("get_success_rate($self)\n--\n\n")
      .method<&summary_average_ms>("get_average_response_time_ms($self)\n--\n\n")
      .method<&summary_status>("get_overall_status($self)\n--\n\n")
      .build();
}

std::string result_service(const HealthCheckResult& r) { return r.service_name; }
std::string result_endpoint(const HealthCheckResult& r) { return r.endpoint; }
bool result_healthy(const HealthCheckResult& r) { return r.is_healthy; }
// Stays empty when no HTTP response head arrived, as after a TCP or gRPC probe, so that case is
// not confused with a status number.
std::optional<std::uint16_t> result_status(const HealthCheckResult& r) { return r.status_code; }
std::uint64_t result_ms(const HealthCheckResult& r) { return service_mesh::whole_millis(r.response_time); }
std::optional<std::string> result_error(const HealthCheckResult& r) { return r.error_message; }

// Without a constructor, as for the summary: the objects come from get_health_status.
ClassSpec build_health_result() {
  return ClassBuilder<HealthCheckResult>(
             "ZORVHealthCheckResult",
             "Result of a health check operation.\n\nThis struct contains detailed information about the result of a "
             "health check,\nincluding whether the service is healthy, response time, and error messages if any.")
      .method<&result_service>("get_service_name($self)\n--\n\n")
      .method<&result_endpoint>("get_endpoint($self)\n--\n\n")
      .method<&result_healthy>("get_is_healthy($self)\n--\n\n")
      .method<&result_status>("get_status_code($self)\n--\n\n")
      .method<&result_ms>("get_response_time_ms($self)\n--\n\n")
      .method<&result_error>("get_error_message($self)\n--\n\n")
      .build();
}

// The Python names are listed by hand, so a new enumerator has to be added here to become visible.
// Custom is offered although classify_endpoint does not choose it.
ClassSpec build_check_type() {
  return ClassBuilder<HealthCheckType>("ZORVHealthCheckType",
                                       "Types of health checks supported.\n\nThis enum defines the different protocols "
                                       "that can be used for health checking.")
      .enumeration({{"Http", HealthCheckType::Http},
                    {"Tcp", HealthCheckType::Tcp},
                    {"Grpc", HealthCheckType::Grpc},
                    {"Custom", HealthCheckType::Custom}})
      .build();
}

}  // namespace
}  // namespace zorv::py

// These stand outside the namespaces, hence the full names; the build functions are local to this
// file but can still be named from here. In each line the Python name equals the one its builder
// passes to ClassBuilder.
ZORV_PY_CLASS(zorv::py::PyHealthChecker, "ZORVHealthChecker", zorv::py::build_health_checker)
ZORV_PY_CLASS(zorv::service_mesh::HealthSummary, "ZORVHealthSummary", zorv::py::build_health_summary)
ZORV_PY_CLASS(zorv::service_mesh::HealthCheckType, "ZORVHealthCheckType", zorv::py::build_check_type)
ZORV_PY_CLASS_UNLISTED(zorv::service_mesh::HealthCheckResult, "ZORVHealthCheckResult", zorv::py::build_health_result)
