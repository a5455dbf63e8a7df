// Class cells of the observability classes, for files of other subsystems
// that take or return them.
#pragma once

#include <memory>

#include "zorv/observability/metrics/registry.h"
#include "zorv/observability/settings.h"
#include "zorv/observability/tracing/tracer.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <> ClassCell& class_cell<observability::MetricsRegistry>();          // ZORVMetricsRegistry (shares its map)
template <> ClassCell& class_cell<std::shared_ptr<observability::Tracer>>();  // ZORVTracer
template <> ClassCell& class_cell<observability::ObservabilityConfig>();      // ZORVObservabilityConfig
template <> ClassCell& class_cell<observability::ObservabilityModule>();      // ZORVObservabilityModule
}  // namespace zorv::py
