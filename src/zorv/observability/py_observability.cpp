// Python classes ZORVObservabilityConfig, ZORVObservabilityData and
// ZORVObservabilityModule.
#include "zorv/observability/settings.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using observability::ObservabilityConfig;
using observability::ObservabilityData;
using observability::ObservabilityModule;

// The one setter here that can refuse its input, so it is the one that needs a wrapper. With the
// rate at 0.1, a call with 1.5 raises ValueError and a later read still gives 0.1, because the
// check comes before the assignment.
void set_rate(ObservabilityConfig& c, double rate) {
  auto done = c.set_tracing_sampling_rate(rate);
  // The exception type is chosen here explicitly, so Python callers can rely on ValueError for a
  // rate out of range.
  if (!done) raise(PyExc_ValueError, done.error().text());
}

// Apart from the sampling rate, getters and setters are bound straight to the members and store
// what they are given. The window and bucket sizes are not compared with each other: a bucket of
// 600 s beside a window of 300 s is accepted. Python getters carry a "get_" prefix that the C++
// accessors lack, so the two names must be matched by hand when a setting is added.
ClassSpec build_config() {
  return ClassBuilder<ObservabilityConfig>(
             "ZORVObservabilityConfig",
             "ZORVObservabilityConfig()\n--\n\nConfiguration for the observability module.")
      .constructor<[] { return ObservabilityConfig(); }>()
      .method<&ObservabilityConfig::set_tracing_enabled>(
          "set_tracing_enabled($self, tracing_enabled)\n--\n\nSet tracing enabled flag from Python")
      .method<&ObservabilityConfig::tracing_enabled>(
          "get_tracing_enabled($self)\n--\n\nGet tracing enabled flag from Python")
      .method<&ObservabilityConfig::set_metrics_enabled>(
          "set_metrics_enabled($self, metrics_enabled)\n--\n\nSet metrics enabled flag from Python")
      .method<&ObservabilityConfig::metrics_enabled>(
          "get_metrics_enabled($self)\n--\n\nGet metrics enabled flag from Python")
      .method<&set_rate>(
          "set_tracing_sampling_rate($self, tracing_sampling_rate)\n--\n\nSet tracing sampling rate from Python")
      .method<&ObservabilityConfig::tracing_sampling_rate>(
          "get_tracing_sampling_rate($self)\n--\n\nGet tracing sampling rate from Python")
      .method<&ObservabilityConfig::set_tracing_sampling_strategy>(
          "set_tracing_sampling_strategy($self, tracing_sampling_strategy)\n--\n\n"
          "Set tracing sampling strategy from Python")
      .method<&ObservabilityConfig::tracing_sampling_strategy>(
          "get_tracing_sampling_strategy($self)\n--\n\nGet tracing sampling strategy from Python")
      .method<&ObservabilityConfig::set_metrics_window_size_secs>(
          "set_metrics_window_size_secs($self, metrics_window_size_secs)\n--\n\n"
          "Set metrics window size in seconds from Python")
      .method<&ObservabilityConfig::metrics_window_size_secs>(
          "get_metrics_window_size_secs($self)\n--\n\nGet metrics window size in seconds from Python")
      .method<&ObservabilityConfig::set_metrics_bucket_size_secs>(
          "set_metrics_bucket_size_secs($self, metrics_bucket_size_secs)\n--\n\n"
          "Set metrics bucket size in seconds from Python")
      .method<&ObservabilityConfig::metrics_bucket_size_secs>(
          "get_metrics_bucket_size_secs($self)\n--\n\nGet metrics bucket size in seconds from Python")
      .build();
}

// A C++ constructor has no address to give as a template argument, so this function stands in for
// it. The two counts have the same type, and swapping them would compile without complaint; keep
// traces before spans, as in the Python signature.
ObservabilityData make_data(std::string metrics, std::uint64_t active_traces, std::uint64_t active_spans) {
  return ObservabilityData(std::move(metrics), active_traces, active_spans);
}

// The record has getters and no setters, so through this class its contents are fixed at
// construction.
ClassSpec build_data() {
  return ClassBuilder<ObservabilityData>(
             "ZORVObservabilityData",
             "ZORVObservabilityData(metrics, active_traces, active_spans)\n--\n\nExported observability data structure.")
      .constructor<&make_data>()
      .method<&ObservabilityData::get_metrics>("get_metrics($self)\n--\n\nGet metrics data from Python")
      .method<&ObservabilityData::get_active_traces>(
          "get_active_traces($self)\n--\n\nGet active traces count from Python")
      .method<&ObservabilityData::get_active_spans>("get_active_spans($self)\n--\n\nGet active spans count from Python")
      .build();
}

// No constructor is listed, so this spec gives Python no way of its own to make a module. Its
// get_metrics returns a sentence describing the settings, not measurements; the measured values
// are exported through ZORVMetricsRegistry.
ClassSpec build_module() {
  return ClassBuilder<ObservabilityModule>("ZORVObservabilityModule", "Main observability module for ZORV.")
      .method<&ObservabilityModule::get_metrics>("get_metrics($self)\n--\n\nDescribes the module and its settings.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The configuration and module types registered here are also declared as class cells in
// py_observability.h for other subsystems, so changing either type here means changing it there
// too.
ZORV_PY_CLASS(zorv::observability::ObservabilityConfig, "ZORVObservabilityConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::observability::ObservabilityData, "ZORVObservabilityData", zorv::py::build_data)
ZORV_PY_CLASS(zorv::observability::ObservabilityModule, "ZORVObservabilityModule", zorv::py::build_module)
