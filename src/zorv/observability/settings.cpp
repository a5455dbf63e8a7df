/*
 * Checks the one setting that has a permitted range and turns the settings into a single line of
 * text. The module keeps its own copy of the configuration, and its description is built from that
 * copy, so later changes to the caller's configuration do not show up in it.
 */
#include "zorv/observability/settings.h"

#include <cmath>

#include "zorv/observability/metrics/registry.h"
#include "zorv/observability/tracing/tracer.h"
#include "zorv/base/debug_text.h"
#include "zorv/util/float_text.h"

namespace zorv::observability {

Status ObservabilityConfig::set_tracing_sampling_rate(double v) {
  // Written so that NaN, which fails every comparison, is refused too.
  if (!(v >= 0.0 && v <= 1.0))
    return fail(Error::invalid_input("Tracing sampling rate must be between 0.0 and 1.0"));
  tracing_sampling_rate_ = v;
  return {};
}

std::string ObservabilityConfig::debug() const {
  std::string out = "ZORVObservabilityConfig { tracing_enabled: ";
  out += tracing_enabled_ ? "true" : "false";
  out += ", metrics_enabled: ";
  out += metrics_enabled_ ? "true" : "false";
  out += ", tracing_sampling_rate: ";
  out += util::float_text_json(tracing_sampling_rate_);
  out += ", tracing_sampling_strategy: ";
  // The strategy is free text, so it goes through the quoting helper instead of being appended raw
  // like the numbers.
  append_debug_quote(out, tracing_sampling_strategy_);
  out += ", metrics_window_size_secs: ";
  out += std::to_string(metrics_window_size_secs_);
  out += ", metrics_bucket_size_secs: ";
  out += std::to_string(metrics_bucket_size_secs_);
  out += " }";
  return out;
}

// The arguments arrive by value and are moved into place, so the handles are stored without being
// dereferenced.
ObservabilityModule::ObservabilityModule(ObservabilityConfig config, std::shared_ptr<Tracer> tracer,
                                         std::shared_ptr<MetricsRegistry> registry)
    : config_(std::move(config)), tracer_(std::move(tracer)), registry_(std::move(registry)) {}

std::string ObservabilityModule::get_metrics() const {
  return "ObservabilityModule with config: " + config_.debug();
}

}  // namespace zorv::observability
