"""Histogram observations and a 100-histogram text export through the Python
classes, against prometheus_client's Histogram.observe and generate_latest on
the same observations. Conventions: pairs.py."""
import os

import prometheus_client
import zorv
from pairs import pair

N = int(os.environ.get("ZORV_BENCH_N", "200000"))
METRICS = 100
SAMPLES = 10000  # per histogram for the export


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

    print(pair("histogram_record_vs_prometheus_client", ours_record, theirs_record, N))

    ours_registry = zorv.ZORVMetricsRegistry()
    theirs_registry = prometheus_client.CollectorRegistry()
    ours_all, theirs_all = [], []
    for m in range(METRICS):
        ours = zorv_histogram(f"bench_m{m}")
        theirs = prometheus_client.Histogram(f"bench_m{m}", "latency", registry=theirs_registry)
        for i in range(SAMPLES):
            v = 0.001 * ((i * 7919) % SAMPLES)
            ours.record(v)
            theirs.observe(v)
        ours_registry.register(ours)
        ours_all.append(ours)
        theirs_all.append(theirs)

    print(pair("export_100_histograms_x_10k_vs_generate_latest",
               lambda n: [ours_registry.export_prometheus() for _ in range(n)],
               lambda n: [prometheus_client.generate_latest(theirs_registry) for _ in range(n)], 10))

    # A scrape normally follows new observations: one per histogram before each export.
    def ours_fresh(n):
        for k in range(n):
            for m in ours_all:
                m.record(0.5)
            ours_registry.export_prometheus()

    def theirs_fresh(n):
        for k in range(n):
            for m in theirs_all:
                m.observe(0.5)
            prometheus_client.generate_latest(theirs_registry)

    print(pair("export_after_new_samples_100x10k_vs_generate_latest", ours_fresh, theirs_fresh, 10))


if __name__ == "__main__":
    main()
