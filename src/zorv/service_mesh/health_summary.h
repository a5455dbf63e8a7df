// HealthSummary — counts, success rate, mean response time and an overall
// status over a service's stored probe results. A plain value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/service_mesh/health_probe.h"

namespace zorv::service_mesh {

enum class OverallHealth : std::uint8_t { Healthy = 0, Degraded = 1, Unhealthy = 2, Unknown = 3 };

// "Healthy", "Degraded", "Unhealthy" or "Unknown".
std::string_view overall_health_name(OverallHealth h) noexcept;

struct HealthSummary {
  std::string service_name;
  std::uint64_t total_checks = 0;
  std::uint64_t healthy_checks = 0;
  std::uint64_t unhealthy_checks = 0;
  double success_rate = 0.0;  // percent
  std::chrono::nanoseconds average_response_time{0};
  OverallHealth overall_status = OverallHealth::Unknown;
};

// No results: zeros and Unknown. Otherwise the rate is healthy / n * 100 and
// the status Healthy at >= 80, Degraded at >= 50, else Unhealthy; the mean
// keeps whole nanoseconds.
HealthSummary summarize(std::string_view service_name, const std::vector<HealthCheckResult>& results);

// Whole milliseconds of a duration, the remainder dropped.
std::uint64_t whole_millis(std::chrono::nanoseconds d) noexcept;

}  // namespace zorv::service_mesh
