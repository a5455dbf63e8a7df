// HealthChecker — periodic health probes of service endpoints, with the
// newest results kept per service.
//
// Starting a check for (service, endpoint) runs one probe task for that pair:
// a probe (chosen by classify_endpoint) at once and then once per check
// interval, each result appended to the service's list, which keeps the 100
// newest (all endpoints of a service share one list). A second start for the
// same pair replaces its task, so a pair is never probed twice per interval.
// Tasks run on an executor owned by the checker, started by the first check:
// they outlive the call that started them and end when the checker is
// destroyed (the destructor stops and joins them; probes never need the
// Python interpreter lock). The checker is internally locked; every member is
// safe from any thread except the executor's own.
// Results never change a service registry: the mesh keeps its own health.
//
// Across fork(): the probe tasks stay in the parent. A child's copy answers
// from the results it inherited, counts no task, and its destructor returns
// at once (the tasks, their timers and sockets are the parent's event loop's,
// leaked in the child); a start in a child first makes a probing executor of
// the child's own, which keeps the inherited results.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/rt/process_fork.h"
#include "zorv/service_mesh/health_probe.h"
#include "zorv/service_mesh/health_summary.h"

namespace zorv::service_mesh {

class HealthChecker {
 public:
  // Newest results kept per service.
  static constexpr std::size_t kMaxResultsPerService = 100;

  // A checker probing every `check_interval`. A zero (or negative) interval
  // is refused: ServiceMesh "Check interval must be greater than zero".
  static Result<std::shared_ptr<HealthChecker>> create(std::chrono::nanoseconds check_interval);
  // Stops every probe task and joins the executor.
  ~HealthChecker();
  HealthChecker(const HealthChecker&) = delete;
  HealthChecker& operator=(const HealthChecker&) = delete;

  // Starts (or restarts) the probe task of (service_name, endpoint); the
  // texts are taken unchanged. Fails only when the executor cannot start
  // its thread.
  Status start_health_check(std::string_view service_name, std::string_view endpoint);
  // Drops every stored result of `service_name` (the endpoint does not narrow
  // it); running tasks go on and store their next results. Never fails.
  Status stop_health_check(std::string_view service_name, std::string_view endpoint);
  // Copies of the service's stored results, oldest first; empty when none.
  Result<std::vector<HealthCheckResult>> get_health_status(std::string_view service_name) const;
  // The summary of the service's stored results.
  Result<HealthSummary> get_service_health_summary(std::string_view service_name) const;

  std::chrono::nanoseconds check_interval() const noexcept { return check_interval_; }
  // Number of probe tasks running (one per started pair).
  std::size_t task_count() const;

 private:
  struct Shared;
  struct Task;
  explicit HealthChecker(std::chrono::nanoseconds check_interval);

  struct Impl;
  std::chrono::nanoseconds check_interval_;
  rt::PerProcess<Impl> impl_;
};

}  // namespace zorv::service_mesh
