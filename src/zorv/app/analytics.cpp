/*
 * Tallies hook events and, near the end of a run, writes the tallies out as a JSON summary. init
 * reads the on/off switch and registers handlers that share the state object; each event then
 * reaches log_analytics_hook_handler, which counts it. after_shutdown copies the counts, then
 * renders and writes them with the lock released, so emitting threads do not wait for the disk.
 */
#include "zorv/app/analytics.h"

#include <nlohmann/json.hpp>

#include "zorv/config/config.h"
#include "zorv/config/manager.h"
#include "zorv/app/service_context.h"
#include "zorv/fs/file_system.h"
#include "zorv/log/logger.h"
#include "zorv/util/json.h"
#include "zorv/util/saturating.h"

namespace zorv {
namespace {

constexpr std::string_view kPoisoned = "analytics state poisoned";
constexpr std::string_view kTarget = "ZORV.LogAnalytics";

// A new key is inserted with 0 and then raised, so its first event gives 1; an existing count is
// left as it is by try_emplace.
void bump(std::unordered_map<std::string, std::uint64_t>& map, std::string_view key) {
  auto& n = map.try_emplace(std::string(key), 0).first->second;
  n = util::saturating_add<std::uint64_t>(n, 1);
}

nlohmann::json object_of(const std::unordered_map<std::string, std::uint64_t>& map) {
  // Starting from object() makes an empty map come out as {} and not as null.
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : map) obj[k] = v;
  return obj;
}

}  // namespace

Status log_analytics_hook_handler(LogAnalyticsState& state, const HookEvent& event) {
  auto guard = write_with_context(state.lock, "analytics state");
  if (!guard) return fail(Error::other(std::string(kPoisoned)));
  auto& c = state.counts;
  // An event without phase or module, such as Startup, adds to the total and per_kind alone, so
  // the other maps can sum to less than total_events.
  c.total_events = util::saturating_add<std::uint64_t>(c.total_events, 1);
  bump(c.per_kind, hook_kind_name(event.kind));
  if (event.phase) bump(c.per_phase, module_phase_text(*event.phase));
  if (event.module) bump(c.per_module, *event.module);
  return {};
}

std::string render_lifecycle_analytics(const LogAnalyticsCounts& counts, std::uint64_t unix_seconds) {
  nlohmann::json doc = nlohmann::json::object();
  doc["timestamp"] = unix_seconds;
  doc["total_events"] = counts.total_events;
  doc["per_kind"] = object_of(counts.per_kind);
  doc["per_phase"] = object_of(counts.per_phase);
  doc["per_module"] = object_of(counts.per_module);
  return util::json_pretty(doc);
}

LogAnalyticsModule::LogAnalyticsModule(std::shared_ptr<const util::Clock> clock)
    : state_(std::make_shared<LogAnalyticsState>()), clock_(std::move(clock)) {}

Status LogAnalyticsModule::init(ServiceContext& ctx) {
  const Config config = ctx.config()->config();
  enabled_ = config.get_bool("analytics.enabled").value_or(true);
  if (!enabled_) return {};
  // The bus takes registrations while the run shares it.
  for (HookKind kind : kAllHookKinds) {
    // The lambda holds its own shared_ptr, so the counters outlive the module if the bus still has
    // the handler.
    ctx.hooks().register_handler(kind, "zor.analytics." + std::string(hook_kind_name(kind)),
                                 [state = state_](const ServiceContext&, const HookEvent& event) {
                                   return log_analytics_hook_handler(*state, event);
                                 });
  }
  return {};
}

Status LogAnalyticsModule::after_shutdown(ServiceContext& ctx) {
  if (!enabled_) return {};
  LogAnalyticsCounts counts;
  {
    // Events emitted after this copy are still counted but are not in the file written here.
    auto guard = write_with_context(state_->lock, "analytics state");
    if (!guard) return fail(Error::other(std::string(kPoisoned)));
    counts = state_->counts;
  }
  const auto now = clock_ ? clock_->wall() : util::system_clock_source().wall();
  const std::int64_t secs = util::unix_seconds(now);
  std::string text;
  try {
    // A clock set before 1970 gives negative seconds; they become 0 because the cast would turn -1
    // into 18446744073709551615.
    text = render_lifecycle_analytics(counts, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
  } catch (const std::exception& e) {
    return fail(Error::other("json serialize failed: " + std::string(e.what())));
  }
  const auto path = ctx.fs().category_dir("observability") / std::string(kFileName);
  if (auto st = ctx.fs().atomic_write_text(path, text); !st) return st;
  ctx.logger()->info(kTarget, "summary_path=" + path.string());
  return {};
}

}  // namespace zorv
