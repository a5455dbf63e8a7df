// Core health vocabulary: status, one check's result, a report, settings.
//
// Plain values offered to hosts to describe their components; the runtime
// neither produces nor reads them. Status merge rule (used by
// `merge_statuses` and a report's overall status): empty gives Unknown; else
// any Unhealthy gives Unhealthy; else any Degraded gives Degraded; else any
// Unknown gives Unknown; else Healthy. No shared state; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorv {

enum class HealthStatus : std::uint8_t { Healthy = 0, Degraded = 1, Unhealthy = 2, Unknown = 3 };

// "healthy", "degraded", "unhealthy", "unknown" (str()).
std::string_view health_status_text(HealthStatus s) noexcept;
// "Healthy", "Degraded", "Unhealthy", "Unknown" (inside other reprs).
std::string_view health_status_name(HealthStatus s) noexcept;
// "ZORVHealthStatus::{text}", e.g. "ZORVHealthStatus::unhealthy".
std::string health_status_repr(HealthStatus s);
// The merge rule above; order does not matter.
HealthStatus merge_statuses(std::span<const HealthStatus> statuses) noexcept;

struct HealthCheckResult {
  std::string name;
  HealthStatus status = HealthStatus::Unknown;
  std::optional<std::string> message;
  std::chrono::system_clock::time_point checked_at{};
  std::chrono::nanoseconds duration{0};

  // checked_at now, duration zero.
  static HealthCheckResult create(std::string name, HealthStatus status, std::optional<std::string> message);
  static HealthCheckResult create_healthy(std::string name, std::optional<std::string> message);
  static HealthCheckResult create_degraded(std::string name, std::optional<std::string> message);
  static HealthCheckResult create_unhealthy(std::string name, std::optional<std::string> message);
  static HealthCheckResult create_unknown(std::string name, std::optional<std::string> message);

  // "{name}: {status text}".
  std::string str() const;
  // "ZORVHealthCheckResult { name: \"…\", status: Healthy }" with the name
  // quoted and escaped (see quote_debug_text).
  std::string repr() const;
};

class HealthReport {
 public:
  // An empty report: no components, counts 0, overall Unknown, generated now.
  static HealthReport create();
  // A report over `results` in order: each counts once in the totals and is
  // stored under its name (a later one replaces an earlier one of that name);
  // the overall status is the merge of the stored results' statuses.
  static HealthReport from_results(std::vector<HealthCheckResult> results);

  HealthStatus overall_status() const noexcept { return overall_; }
  std::uint64_t total_components() const noexcept { return total_; }
  std::uint64_t healthy_count() const noexcept { return healthy_; }
  std::uint64_t degraded_count() const noexcept { return degraded_; }
  std::uint64_t unhealthy_count() const noexcept { return unhealthy_; }
  std::uint64_t unknown_count() const noexcept { return unknown_; }
  const std::unordered_map<std::string, HealthCheckResult>& components() const noexcept { return components_; }
  std::chrono::system_clock::time_point generated_at() const noexcept { return generated_at_; }

  // "ZORVHealthReport: {overall} ({healthy}/{total} healthy, {degraded}
  // degraded, {unhealthy} unhealthy, {unknown} unknown)".
  std::string str() const;
  // "ZORVHealthReport { overall_status: {Name}, total_components: {n} }".
  std::string repr() const;

 private:
  void add(HealthCheckResult result);

  std::unordered_map<std::string, HealthCheckResult> components_;
  std::chrono::system_clock::time_point generated_at_{};
  std::uint64_t total_ = 0, healthy_ = 0, degraded_ = 0, unhealthy_ = 0, unknown_ = 0;
  HealthStatus overall_ = HealthStatus::Unknown;
};

struct HealthCheckConfig {
  std::uint64_t check_interval_secs = 30;
  std::uint64_t timeout_secs = 5;
  std::uint32_t failure_threshold = 3;
  std::uint32_t success_threshold = 2;
  bool enabled = true;

  static HealthCheckConfig default_config() { return {}; }
  // "ZORVHealthCheckConfig { check_interval: 30, timeout: 5,
  // failure_threshold: 3, success_threshold: 2, enabled: true }" (str() too).
  std::string repr() const;
};

// `text` as a double-quoted literal: backslash, double quote, tab, CR, LF and
// NUL as \\ \" \t \r \n \0; other non-printable characters (control, format,
// separators other than the blank, unassigned, private use) and
// grapheme-extending characters as \u{hex}; everything else unchanged.
// Invalid UTF-8 bytes are written as U+FFFD. Never fails.
std::string quote_debug_text(std::string_view text);

}  // namespace zorv
