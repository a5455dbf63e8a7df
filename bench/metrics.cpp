// Metric recording from several threads: the total rate of 4 threads against
// one thread recording alone (ours = 4 threads, anchor = 1 thread; a ratio
// of 0.25 is perfect scaling, 1.0 none). Same work on both sides: one
// `record` of a fresh value per operation into one shared histogram whose
// window rotates as a steady stream would.
#include <atomic>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "zorv/observability/metrics/metric.h"
#include "zorv/util/clock.h"

using zorv::observability::Metric;
using zorv::observability::MetricConfig;
using zorv::observability::MetricType;

namespace {

// The system clock, running fast: one second per `kCallsPerSecond` readings
// of each thread, so the window rotates and holds a bounded number of
// samples. The counter is per thread, so the clock itself scales.
class RotatingClock final : public zorv::util::Clock {
 public:
  static constexpr std::uint64_t kCallsPerSecond = 2000;
  std::chrono::system_clock::time_point wall() const override {
    thread_local std::uint64_t calls = 0;
    return std::chrono::system_clock::now() + std::chrono::seconds(calls++ / kCallsPerSecond);
  }
  std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
};

void record_loop(benchmark::State& state) {
  static RotatingClock clock;
  static std::shared_ptr<Metric> metric;
  if (state.thread_index() == 0)
    metric = std::make_shared<Metric>(MetricConfig{"latency_seconds", MetricType::Histogram, "Latency"}, clock);
  double v = 0.001 * (state.thread_index() + 1);
  for (auto _ : state) {
    auto r = metric->record(v);
    benchmark::DoNotOptimize(r);
    v += 0.000001;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) metric.reset();
}

void BM_Record4(benchmark::State& state) { record_loop(state); }
void BM_Record1(benchmark::State& state) { record_loop(state); }
BENCHMARK(BM_Record4)->Name("metric_record_4_threads_vs_1/zorv")->Threads(4)->UseRealTime();
BENCHMARK(BM_Record1)->Name("metric_record_4_threads_vs_1/anchor")->Threads(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
