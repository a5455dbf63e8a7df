"""Histogram observations and text exports through the Python classes, against
prometheus_client's Histogram.observe and generate_latest on the same
observations. Conventions: pairs.py.

The export rows that count are those after a bucket closed: what a scraper
meets every 15-60 s while samples arrive. The last export saw a window, the
bucket it was filling got more samples, then closed; every window has changed,
so ours computes its statistics again. Only the export itself is timed: each
side's observations (and ours' closing of the bucket) happen between the
timed exports. The bucket length is 10 real seconds, so every repeat exports
windows of their own, built beforehand and exported once, then left until a
bucket length has passed.

The back-to-back rows export again right after one new sample, a scrape far
more often than buckets close. Ours keeps the statistics of a window that has
not changed since the last export, so the `_unchanged_window_kept_statistics`
row measures reading those kept figures, not computing them; it is shown for
what it is."""
import os
import random
import time

import prometheus_client
import zorv
from pairs import REPEATS, pair, result_line

N = int(os.environ.get("ZORV_BENCH_N", "200000"))
METRICS = 100
SAMPLES = 10000  # per histogram for the export
BUCKETS = 31  # in a full window
BUCKET_SECS = 10


def zorv_histogram(name):
    return zorv.ZORVMetric(zorv.ZORVMetricConfig(name, zorv.ZORVMetricType.Histogram, "latency"))


def latencies(n, seed=42):
    rng = random.Random(seed)
    return [rng.expovariate(50.0) for _ in range(n)]


def prepared_pair(row, ours, anchor, per_repeat, repeats=REPEATS):
    """Like `pair`, but `ours()` and `anchor()` do the untimed part of a repeat
    and return the part to time, which does `per_repeat` operations; the
    RESULT line is in seconds per operation."""
    times = {"ours": [], "anchor": []}
    sides = [("ours", ours), ("anchor", anchor)]
    ours()()  # warm both sides
    anchor()()
    for r in range(repeats):
        for name, fn in (sides if r % 2 == 0 else sides[::-1]):
            timed = fn()
            start = time.perf_counter()
            timed()
            times[name].append((time.perf_counter() - start) / per_repeat)
    return result_line(row, "s", times["ours"], times["anchor"])


class ScrapedWindows:
    """`metrics` histograms in a registry of their own, each holding `window`
    samples and exported once (the last scrape), then the samples that
    complete the bucket. After a bucket length the next sample closes it."""

    def __init__(self, metrics, window, values):
        self.created = time.time()
        self.registry = zorv.ZORVMetricsRegistry()
        self.metrics = [zorv_histogram(f"bench_m{m}") for m in range(metrics)]
        for m in self.metrics:
            self.registry.register(m)
            record = m.record
            for v in values[:window]:
                record(v)
        self.registry.export_prometheus()
        more = values[window:window + window // BUCKETS - 1]
        for m in self.metrics:
            record = m.record
            for v in more:
                record(v)

    def close_bucket(self, value):
        for m in self.metrics:
            m.record(value)


def after_bucket_closed_rows():
    """Windows for every repeat of every row, built up front so that one wait
    of a bucket length serves them all."""
    cases = [("1x10k", 1, 10_000, 20), ("1x100k", 1, 100_000, 4), ("1x1M", 1, 1_000_000, 1),
             (f"{METRICS}x10k", METRICS, SAMPLES, 1)]
    prepared = []
    for label, metrics, window, per_repeat in cases:
        values = latencies(window + window // BUCKETS)
        # One set per export: the warm-up and every repeat of ours.
        sets = [[ScrapedWindows(metrics, window, values) for _ in range(per_repeat)] for _ in range(REPEATS + 1)]
        theirs_registry = prometheus_client.CollectorRegistry()
        theirs = [prometheus_client.Histogram(f"bench_m{m}", "latency", registry=theirs_registry)
                  for m in range(metrics)]
        for h in theirs:
            observe = h.observe
            for v in values:
                observe(v)
        prepared.append((label, per_repeat, sets, theirs_registry, theirs))
    ready = max(s.created for _, _, sets, _, _ in prepared for group in sets for s in group) + BUCKET_SECS + 0.2
    time.sleep(max(0.0, ready - time.time()))

    for label, per_repeat, sets, theirs_registry, theirs in prepared:
        def ours(sets=sets):
            group = sets.pop()
            for s in group:
                s.close_bucket(0.02)
            return lambda: [s.registry.export_prometheus() for s in group]

        def anchor(theirs_registry=theirs_registry, theirs=theirs, per_repeat=per_repeat):
            for h in theirs:
                h.observe(0.02)
            return lambda: [prometheus_client.generate_latest(theirs_registry) for _ in range(per_repeat)]

        print(prepared_pair(f"export_after_bucket_closed_{label}_vs_generate_latest", ours, anchor, per_repeat))
        sets.clear()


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

    after_bucket_closed_rows()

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

    # Back to back: one new observation per histogram before each export.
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

    print(pair(f"export_back_to_back_one_new_sample_each_{METRICS}x10k_vs_generate_latest", ours_fresh, theirs_fresh,
               10))
    print(pair(f"export_unchanged_window_kept_statistics_{METRICS}x10k_vs_generate_latest",
               lambda n: [ours_registry.export_prometheus() for _ in range(n)],
               lambda n: [prometheus_client.generate_latest(theirs_registry) for _ in range(n)], 10))

    # One histogram holding many samples, one new sample before each export:
    # how the cost of an export grows with the samples a window keeps. The new
    # samples land anywhere in the kept order, or (`low`) below nearly all of it.
    for kept, low in ((1_000, False), (10_000, False), (100_000, False), (100_000, True), (1_000_000, False),
                      (1_000_000, True)):
        ours_one = zorv_histogram("bench_one")
        one_registry = zorv.ZORVMetricsRegistry()
        one_registry.register(ours_one)
        theirs_registry_one = prometheus_client.CollectorRegistry()
        theirs_one = prometheus_client.Histogram("bench_one", "latency", registry=theirs_registry_one)
        for i in range(kept):
            v = 0.001 * ((i * 7919) % kept)
            ours_one.record(v)
            theirs_one.observe(v)

        def value(k, kept=kept, low=low):
            return 0.0 if low else 0.001 * ((k * 104729) % kept)

        def ours_single(n, m=ours_one, r=one_registry, value=value):
            for k in range(n):
                m.record(value(k))
                r.export_prometheus()

        def theirs_single(n, m=theirs_one, r=theirs_registry_one, value=value):
            for k in range(n):
                m.observe(value(k))
                prometheus_client.generate_latest(r)

        label = f"{kept // 1000}k" if kept < 1_000_000 else f"{kept // 1_000_000}M"
        what = "one_new_low_sample" if low else "one_new_sample"
        print(pair(f"export_back_to_back_{what}_1x{label}_vs_generate_latest", ours_single, theirs_single,
                   200 if kept < 1_000_000 else 40))


if __name__ == "__main__":
    main()
