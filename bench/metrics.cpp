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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "zorv/observability/metrics/metric.h"
#include "zorv/util/clock.h"

using zorv::observability::Metric;
using zorv::observability::MetricConfig;
using zorv::observability::MetricType;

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

}  // namespace

BENCHMARK_MAIN();
