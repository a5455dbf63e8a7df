/*
 * Validates metric names, keeps metrics in a map shared by all copies of a registry handle, and
 * renders that map as text. Registration takes the map's lock for writing, lookups and the export
 * take it for reading, and a poisoned lock becomes an error or a fallback result. The export walks
 * the map under that lock and lets the helpers append each metric to one string. Names go into the
 * text unescaped, so the check at registration is what keeps the lines well formed.
 */
#include "zorv/observability/metrics/registry.h"

#include <charconv>

#include "zorv/base/debug_text.h"
#include "zorv/util/float_text.h"

namespace zorv::observability {

namespace {

// Letters are compared as ASCII ranges, so the result does not depend on the locale. A digit is
// accepted only after the first character: "a9" passes, "9a" fails.
bool is_exportable_name(std::string_view name) {
  auto first = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; };
  if (name.empty() || !first(name[0])) return false;
  for (char c : name)
    if (!first(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

void append_u64(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion always fits. to_chars writes no
  // terminator, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_float(std::string& out, double v) { out += util::float_text_positional(v); }

// A line break or backslash in a help text would end the line early or read
// as an escape, so they are written as the text format's escapes.
void append_help(std::string& out, const std::string& help) {
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void append_value_line(std::string& out, const std::string& name, const char* suffix, double v) {
  out += name;
  out += suffix;
  out += ' ';
  append_float(out, v);
  out += '\n';
}

void append_metric(std::string& out, const std::string& name, const Metric& metric) {
  const MetricConfig& cfg = metric.config();
  out += "# HELP ";
  out += name;
  out += ' ';
  append_help(out, cfg.help);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += metric_type_name(cfg.metric_type);
  out += '\n';
  // A counter prints only its all-time count: its window is not looked at.
  const WindowStatistics s = cfg.metric_type == MetricType::Counter ? WindowStatistics{} : metric.window_statistics();
  switch (cfg.metric_type) {
    case MetricType::Counter:
      out += name;
      out += ' ';
      append_u64(out, metric.get_total_count());
      out += '\n';
      break;
    case MetricType::Gauge:
    case MetricType::Summary:
      // Prints the mean of the window, not the latest observation: samples 2 and 4 give 3, and an
      // empty window gives 0.
      append_value_line(out, name, "", s.avg);
      break;
    // Every line comes from the one statistics value taken above, so count, sum and percentiles
    // agree even while other threads record. The count here covers the window, unlike a counter's
    // all-time count.
    case MetricType::Histogram:
      out += name;
      out += "_count ";
      append_u64(out, s.count);
      out += '\n';
      append_value_line(out, name, "_sum", s.sum);
      append_value_line(out, name, "_min", s.min);
      append_value_line(out, name, "_max", s.max);
      append_value_line(out, name, "_avg", s.avg);
      append_value_line(out, name, "_p50", s.p50);
      append_value_line(out, name, "_p90", s.p90);
      append_value_line(out, name, "_p95", s.p95);
      append_value_line(out, name, "_p99", s.p99);
      break;
  }
  out += '\n';
}

}  // namespace

MetricsRegistry::MetricsRegistry() : state_(std::make_shared<State>()) {}

Status MetricsRegistry::register_metric(std::shared_ptr<Metric> metric) const {
  std::string name = metric->config().name;
  if (!is_exportable_name(name))
    return fail(Error::invalid_input("Invalid metric name: " + debug_quote(name) +
                                     " (names match [a-zA-Z_:][a-zA-Z0-9_:]*)"));
  auto guard = write_with_context(state_->lock, "metrics registry");
  if (!guard) return fail(guard.error().to_error());
  state_->metrics.insert_or_assign(std::move(name), std::move(metric));
  return {};
}

std::optional<double> MetricsRegistry::get_metric_value(const std::string& name) const {
  std::shared_ptr<Metric> metric;
  {
    auto guard = read_with_context(state_->lock, "metrics registry");
    if (!guard) return std::nullopt;
    auto it = state_->metrics.find(name);
    if (it == state_->metrics.end()) return std::nullopt;
    // Copying the pointer keeps the metric alive if another thread replaces the entry once the
    // guard is gone, so the value can be read without holding the registry lock.
    metric = it->second;
  }
  return metric->get_value();
}

std::vector<std::string> MetricsRegistry::get_all_metric_names() const {
  std::vector<std::string> names;
  auto guard = read_with_context(state_->lock, "metrics registry for names");
  if (!guard) return names;
  names.reserve(state_->metrics.size());
  for (const auto& [name, metric] : state_->metrics) names.push_back(name);
  return names;
}

std::uint64_t MetricsRegistry::get_metric_count() const {
  auto guard = read_with_context(state_->lock, "metrics registry for count");
  if (!guard) return 0;
  return state_->metrics.size();
}

std::string MetricsRegistry::export_prometheus() const {
  auto guard = read_with_context(state_->lock, "metrics registry for export");
  if (!guard) return "# Error: Failed to acquire metrics registry lock";
  std::string out;
  // The read lock is held until the last metric is rendered, so a registration waits for the whole
  // export.
  for (const auto& [name, metric] : state_->metrics) append_metric(out, name, *metric);
  return out;
}

}  // namespace zorv::observability
