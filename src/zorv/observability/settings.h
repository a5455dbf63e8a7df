// Observability settings, the exported-data record and the observability module.
//
// Plain values with no background activity. `ObservabilityConfig` is made with
// its defaults (Python class, C interface), changed field by field and copied
// by the application builder; nothing takes its values into the metrics or
// the tracer. `ObservabilityModule` owns one configuration and shared handles
// to a tracer and a registry that it never reads. Not synchronised: the
// owner (the Python object) serialises access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zorv/base/error.h"

namespace zorv::observability {

class Tracer;
class MetricsRegistry;

class ObservabilityConfig {
 public:
  // Defaults: tracing and metrics enabled, rate 0.1, strategy "rate",
  // window 300 s, bucket 10 s.
  ObservabilityConfig() = default;

  bool tracing_enabled() const noexcept { return tracing_enabled_; }
  void set_tracing_enabled(bool v) noexcept { tracing_enabled_ = v; }
  bool metrics_enabled() const noexcept { return metrics_enabled_; }
  void set_metrics_enabled(bool v) noexcept { metrics_enabled_ = v; }

  double tracing_sampling_rate() const noexcept { return tracing_sampling_rate_; }
  // Accepts 0.0 to 1.0 inclusive. Anything else, NaN included, fails with
  // InvalidInput whose text is "Tracing sampling rate must be between 0.0 and
  // 1.0" and leaves the rate unchanged (the Python layer raises ValueError
  // with the error's text).
  Status set_tracing_sampling_rate(double v);

  const std::string& tracing_sampling_strategy() const noexcept { return tracing_sampling_strategy_; }
  void set_tracing_sampling_strategy(std::string v) { tracing_sampling_strategy_ = std::move(v); }

  std::uint64_t metrics_window_size_secs() const noexcept { return metrics_window_size_secs_; }
  void set_metrics_window_size_secs(std::uint64_t v) noexcept { metrics_window_size_secs_ = v; }
  std::uint64_t metrics_bucket_size_secs() const noexcept { return metrics_bucket_size_secs_; }
  void set_metrics_bucket_size_secs(std::uint64_t v) noexcept { metrics_bucket_size_secs_ = v; }

  // `ZORVObservabilityConfig { tracing_enabled: true, …, metrics_bucket_size_secs: 10 }`
  std::string debug() const;

  friend bool operator==(const ObservabilityConfig&, const ObservabilityConfig&) = default;

 private:
  bool tracing_enabled_ = true;
  bool metrics_enabled_ = true;
  double tracing_sampling_rate_ = 0.1;
  std::string tracing_sampling_strategy_ = "rate";
  std::uint64_t metrics_window_size_secs_ = 300;
  std::uint64_t metrics_bucket_size_secs_ = 10;
};

// Exported observability data, stored exactly as given; computes nothing.
class ObservabilityData {
 public:
  ObservabilityData(std::string metrics, std::uint64_t active_traces, std::uint64_t active_spans)
      : metrics_(std::move(metrics)), active_traces_(active_traces), active_spans_(active_spans) {}

  const std::string& get_metrics() const noexcept { return metrics_; }
  std::uint64_t get_active_traces() const noexcept { return active_traces_; }
  std::uint64_t get_active_spans() const noexcept { return active_spans_; }

 private:
  std::string metrics_;
  std::uint64_t active_traces_;
  std::uint64_t active_spans_;
};

class ObservabilityModule {
 public:
  // Holds a copy of `config`; the handles may be null. Never fails.
  ObservabilityModule(ObservabilityConfig config, std::shared_ptr<Tracer> tracer,
                      std::shared_ptr<MetricsRegistry> registry);

  const ObservabilityConfig& config() const noexcept { return config_; }

  // "ObservabilityModule with config: " followed by the configuration's debug form.
  std::string get_metrics() const;

 private:
  ObservabilityConfig config_;
  std::shared_ptr<Tracer> tracer_;
  std::shared_ptr<MetricsRegistry> registry_;
};

}  // namespace zorv::observability
