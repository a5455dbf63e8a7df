// Metrics: the cost of one observation and of the text export.
//
//   bench_metrics --benchmark_counters_tabular=true
//
// Goals: `record` under 100 ns uncontended; export of 100 metrics with 10k
// samples each under 50 ms. `BM_WindowMemory` reports heap bytes per sample
// held in a window.
#include <malloc.h>

#include <atomic>
#include <chrono>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zorv/observability/metrics/registry.h"
#include "zorv/util/clock.h"

using zorv::observability::Metric;
using zorv::observability::MetricConfig;
using zorv::observability::MetricsRegistry;
using zorv::observability::MetricType;

namespace {

// The system clock, running fast: one second per `kCallsPerSecond` readings,
// so a tight loop rotates the window as a steady stream of observations
// would, and the window holds a bounded number of samples. Each reading still
// pays for a real clock read.
class RotatingClock final : public zorv::util::Clock {
 public:
  static constexpr std::uint64_t kCallsPerSecond = 2000;  // ~10k samples per bucket
  std::chrono::system_clock::time_point wall() const override {
    const std::uint64_t n = calls_.fetch_add(1, std::memory_order_relaxed);
    return std::chrono::system_clock::now() + std::chrono::seconds(n / kCallsPerSecond);
  }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }

 private:
  mutable std::atomic<std::uint64_t> calls_{0};
};

// Steady state: the window rotates and its storage is reused.
void BM_RecordHistogram(benchmark::State& state) {
  static RotatingClock clock;
  static std::shared_ptr<Metric> metric;
  if (state.thread_index() == 0)
    metric = std::make_shared<Metric>(MetricConfig{"latency_seconds", MetricType::Histogram, "Latency"}, clock);
  double v = 0.001;
  for (auto _ : state) {
    auto r = metric->record(v);
    benchmark::DoNotOptimize(r);
    v += 0.000001;
  }
  if (state.thread_index() == 0) metric.reset();
}
BENCHMARK(BM_RecordHistogram);
BENCHMARK(BM_RecordHistogram)->Threads(4)->UseRealTime();

// With the plain system clock every sample of the run lands in one bucket, so
// this also pays for first-touch memory of a growing window.
void BM_RecordHistogramGrowingWindow(benchmark::State& state) {
  auto metric = std::make_shared<Metric>(MetricConfig{"latency_seconds", MetricType::Histogram, "Latency"});
  double v = 0.001;
  for (auto _ : state) {
    auto r = metric->record(v);
    benchmark::DoNotOptimize(r);
    v += 0.000001;
  }
}
BENCHMARK(BM_RecordHistogramGrowingWindow)->Iterations(2'000'000);

void BM_Export(benchmark::State& state) {
  const int metrics = static_cast<int>(state.range(0));
  const int samples = static_cast<int>(state.range(1));
  MetricsRegistry registry;
  for (int m = 0; m < metrics; ++m) {
    const MetricType type = m % 4 == 0 ? MetricType::Counter : MetricType::Histogram;
    auto metric = std::make_shared<Metric>(MetricConfig{"metric_" + std::to_string(m), type, "Bench metric"});
    std::uint64_t x = 88172645463325252ull + m;
    for (int i = 0; i < samples; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift: unsorted values
      (void)metric->record(static_cast<double>(x >> 11) * 0x1.0p-53 * 10.0);
    }
    (void)registry.register_metric(metric);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = registry.export_prometheus();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Export)->Args({100, 10'000})->Unit(benchmark::kMillisecond);

void BM_WindowMemory(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  double per_sample = 0;
  for (auto _ : state) {
    const auto before = mallinfo2().uordblks;
    auto metric = std::make_shared<Metric>(MetricConfig{"m", MetricType::Histogram});
    for (int i = 0; i < samples; ++i) (void)metric->record(i);
    const auto after = mallinfo2().uordblks;
    per_sample = static_cast<double>(after - before) / samples;
    benchmark::DoNotOptimize(metric);
  }
  state.counters["heap_bytes_per_sample"] = per_sample;
}
BENCHMARK(BM_WindowMemory)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
