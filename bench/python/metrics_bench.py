"""Histogram observations and text exports through the Python classes, against
prometheus_client's Histogram.observe and generate_latest on the same
observations. Conventions: pairs.py.

The export rows that count are those after new samples, as a scrape follows
new observations: every window has changed, so ours computes its statistics
again. Ours keeps the statistics of a window that has not changed since the
last export, so the `_unchanged_window_kept_statistics` row measures reading
those kept figures, not computing them; it is shown for what it is."""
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
    print(pair("export_unchanged_window_kept_statistics_100x10k_vs_generate_latest",
               lambda n: [ours_registry.export_prometheus() for _ in range(n)],
               lambda n: [prometheus_client.generate_latest(theirs_registry) for _ in range(n)], 10))

    # One histogram holding many samples, one new sample before each export:
    # how the cost of an export grows with the samples a window keeps.
    for kept in (1_000, 100_000):
        ours_one = zorv_histogram("bench_one")
        one_registry = zorv.ZORVMetricsRegistry()
        one_registry.register(ours_one)
        theirs_registry_one = prometheus_client.CollectorRegistry()
        theirs_one = prometheus_client.Histogram("bench_one", "latency", registry=theirs_registry_one)
        for i in range(kept):
            v = 0.001 * ((i * 7919) % kept)
            ours_one.record(v)
            theirs_one.observe(v)

        def ours_single(n, m=ours_one, r=one_registry, kept=kept):
            for k in range(n):
                m.record(0.001 * ((k * 104729) % kept))
                r.export_prometheus()

        def theirs_single(n, m=theirs_one, r=theirs_registry_one, kept=kept):
            for k in range(n):
                m.observe(0.001 * ((k * 104729) % kept))
                prometheus_client.generate_latest(r)

        label = f"{kept // 1000}k"
        print(pair(f"export_after_one_new_sample_1x{label}_vs_generate_latest", ours_single, theirs_single, 200))


if __name__ == "__main__":
    main()
