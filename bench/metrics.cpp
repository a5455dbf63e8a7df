// Metric recording from several threads: the total rate of 4 threads against
// one thread recording alone (ours = 4 threads, anchor = 1 thread; a ratio
// of 0.25 is perfect scaling, 1.0 none). Same work on both sides: one
// `record` of a fresh value per operation into one shared histogram whose
// window rotates and stays full, as under a steady stream from long-lived
// threads.
//
// The recording threads live for the whole process (Google Benchmark's own
// threads are new for every run, and a new thread lands on another shard,
// whose window would start empty again). Each side warms its window until it
// is full and recycling its memory before anything is timed.
//
// machine_4_threads_vs_1 is the reference for reading that row: the same
// threads doing plain arithmetic on their own data, so its ratio is what the
// machine's free cores allow at the time (0.25 on an idle machine).
//
// The export rows time what a scraper meets every 15-60 s while samples
// arrive: a full window (31 buckets of equal size), a bucket closed since the
// last export (it got its samples meanwhile, the oldest bucket left) and the
// registry's text export. Their anchor is the floor of exact window
// statistics in the same process: one in-order pass adding the window's
// values, already sorted, as any exact ascending sum must.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "zorv/observability/metrics/metric.h"
#include "zorv/observability/metrics/registry.h"
#include "zorv/util/clock.h"

using zorv::observability::Metric;
using zorv::observability::MetricConfig;
using zorv::observability::MetricsRegistry;
using zorv::observability::MetricType;
using zorv::observability::SlidingWindow;

namespace {

// Reads the system clock as a real one would, but answers a logical time:
// one second per `kCallsPerSecond` readings of each thread. The time moves
// only while a thread records, so the side that is not running keeps its
// window full, and every thread's count is its own, so the clock scales.
class RotatingClock final : public zorv::util::Clock {
 public:
  static constexpr std::uint64_t kCallsPerSecond = 2000;
  std::chrono::system_clock::time_point wall() const override {
    thread_local std::uint64_t calls = 0;
    benchmark::DoNotOptimize(std::chrono::system_clock::now());
    return start_ + std::chrono::seconds(calls++ / kCallsPerSecond);
  }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }

 private:
  std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

// Per-thread work of the reference row: a dependent chain of multiplies on a
// value of the thread's own, about as long as one record.
double arithmetic(double v, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i)
    for (int k = 0; k < 20; ++k) {
      v = v * 1.0000001 + 1e-9;
      benchmark::DoNotOptimize(v);
    }
  return v;
}

class Recorders {
 public:
  // Enough readings per thread to close every bucket of the window once more.
  static constexpr std::uint64_t kWarmUp =
      (zorv::observability::SlidingWindow::kMaxClosedBuckets + 2) *
      zorv::observability::SlidingWindow::kBucketSizeSecs * RotatingClock::kCallsPerSecond;

  enum class Work { Record, Arithmetic };

  explicit Recorders(int threads, Work kind = Work::Record)
      : work_(kind),
        metric_(std::make_shared<Metric>(MetricConfig{"latency_seconds", MetricType::Histogram, "Latency"}, clock_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
    run(kWarmUp);
  }
  ~Recorders() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Recorders(const Recorders&) = delete;
  Recorders& operator=(const Recorders&) = delete;

  int threads() const { return static_cast<int>(threads_.size()); }

  // Every thread records `per_thread` values; the wall time from the start
  // signal until the last of them finished, in seconds.
  double run(std::uint64_t per_thread) {
    std::unique_lock lock(mutex_);
    per_thread_ = per_thread;
    pending_ = threads();
    end_ = {};
    ++generation_;
    const auto begin = std::chrono::steady_clock::now();
    start_.notify_all();
    done_.wait(lock, [this] { return pending_ == 0; });
    return std::chrono::duration<double>(end_ - begin).count();
  }

 private:
  void work(int index) {
    double v = 0.001 * (index + 1);
    std::uint64_t seen = 0;
    for (;;) {
      std::uint64_t n;
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        n = per_thread_;
      }
      if (work_ == Work::Arithmetic) {
        v = arithmetic(v, n);
      } else {
        for (std::uint64_t i = 0; i < n; ++i) {
          auto r = metric_->record(v);
          benchmark::DoNotOptimize(r);
          v += 0.000001;
        }
      }
      const auto end = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      if (end > end_) end_ = end;
      if (--pending_ == 0) done_.notify_one();
    }
  }

  Work work_;
  RotatingClock clock_;
  std::shared_ptr<Metric> metric_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::uint64_t generation_ = 0, per_thread_ = 0;
  int pending_ = 0;
  bool stop_ = false;
  std::chrono::steady_clock::time_point end_{};
  std::vector<std::thread> threads_;
};

constexpr std::uint64_t kBatch = 100000;  // per thread and timed iteration

void record_loop(benchmark::State& state, Recorders& recorders) {
  for (auto _ : state) state.SetIterationTime(recorders.run(kBatch));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch * recorders.threads()));
}

void BM_Record4(benchmark::State& state) {
  static Recorders recorders(4);
  record_loop(state, recorders);
}
void BM_Record1(benchmark::State& state) {
  static Recorders recorders(1);
  record_loop(state, recorders);
}
BENCHMARK(BM_Record4)->Name("metric_record_4_threads_vs_1/zorv")->UseManualTime();
BENCHMARK(BM_Record1)->Name("metric_record_4_threads_vs_1/anchor")->UseManualTime();

void BM_Arithmetic4(benchmark::State& state) {
  static Recorders threads(4, Recorders::Work::Arithmetic);
  record_loop(state, threads);
}
void BM_Arithmetic1(benchmark::State& state) {
  static Recorders threads(1, Recorders::Work::Arithmetic);
  record_loop(state, threads);
}
BENCHMARK(BM_Arithmetic4)->Name("machine_4_threads_vs_1/zorv")->UseManualTime();
BENCHMARK(BM_Arithmetic1)->Name("machine_4_threads_vs_1/anchor")->UseManualTime();

// Latency-like values: exponentially distributed around 20 ms, every
// mantissa bit in use, as timer readings give.
class Latencies {
 public:
  explicit Latencies(std::uint64_t seed) : rng_(seed) {}
  double next() { return -std::log1p(-static_cast<double>(rng_() >> 11) * 0x1.0p-53) * 0.02; }

 private:
  std::mt19937_64 rng_;
};

constexpr std::size_t kBuckets = SlidingWindow::kMaxClosedBuckets + 1;  // 31 buckets in a full window

// `metrics` histograms in one registry, each window full with `window`
// samples spread evenly over its buckets, exported once already.
class ScrapedWindows {
 public:
  ScrapedWindows(int metrics, std::size_t window)
      : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))),
        per_bucket_(window / kBuckets),
        values_(42) {
    for (int m = 0; m < metrics; ++m) {
      metrics_.push_back(std::make_shared<Metric>(
          MetricConfig{"latency_seconds_" + std::to_string(m), MetricType::Histogram, "Latency"}, clock_));
      (void)registry_.register_metric(metrics_.back());
    }
    for (std::size_t b = 0; b < kBuckets + 1; ++b) next_bucket();
    benchmark::DoNotOptimize(registry_.export_prometheus());
  }

  // One bucket's samples, then the clock moves on and the next sample closes
  // the bucket (and the oldest one leaves the window).
  void next_bucket() {
    for (auto& m : metrics_)
      for (std::size_t i = 1; i < per_bucket_; ++i) (void)m->record(values_.next());
    clock_.advance(std::chrono::seconds(SlidingWindow::kBucketSizeSecs));
    for (auto& m : metrics_) (void)m->record(values_.next());
  }

  std::size_t export_bytes() { return registry_.export_prometheus().size(); }

 private:
  zorv::util::ManualClock clock_;
  std::size_t per_bucket_;
  Latencies values_;
  MetricsRegistry registry_;
  std::vector<std::shared_ptr<Metric>> metrics_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportAfterBucketClosed(benchmark::State& state, int metrics, std::size_t window) {
  ScrapedWindows windows(metrics, window);
  for (auto _ : state) {
    windows.next_bucket();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(windows.export_bytes());
    state.SetIterationTime(seconds_since(start));
  }
}

// The floor: the same number of windows and values, sorted, each added in
// ascending order from -0.0 as the export's sum is.
void BM_SortedSumFloor(benchmark::State& state, int metrics, std::size_t window) {
  Latencies values(42);
  std::vector<std::vector<double>> windows(metrics);
  for (auto& w : windows) {
    for (std::size_t i = 0; i < window / kBuckets * kBuckets; ++i) w.push_back(values.next());
    std::sort(w.begin(), w.end());
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& w : windows) {
      double sum = -0.0;
      for (double v : w) sum += v;
      benchmark::DoNotOptimize(sum);
    }
    state.SetIterationTime(seconds_since(start));
  }
}

// Back to back: an export right after one new sample, far more often than
// buckets close; the window is rebuilt every 1000 exports so it keeps its size.
void BM_ExportBackToBack(benchmark::State& state, std::size_t window) {
  zorv::util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  Latencies values(7);
  MetricsRegistry registry;
  std::shared_ptr<Metric> metric;
  std::uint64_t done = 0;
  for (auto _ : state) {
    if (done++ % 1000 == 0) {
      metric = std::make_shared<Metric>(MetricConfig{"latency_seconds", MetricType::Histogram, "Latency"}, clock);
      for (std::size_t i = 0; i < window; ++i) (void)metric->record(values.next());
      (void)registry.register_metric(metric);
      benchmark::DoNotOptimize(registry.export_prometheus());
    }
    (void)metric->record(values.next());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(registry.export_prometheus().size());
    state.SetIterationTime(seconds_since(start));
  }
}

struct ExportCase {
  const char* label;
  int metrics;
  std::size_t window;
};
const ExportCase kExportCases[] = {{"1x1k", 1, 1'000},    {"1x10k", 1, 10'000}, {"1x100k", 1, 100'000},
                                   {"1x1M", 1, 1'000'000}, {"100x10k", 100, 10'000}};

const bool kExportRegistered = [] {
  for (const ExportCase& c : kExportCases) {
    const std::string row = std::string("metric_export_after_bucket_closed_") + c.label + "_vs_sorted_sum_floor";
    benchmark::RegisterBenchmark((row + "/zorv").c_str(), BM_ExportAfterBucketClosed, c.metrics, c.window)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((row + "/anchor").c_str(), BM_SortedSumFloor, c.metrics, c.window)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (const ExportCase& c : kExportCases) {
    if (c.metrics != 1) continue;
    const std::string row = std::string("metric_export_back_to_back_one_new_sample_") + c.label + "_vs_sorted_sum_floor";
    benchmark::RegisterBenchmark((row + "/zorv").c_str(), BM_ExportBackToBack, c.window)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((row + "/anchor").c_str(), BM_SortedSumFloor, 1, c.window)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
