// The metrics registry: metrics by name, exported as one text.
//
// A `MetricsRegistry` is a handle: copies share one map from name to
// `std::shared_ptr<Metric>` behind one poisonable `RwLock`. The application
// keeps one per application in its service context; the Python class makes
// independent ones. Entries are only added or replaced. Safe from any thread;
// the registry lock is always taken before a metric's lock, never while one is
// held.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/base/lock.h"
#include "zorv/observability/metrics/metric.h"

namespace zorv::observability {

class MetricsRegistry {
 public:
  // An empty registry with a fresh map and lock. Never fails.
  MetricsRegistry();

  // Stores `metric` (shared, not copied) under its configured name, replacing
  // any metric of that name. The name must be one the text export can carry,
  // [a-zA-Z_:][a-zA-Z0-9_:]* (a newline would inject lines, an empty name
  // breaks parsing): others fail with InvalidInput "Invalid metric name: …".
  // Fails with InvalidState "Lock error: Lock poisoned during acquisition:
  // metrics registry" when the registry lock is poisoned. Requires a metric.
  // Const like every operation of a handle: the map is shared, not owned.
  Status register_metric(std::shared_ptr<Metric> metric) const;

  // The stored metric's total count as a float; nothing for an unknown name or
  // a poisoned lock.
  std::optional<double> get_metric_value(const std::string& name) const;
  // Every name, in map order (the export's order); empty when poisoned.
  std::vector<std::string> get_all_metric_names() const;
  // Number of entries; 0 when poisoned.
  std::uint64_t get_metric_count() const;

  // The text export: per metric a HELP line, a TYPE line, its value lines and
  // an empty line. A poisoned registry lock gives the fixed text
  // "# Error: Failed to acquire metrics registry lock". Never fails.
  std::string export_prometheus() const;

  // The registry lock, so tests can poison it.
  RwLock& lock() noexcept { return state_->lock; }

  // True when both handles share one map.
  bool same_registry(const MetricsRegistry& other) const noexcept { return state_ == other.state_; }

 private:
  struct State {
    RwLock lock;
    std::unordered_map<std::string, std::shared_ptr<Metric>> metrics;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zorv::observability
