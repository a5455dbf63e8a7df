// The log analytics module ("ZORV.LogAnalytics"): counts hook events and
// writes their summary to observability/lifecycle_analytics.json at
// after_shutdown.
//
// `init` reads `analytics.enabled` (the configuration's boolean read; absent
// or unrecognised counts as true) and, when enabled, registers one handler per
// hook kind ("zor.analytics.{Kind}") sharing the module's counters. Handlers
// may run on any emitting thread: one poisonable lock guards the counters,
// held for one event or while after_shutdown copies them. Every count
// saturates at the largest 64-bit value. The state lives as long as the
// module or one of its handlers; further runs keep adding to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zorv/app/hook_bus.h"
#include "zorv/base/lock.h"
#include "zorv/app/module.h"
#include "zorv/util/clock.h"

namespace zorv {

struct LogAnalyticsCounts {
  std::unordered_map<std::string, std::uint64_t> per_kind;    // by hook kind name
  std::unordered_map<std::string, std::uint64_t> per_phase;   // by phase text, events with a phase
  std::unordered_map<std::string, std::uint64_t> per_module;  // by module name, events with one
  std::uint64_t total_events = 0;
};

// The counters behind their lock (poisoned when a holder ends abnormally).
struct LogAnalyticsState {
  RwLock lock;
  LogAnalyticsCounts counts;
};

// Counts one event. Fails with Other "analytics state poisoned" (nothing
// counted) when the lock is poisoned.
Status log_analytics_hook_handler(LogAnalyticsState& state, const HookEvent& event);

// The summary file's text: pretty JSON, members in ascending byte order,
// two-blank indent, no line feed after the final brace.
std::string render_lifecycle_analytics(const LogAnalyticsCounts& counts, std::uint64_t unix_seconds);

class LogAnalyticsModule final : public ServiceModule {
 public:
  static constexpr std::string_view kName = "ZORV.LogAnalytics";
  static constexpr std::string_view kFileName = "lifecycle_analytics.json";

  // Enabled, empty counters; `clock` gives the summary's timestamp (the
  // system clock when null).
  explicit LogAnalyticsModule(std::shared_ptr<const util::Clock> clock = nullptr);

  std::string_view name() const override { return kName; }
  // Reads analytics.enabled; when enabled registers the nine handlers.
  Status init(ServiceContext& ctx) override;
  // When enabled writes the summary atomically and logs "summary_path={}" on
  // "ZORV.LogAnalytics" at Info. Fails with Other "analytics state poisoned",
  // Other "json serialize failed: {}", or the file area's write error (then
  // nothing is logged).
  Status after_shutdown(ServiceContext& ctx) override;

  bool enabled() const noexcept { return enabled_; }
  const std::shared_ptr<LogAnalyticsState>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<LogAnalyticsState> state_;
  std::shared_ptr<const util::Clock> clock_;
  bool enabled_ = true;
};

}  // namespace zorv
