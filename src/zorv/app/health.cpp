/*
 * Renders health statuses as text, folds several statuses into one and builds reports from check
 * results. The status value indexes one table that holds both spellings, which the str and repr
 * methods share. The factories for a single status go through HealthCheckResult::create, and a
 * report grows only through HealthReport::add, which updates the counters, the stored components
 * and the overall status together. The counters follow the results added, while the overall status
 * follows the results still stored, so the two can differ once a name repeats.
 */
#include "zorv/app/health.h"


#include <array>
#include <cstdio>

#include "zorv/base/debug_text.h"
#include "zorv/util/saturating.h"

namespace zorv {
namespace {

struct StatusNames {
  std::string_view text, name;
};
// Entries stand in HealthStatus value order, because the lookups below index by the enum's number.
constexpr std::array<StatusNames, 4> kStatus = {{
    {"healthy", "Healthy"},
    {"degraded", "Degraded"},
    {"unhealthy", "Unhealthy"},
    {"unknown", "Unknown"},
}};

}  // namespace

// The mask keeps the index inside the four entries: a value of 5 reads entry 1. It works only
// while the table size is 4, a power of two.
std::string_view health_status_text(HealthStatus s) noexcept { return kStatus[static_cast<std::size_t>(s) & 3].text; }
std::string_view health_status_name(HealthStatus s) noexcept { return kStatus[static_cast<std::size_t>(s) & 3].name; }
std::string health_status_repr(HealthStatus s) { return "ZORVHealthStatus::" + std::string(health_status_text(s)); }

HealthStatus merge_statuses(std::span<const HealthStatus> statuses) noexcept {
  if (statuses.empty()) return HealthStatus::Unknown;
  bool degraded = false, unknown = false;
  for (auto s : statuses) {
    // Nothing outranks Unhealthy, so the scan can stop here; the other two are only remembered,
    // since a later element may still outrank them. Unknown followed by Degraded gives Degraded.
    if (s == HealthStatus::Unhealthy) return HealthStatus::Unhealthy;
    degraded |= s == HealthStatus::Degraded;
    unknown |= s == HealthStatus::Unknown;
  }
  if (degraded) return HealthStatus::Degraded;
  if (unknown) return HealthStatus::Unknown;
  return HealthStatus::Healthy;
}

HealthCheckResult HealthCheckResult::create(std::string name, HealthStatus status, std::optional<std::string> message) {
  // Initialisation is positional, so the values must follow the field order of the struct.
  return {std::move(name), status, std::move(message), std::chrono::system_clock::now(), std::chrono::nanoseconds{0}};
}
HealthCheckResult HealthCheckResult::create_healthy(std::string name, std::optional<std::string> message) {
  return create(std::move(name), HealthStatus::Healthy, std::move(message));
}
HealthCheckResult HealthCheckResult::create_degraded(std::string name, std::optional<std::string> message) {
  return create(std::move(name), HealthStatus::Degraded, std::move(message));
}
HealthCheckResult HealthCheckResult::create_unhealthy(std::string name, std::optional<std::string> message) {
  return create(std::move(name), HealthStatus::Unhealthy, std::move(message));
}
HealthCheckResult HealthCheckResult::create_unknown(std::string name, std::optional<std::string> message) {
  return create(std::move(name), HealthStatus::Unknown, std::move(message));
}

std::string HealthCheckResult::str() const { return name + ": " + std::string(health_status_text(status)); }

std::string HealthCheckResult::repr() const {
  return "ZORVHealthCheckResult { name: " + quote_debug_text(name) +
         ", status: " + std::string(health_status_name(status)) + " }";
}

HealthReport HealthReport::create() {
  HealthReport r;
  r.generated_at_ = std::chrono::system_clock::now();
  return r;
}

HealthReport HealthReport::from_results(std::vector<HealthCheckResult> results) {
  HealthReport r = create();
  for (auto& res : results) r.add(std::move(res));
  return r;
}

void HealthReport::add(HealthCheckResult result) {
  util::saturating_increment(total_);
  switch (result.status) {
    case HealthStatus::Healthy: util::saturating_increment(healthy_); break;
    case HealthStatus::Degraded: util::saturating_increment(degraded_); break;
    case HealthStatus::Unhealthy: util::saturating_increment(unhealthy_); break;
    case HealthStatus::Unknown: util::saturating_increment(unknown_); break;
  }
  // The map key needs its own copy of the name, taken before result is moved from.
  std::string key = result.name;
  components_.insert_or_assign(std::move(key), std::move(result));
  std::vector<HealthStatus> stored;
  stored.reserve(components_.size());
  // Recomputes from the map rather than merging into overall_, because a replaced result must stop
  // counting. Adding db as Unhealthy and then db as Healthy leaves total 2, healthy 1, unhealthy
  // 1, one component and overall Healthy. Each add therefore walks all stored components.
  for (const auto& [_, r] : components_) stored.push_back(r.status);
  overall_ = merge_statuses(stored);
}

std::string HealthReport::str() const {
  return "ZORVHealthReport: " + std::string(health_status_text(overall_)) + " (" + std::to_string(healthy_) + "/" +
         std::to_string(total_) + " healthy, " + std::to_string(degraded_) + " degraded, " +
         std::to_string(unhealthy_) + " unhealthy, " + std::to_string(unknown_) + " unknown)";
}

std::string HealthReport::repr() const {
  return "ZORVHealthReport { overall_status: " + std::string(health_status_name(overall_)) +
         ", total_components: " + std::to_string(total_) + " }";
}

std::string HealthCheckConfig::repr() const {
  return "ZORVHealthCheckConfig { check_interval: " + std::to_string(check_interval_secs) +
         ", timeout: " + std::to_string(timeout_secs) + ", failure_threshold: " + std::to_string(failure_threshold) +
         ", success_threshold: " + std::to_string(success_threshold) + ", enabled: " + (enabled ? "true" : "false") +
         " }";
}

std::string quote_debug_text(std::string_view text) { return debug_quote(text); }

}  // namespace zorv
