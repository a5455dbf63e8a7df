// observability/ — metrics, tracing, system figures and their settings
// (metrics/ and tracing/ hold the first two). Uses: base, util. Start reading
// at this header's list below.
//
// Observability: metrics, tracing, system figures and their settings.
//
// - metrics/metric.h: `Metric`, observations in a 300 s sliding window of
//   10 s buckets plus all-time count and sum; shared by `std::shared_ptr`.
// - metrics/registry.h: `MetricsRegistry`, a shared handle to metrics by name
//   and their text export. One per application (service context) and one per
//   Python registry object.
// - tracing/tracer.h: `Tracer`, sampled traces, spans, the per-thread current
//   span context and the copy used by the trace export.
// - system_metrics.h / system_info.h: snapshots of processor, memory, disk and
//   network figures read through a replaceable `SystemInfoSource`.
// - settings.h: `ObservabilityConfig`, `ObservabilityData`, `ObservabilityModule`.
//
// Nothing here starts a thread or records anything by itself; every operation
// runs on the caller's thread. Shared state (windows, registries, tracer maps)
// sits behind poisonable read-write locks taken with a context phrase; a
// registry lock is always taken before a metric's lock, never while one is held.
#pragma once

#include "zorv/observability/metrics/metric.h"
#include "zorv/observability/metrics/registry.h"
#include "zorv/observability/settings.h"
#include "zorv/observability/system_metrics.h"
#include "zorv/observability/tracing/tracer.h"
