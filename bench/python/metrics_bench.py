"""Histogram observations and a 100-metric text export, through the Python
classes, against prometheus_client's Histogram.observe and generate_latest.
Conventions: see import_bench.py."""
import os
import time

import prometheus_client
import zorv

N = int(os.environ.get("ZORV_BENCH_N", "200000"))
METRICS = 100
SAMPLES = 1000  # per metric for the export comparison


def per_op(fn, n):
    start = time.perf_counter()
    fn(n)
    return (time.perf_counter() - start) / n


def zorv_histogram(name):
    return zorv.ZORVMetric(zorv.ZORVMetricConfig(name, zorv.ZORVMetricType.Histogram, "latency"))


def main():
    ours_metric = zorv_histogram("bench_latency")
    theirs_metric = prometheus_client.Histogram("bench_latency", "latency",
                                                registry=prometheus_client.CollectorRegistry())

    def ours_record(n):
        record = ours_metric.record
        for i in range(n):
            record(0.001 * (i & 1023))

    def theirs_record(n):
        observe = theirs_metric.observe
        for i in range(n):
            observe(0.001 * (i & 1023))

    print(f"RESULT histogram_record {per_op(ours_record, N):.3e} {per_op(theirs_record, N):.3e}")

    ours_registry = zorv.ZORVMetricsRegistry()
    theirs_registry = prometheus_client.CollectorRegistry()
    for m in range(METRICS):
        ours = zorv_histogram(f"bench_m{m}")
        theirs = prometheus_client.Histogram(f"bench_m{m}", "latency", registry=theirs_registry)
        for i in range(SAMPLES):
            ours.record(0.001 * i)
            theirs.observe(0.001 * i)
        ours_registry.register(ours)

    exports = 20
    ours_export = per_op(lambda n: [ours_registry.export_prometheus() for _ in range(n)], exports)
    theirs_export = per_op(lambda n: [prometheus_client.generate_latest(theirs_registry) for _ in range(n)], exports)
    print(f"RESULT export_100_metrics {ours_export:.3e} {theirs_export:.3e}")


if __name__ == "__main__":
    main()
