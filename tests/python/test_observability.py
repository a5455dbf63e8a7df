"""Metrics, tracer, system metrics and observability settings from Python."""
import time

import pytest

import zorv

M = zorv.ZORVMetricType


def test_metric_type():
    assert repr(M.Counter) == "ZORVMetricType.Counter" and int(M.Counter) == 0 and int(M.Summary) == 3


@pytest.mark.parametrize("name", ["", "up\n# TYPE injected counter\ninjected 1", "http.requests", "9lives"])
def test_registry_refuses_names_the_export_cannot_carry(name):
    r = zorv.ZORVMetricsRegistry()
    with pytest.raises(RuntimeError, match="^Invalid input: Invalid metric name: "):
        r.register(zorv.ZORVMetric(zorv.ZORVMetricConfig(name, M.Counter)))
    assert r.get_metric_count() == 0 and r.export_prometheus() == ""


def test_metric_and_registry():
    cfg = zorv.ZORVMetricConfig("requests", M.Counter, help="Requests served")
    m1, m2 = zorv.ZORVMetric(cfg), zorv.ZORVMetric(cfg)
    r = zorv.ZORVMetricsRegistry()
    assert r.get_all_metric_names() == [] and r.export_prometheus() == ""
    r.register(m1)
    m1.record(1.5)
    m1.record(2)
    assert (m1.get_total_count(), m1.get_value(), m2.get_total_count()) == (2, 2.0, 0)
    assert r.get_metric_value("requests") == 2.0 and r.get_metric_value("other") is None
    assert r.get_all_metric_names() == ["requests"] and r.get_metric_count() == 1
    text = r.export_prometheus()
    assert text.startswith("# HELP requests Requests served\n")
    with pytest.raises(TypeError):
        zorv.ZORVMetricConfig("x", M.Gauge, None)
    with pytest.raises(TypeError):
        zorv.ZORVMetricConfig("x", 1)
    with pytest.raises(TypeError) as info:
        m1.record("1")
    assert str(info.value) == "argument 'value': must be real number, not str"
    zorv.ZORVMetricConfig("h", M.Histogram, buckets=[], quantiles=(0.5,))


def test_tracer_spans_and_export():
    t = zorv.ZORVTracer(sampling_rate=1)
    assert t.active_span_count() == 0 and t.export_traces() == {}
    trace = t.start_trace("root")
    assert t.export_traces() == {trace: []}
    child = t.start_span_from_context("child", "Client")
    t.span_set_attribute(child, "k", "v")
    for i in range(3):
        t.span_add_event(child, "e%d" % i, {"a": "b"})
    t.end_span(child, "Ok")
    spans = t.export_traces()[trace]
    assert list(spans[0]) == ["trace_id", "span_id", "parent_span_id", "name", "kind", "start_time", "end_time",
                              "attributes", "events", "status"]
    assert (spans[0]["kind"], spans[0]["events"], spans[0]["status"], spans[0]["attributes"]) == (
        "Client", 3, "Ok", {"k": "v"})
    with pytest.raises(RuntimeError) as info:
        t.span_add_event(child, "late", {})
    assert str(info.value).startswith("Failed to add event: ")
    with pytest.raises(RuntimeError) as info:
        t.span_set_attribute("nope", "k", "v")
    assert str(info.value) == "Failed to set attribute: Span not found"
    assert t.end_span("nope", "Ok") is None
    assert zorv.ZORVTracer(0).start_trace("x") is None
    with pytest.raises(TypeError) as info:
        zorv.ZORVTracer("1")
    assert str(info.value) == "argument 'sampling_rate': must be real number, not str"


def test_system_metrics_records():
    snap = zorv.ZORVSystemMetricsCollector().collect()
    now_ms = int(time.time() * 1000)
    assert len(str(snap.timestamp())) == 13 and abs(snap.timestamp() - now_ms) < 60000
    a, b = snap.cpu(), snap.cpu()
    assert a is not b and a.per_core_usage == b.per_core_usage
    cores = a.per_core_usage
    cores.append(1.0)
    assert a.per_core_usage != cores
    mem = snap.memory()
    assert mem.total_bytes >= mem.used_bytes and isinstance(mem.usage_percent, float)
    assert isinstance(snap.disk().total_bytes, int) and isinstance(snap.network().total_received_bytes, int)
    with pytest.raises(AttributeError):
        snap.disk().total_bytes = 1
    assert zorv.ZORVCPUMetrics.total_usage_percent.__doc__ == "Total CPU usage percentage"


def test_observability_config_and_data():
    c = zorv.ZORVObservabilityConfig()
    assert (c.get_tracing_sampling_strategy(), c.get_tracing_sampling_rate(), c.get_metrics_window_size_secs(),
            c.get_metrics_bucket_size_secs(), c.get_tracing_enabled(), c.get_metrics_enabled()) == (
        "rate", 0.1, 300, 10, True, True)
    c.set_tracing_sampling_rate(1)
    assert c.get_tracing_sampling_rate() == 1.0
    with pytest.raises(ValueError) as info:
        c.set_tracing_sampling_rate(2.0)
    assert str(info.value) == "Tracing sampling rate must be between 0.0 and 1.0"
    assert c.get_tracing_sampling_rate() == 1.0
    with pytest.raises(OverflowError):
        c.set_metrics_window_size_secs(-1)
    assert c.get_metrics_window_size_secs() == 300
    with pytest.raises(TypeError):
        c.set_tracing_enabled(1)
    d = zorv.ZORVObservabilityData("", 0, 0)
    assert (d.get_metrics(), d.get_active_traces(), d.get_active_spans()) == ("", 0, 0)
