// Python classes of the metrics: ZORVMetricType, ZORVMetricConfig, ZORVMetric,
// ZORVMetricSample and ZORVMetricsRegistry.
#include <memory>

#include "zorv/observability/metrics/metric.h"
#include "zorv/observability/metrics/registry.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using observability::Metric;
using observability::MetricConfig;
using observability::MetricSample;
using observability::MetricsRegistry;
using observability::MetricType;
using MetricHandle = std::shared_ptr<Metric>;

// The strings are the names Python code uses, so changing one breaks callers even though the C++
// enumerator stays the same.
ClassSpec build_metric_type() {
  return ClassBuilder<MetricType>("ZORVMetricType", "Metric types supported")
      .enumeration({{"Counter", MetricType::Counter},
                    {"Gauge", MetricType::Gauge},
                    {"Histogram", MetricType::Histogram},
                    {"Summary", MetricType::Summary}})
      .build();
}

// The two list arguments can be missing in two ways: left out (the outer Maybe) or passed as None
// (the inner optional). Both lead to the defaults. An explicit empty list is a present value, so
// buckets=[] reaches MetricConfig as an empty vector and is not replaced by default_buckets().
MetricConfig make_config(std::string name, MetricType metric_type, Maybe<std::string> help,
                         Maybe<std::optional<std::vector<double>>> buckets,
                         Maybe<std::optional<std::vector<double>>> quantiles) {
  // Flattens both kinds of absence into one empty optional, so the constructor call below needs a
  // single test per list.
  auto b = std::move(buckets).value_or(std::nullopt);
  auto q = std::move(quantiles).value_or(std::nullopt);
  return MetricConfig(std::move(name), metric_type, std::move(help).value_or(""),
                      b ? std::move(*b) : observability::default_buckets(),
                      q ? std::move(*q) : observability::default_quantiles());
}

ClassSpec build_metric_config() {
  return ClassBuilder<MetricConfig>(
             "ZORVMetricConfig",
             "ZORVMetricConfig(name, metric_type, help=\"\", buckets=None, quantiles=None)\n--\n\nMetric configuration")
      .constructor<&make_config>()
      .build();
}

// Python holds a shared handle instead of the metric itself, so a metric that is registered and
// then recorded to from Python is one and the same object.
MetricHandle make_metric(MetricConfig config) { return std::make_shared<Metric>(std::move(config)); }
// The Status goes back to the binding layer unexamined; register_metric below handles its own
// failure instead.
Status record(const MetricHandle& m, double value) { return m->record(value); }
double get_value(const MetricHandle& m) { return m->get_value(); }
std::uint64_t get_total_count(const MetricHandle& m) { return m->get_total_count(); }

// The class is keyed on the shared pointer, which is why its methods are free functions that go
// through the handle and not member pointers of Metric.
ClassSpec build_metric() {
  return ClassBuilder<MetricHandle>("ZORVMetric",
                                    "ZORVMetric(config)\n--\n\nA single metric with sliding window aggregation")
      .constructor<&make_metric>()
      .method<&record>("record($self, value)\n--\n\n")
      .method<&get_value>("get_value($self)\n--\n\n")
      .method<&get_total_count>("get_total_count($self)\n--\n\n")
      .build();
}

// Just a name and a description: this spec gives Python no constructor, fields or methods for a
// sample.
ClassSpec build_metric_sample() { return ClassBuilder<MetricSample>("ZORVMetricSample", "A single metric sample").build(); }

// The wrapper receives the registry as const while register_metric is a non-const member, hence
// the cast. It is defined behaviour only while the registry object itself was not created const.
void register_metric(const MetricsRegistry& r, MetricHandle metric) {
  auto done = const_cast<MetricsRegistry&>(r).register_metric(std::move(metric));
  if (!done) raise_error(done.error(), "");
}
// The optional is passed through, so "no value" stays distinct from a metric whose value is 0.0.
std::optional<double> metric_value(const MetricsRegistry& r, std::string name) { return r.get_metric_value(name); }

// The Python method is called "register", a reserved word in C++, so the C++ side needs the longer
// name.
ClassSpec build_registry() {
  return ClassBuilder<MetricsRegistry>("ZORVMetricsRegistry",
                                       "ZORVMetricsRegistry()\n--\n\nMetrics registry to manage multiple metrics")
      .constructor<[] { return MetricsRegistry(); }>()
      .method<&register_metric>("register($self, metric)\n--\n\nRegister a metric from Python")
      .method<&metric_value>("get_metric_value($self, name)\n--\n\nGet a metric's current value by name from Python")
      .method<&MetricsRegistry::get_all_metric_names>(
          "get_all_metric_names($self)\n--\n\nGet all metric names from Python")
      .method<&MetricsRegistry::get_metric_count>("get_metric_count($self)\n--\n\nGet metric count from Python")
      .method<&MetricsRegistry::export_prometheus>(
          "export_prometheus($self)\n--\n\nExport metrics in Prometheus format from Python")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The registrations stand outside the namespaces and so spell every name in full. Each first
// argument must be the same type its builder hands to ClassBuilder, including the shared_ptr
// around Metric.
ZORV_PY_CLASS(zorv::observability::MetricType, "ZORVMetricType", zorv::py::build_metric_type)
ZORV_PY_CLASS(zorv::observability::MetricConfig, "ZORVMetricConfig", zorv::py::build_metric_config)
ZORV_PY_CLASS(std::shared_ptr<zorv::observability::Metric>, "ZORVMetric", zorv::py::build_metric)
ZORV_PY_CLASS(zorv::observability::MetricSample, "ZORVMetricSample", zorv::py::build_metric_sample)
ZORV_PY_CLASS(zorv::observability::MetricsRegistry, "ZORVMetricsRegistry", zorv::py::build_registry)
