"""Metrics and their text: a counter, a gauge and a histogram in a registry,
exported in the Prometheus text form.

    PYTHONPATH=build/lib /usr/bin/python3 examples/metrics.py
"""
import sys

import zorv


def main() -> int:
    registry = zorv.ZORVMetricsRegistry()
    kinds = zorv.ZORVMetricType
    requests = zorv.ZORVMetric(zorv.ZORVMetricConfig("http_requests_total", kinds.Counter,
                                                     help="Requests handled"))
    in_flight = zorv.ZORVMetric(zorv.ZORVMetricConfig("http_requests_in_flight", kinds.Gauge,
                                                      help="Requests being handled"))
    latency = zorv.ZORVMetric(zorv.ZORVMetricConfig("http_request_seconds", kinds.Histogram,
                                                    help="Request latency", buckets=[0.01, 0.1, 1.0]))
    for metric in (requests, in_flight, latency):
        registry.register(metric)

    for seconds in (0.004, 0.03, 0.2):
        requests.record(1.0)
        latency.record(seconds)
    in_flight.record(2.0)

    text = registry.export_prometheus()
    print(text, end="" if text.endswith("\n") else "\n")
    print(f"metrics: {registry.get_metric_count()} metrics, "
          f"http_requests_total = {registry.get_metric_value('http_requests_total')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
