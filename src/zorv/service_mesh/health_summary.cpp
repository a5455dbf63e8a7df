/*
 * Folds a service's stored probe results into one HealthSummary and turns its status and durations
 * into the text and whole milliseconds that callers show. summarize makes a single pass for the
 * sums, then derives the rate, the mean and last the status, which is chosen from the rate.
 */
#include "zorv/service_mesh/health_summary.h"

#include <algorithm>

namespace zorv::service_mesh {

std::string_view overall_health_name(OverallHealth h) noexcept {
  switch (h) {
    case OverallHealth::Healthy: return "Healthy";
    case OverallHealth::Degraded: return "Degraded";
    case OverallHealth::Unhealthy: return "Unhealthy";
    case OverallHealth::Unknown: break;
  }
  return "Unknown";
}

HealthSummary summarize(std::string_view service_name, const std::vector<HealthCheckResult>& results) {
  HealthSummary s;
  s.service_name = std::string(service_name);
  if (results.empty()) return s;
  std::uint64_t n = results.size();
  // The sum of at most a few hundred bounded probe times cannot overflow in
  // 128 bits; the mean fits back into nanoseconds.
  unsigned __int128 total_ns = 0;
  // A negative time adds zero to the sum but its probe still counts in n.
  for (const auto& r : results) {
    if (r.is_healthy) ++s.healthy_checks;
    total_ns += static_cast<unsigned __int128>(std::max<std::int64_t>(0, r.response_time.count()));
  }
  s.total_checks = n;
  s.unhealthy_checks = n - s.healthy_checks;
  s.success_rate = static_cast<double>(s.healthy_checks) / static_cast<double>(n) * 100.0;
  s.average_response_time = std::chrono::nanoseconds(static_cast<std::int64_t>(total_ns / n));
  // Both bounds are inclusive: 4 healthy of 5 gives 80.0 and Healthy, 3 of 4 gives 75.0 and
  // Degraded.
  if (s.success_rate >= 80.0)
    s.overall_status = OverallHealth::Healthy;
  else if (s.success_rate >= 50.0)
    s.overall_status = OverallHealth::Degraded;
  else
    s.overall_status = OverallHealth::Unhealthy;
  return s;
}

std::uint64_t whole_millis(std::chrono::nanoseconds d) noexcept {
  // A negative count cast to unsigned would become a huge number.
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1'000'000;
}

}  // namespace zorv::service_mesh
