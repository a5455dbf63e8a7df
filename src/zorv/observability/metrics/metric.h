// observability/metrics/ — metrics: the windowed metric and the registry with
// its text export. Start reading at metric.h, then registry.h; sample_sort.h
// is the sort behind the window's statistics, inside metric.cpp.
//
// Metrics with a sliding time window.
//
// A `Metric` accepts floating-point observations and keeps them in a window of
// 10-second buckets covering 300 seconds (30 closed buckets plus the one being
// filled), beside two all-time totals: the number of observations and their
// sum. The window rotates only inside `record`; nothing rotates it on a timer
// or when it is read, so an idle window keeps its samples until the next
// observation.
//
// A metric is shared through `std::shared_ptr` by its Python object and every
// registry holding it. Recording scales across threads: each thread records
// into one of a few shards (its own part of the window and of the totals,
// behind the shard's mutex), and readers merge the shards. Which bucket is
// being filled is one shared count of rotations, advanced under a small lock
// when a record finds a bucket length elapsed, so the window behaves as one.
// The window, count and sum each have a poisonable lock that carries only the
// poisoned flag; `record` works on window, count and sum in that order. A
// reader may see a sample in the window before the totals include it. The
// all-time sum adds each shard's running sum, so from one thread it is the
// plain running sum. Safe to use from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/base/lock.h"

namespace zorv::util {
class Clock;
}

namespace zorv::observability {

enum class MetricType : std::uint8_t { Counter = 0, Gauge = 1, Histogram = 2, Summary = 3 };

// "Counter", "Gauge", "Histogram" or "Summary".
std::string_view metric_type_name(MetricType type) noexcept;

// 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0
std::vector<double> default_buckets();
// 0.5, 0.9, 0.95, 0.99
std::vector<double> default_quantiles();

// A plain value; a metric keeps its own deep copy. `buckets` and `quantiles`
// are carried along but nothing reads them.
struct MetricConfig {
  MetricConfig() = default;
  MetricConfig(std::string name, MetricType metric_type, std::string help = {},
               std::vector<double> buckets = default_buckets(), std::vector<double> quantiles = default_quantiles())
      : name(std::move(name)),
        metric_type(metric_type),
        help(std::move(help)),
        buckets(std::move(buckets)),
        quantiles(std::move(quantiles)) {}

  std::string name;
  MetricType metric_type = MetricType::Counter;
  std::string help;
  std::vector<double> buckets = default_buckets();
  std::vector<double> quantiles = default_quantiles();
};

// One observation as the host sees it. Samples this system makes have no labels.
struct MetricSample {
  std::vector<std::pair<std::string, std::string>> labels;
  std::uint64_t timestamp = 0;  // Unix seconds
  double value = 0.0;
};

// Statistics over the samples currently in a window; all zero for an empty
// window or a poisoned window lock.
struct WindowStatistics {
  std::uint64_t count = 0;
  double sum = 0.0, min = 0.0, max = 0.0, avg = 0.0;
  double p50 = 0.0, p90 = 0.0, p95 = 0.0, p99 = 0.0;
};

// Sorts `values` ascending (a total order: NaN after +inf, -0 beside +0) and
// returns their statistics: sum added in ascending order from -0.0, linear
// interpolation between neighbours for the percentiles.
WindowStatistics compute_window_statistics(std::vector<double> values);

// One stored sample: labels are always empty, so they are not kept.
struct WindowEntry {
  std::uint64_t timestamp;  // Unix seconds
  double value;
};

// The samples of one bucket in arrival order, kept in fixed-size chunks so a
// growing bucket never copies what it holds and chunks can be reused.
class SampleBucket {
 public:
  static constexpr std::size_t kChunkEntries = 1024;  // 16 KiB per chunk
  using Chunk = std::unique_ptr<WindowEntry[]>;

  SampleBucket() = default;
  SampleBucket(const SampleBucket& other);
  SampleBucket& operator=(const SampleBucket& other);
  SampleBucket(SampleBucket&&) noexcept = default;
  SampleBucket& operator=(SampleBucket&&) noexcept = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const WindowEntry& operator[](std::size_t i) const { return chunks_[i / kChunkEntries][i % kChunkEntries]; }

  template <class F>
  void for_each(F&& f) const {
    std::size_t left = size_;
    for (const Chunk& c : chunks_) {
      const std::size_t n = left < kChunkEntries ? left : kChunkEntries;
      for (std::size_t i = 0; i < n; ++i) f(c[i]);
      left -= n;
    }
  }
  // f(first, last) for each stored run of entries from index `from` on, in order.
  template <class F>
  void for_each_run_from(std::size_t from, F&& f) const {
    for (std::size_t i = from; i < size_;) {
      const std::size_t in_chunk = i % kChunkEntries;
      const std::size_t n = std::min(kChunkEntries - in_chunk, size_ - i);
      const WindowEntry* first = chunks_[i / kChunkEntries].get() + in_chunk;
      f(first, first + n);
      i += n;
    }
  }

 private:
  friend class SlidingWindow;
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

// The window itself: closed buckets (oldest first) and the bucket being filled.
// Not synchronised; `Metric` guards it with its window lock. Chunks of
// discarded buckets are kept for reuse (at most as many as the window holds,
// and a few more), so a steady stream of observations does not allocate.
class SlidingWindow {
 public:
  static constexpr std::uint64_t kWindowSizeSecs = 300;
  static constexpr std::uint64_t kBucketSizeSecs = 10;
  static constexpr std::size_t kMaxClosedBuckets =
      (kWindowSizeSecs + kBucketSizeSecs - 1) / kBucketSizeSecs;  // 30

  using Entry = WindowEntry;
  using Bucket = SampleBucket;

  explicit SlidingWindow(std::uint64_t now_secs) : last_rotation_(now_secs) {}
  // Copies the samples; the reuse pool stays behind.
  SlidingWindow(const SlidingWindow& other)
      : closed_(other.closed_), current_(other.current_), last_rotation_(other.last_rotation_) {}
  SlidingWindow& operator=(const SlidingWindow&) = delete;

  // Closes one bucket per whole bucket length elapsed since the last rotation
  // (none when the clock went back) and restarts the bucket clock at `now`.
  void rotate(std::uint64_t now_secs);
  // Closes `buckets` buckets (more than the window holds empties it).
  void advance(std::uint64_t buckets);
  void append(Entry e);

  // Every value, closed buckets front to back, then the current bucket.
  void append_values_to(std::vector<double>& out) const;
  std::size_t sample_count() const noexcept;

  const std::deque<Bucket>& closed_buckets() const noexcept { return closed_; }
  const Bucket& current_bucket() const noexcept { return current_; }
  std::uint64_t last_rotation() const noexcept { return last_rotation_; }

 private:
  void recycle(Bucket& b);

  std::deque<Bucket> closed_;
  Bucket current_;
  std::uint64_t last_rotation_;
  std::vector<SampleBucket::Chunk> spare_chunks_;
};

class Metric {
 public:
  // A metric with an empty window started at the clock's current second and
  // zero totals. `clock` must outlive the metric; it defaults to the system
  // clock. Never fails.
  explicit Metric(MetricConfig config);
  Metric(MetricConfig config, const util::Clock& clock);
  Metric(const Metric&) = delete;
  Metric& operator=(const Metric&) = delete;

  const MetricConfig& config() const noexcept { return config_; }

  // Adds one observation (NaN and infinities included). Fails with
  // InvalidState "Lock error: Lock poisoned during acquisition: {context}"
  // for a poisoned window ("sliding window", metric unchanged), count
  // ("total count", sample kept) or sum lock ("total sum", sample and count kept).
  Status record(double value);

  // The all-time count as a float (not a recorded value); 0.0 when poisoned.
  double get_value() const;
  // The all-time count; 0 when its lock is poisoned.
  std::uint64_t get_total_count() const;
  // The all-time sum; 0.0 when its lock is poisoned.
  double get_total_sum() const;

  // Statistics of the window's current samples (zero when poisoned). They
  // are kept until the window next changes, so exports of an unchanged window
  // do not compute them again, and the window's sorted values are kept with
  // them: a later export sorts only the samples recorded since and merges
  // them in, dropping those of buckets that left, so each sample is sorted
  // once while it is in the window. What the sort of the new samples needs
  // besides is shared by every thread: one set is kept between exports, so
  // memory does not grow with the threads that ever exported.
  WindowStatistics window_statistics() const;
  // A copy of the window, or nothing when its lock is poisoned.
  std::optional<SlidingWindow> window_snapshot() const;

  // The three locks, so tests can poison them (count and sum: flag only).
  RwLock& window_lock() noexcept { return window_lock_; }
  RwLock& count_lock() noexcept { return count_lock_; }
  RwLock& sum_lock() noexcept { return sum_lock_; }

 private:
  static constexpr std::size_t kShards = 8;
  // One thread's part (threads share shards when there are more of them).
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unique_ptr<SlidingWindow> window;  // made on first use
    std::uint64_t rotations = 0;            // the bucket its window is filling
    std::uint64_t changes = 0;              // one per record
    std::atomic<std::uint64_t> count{0};    // written under the mutex
    std::atomic<double> sum{0.0};
  };
  // Every shard locked, each window moved on to the current bucket.
  class AllShards;

  static std::uint64_t seconds_now(const util::Clock& clock);
  std::uint64_t now_secs() const { return seconds_now(*clock_); }
  void rotate(std::uint64_t now);
  Shard& shard_of_this_thread() const noexcept;

  MetricConfig config_;
  const util::Clock* clock_;
  mutable RwLock window_lock_;
  std::mutex rotation_mutex_;
  std::atomic<std::uint64_t> rotations_{0};  // buckets closed so far
  std::atomic<std::uint64_t> last_rotation_;
  mutable std::unique_ptr<Shard[]> shards_;
  // The window's numbers in order, kept between exports and brought up to
  // date from the samples each export finds new (metric.cpp).
  struct KeptOrder;
  struct KeptStatistics {
    KeptStatistics();
    ~KeptStatistics();
    // Readers take it before the shards' mutexes, recorders never.
    std::mutex mutex;
    std::uint64_t changes = ~std::uint64_t{0};  // records and rotations they were computed at
    std::uint64_t rotations = 0;
    WindowStatistics statistics;
    std::unique_ptr<KeptOrder> order;
  };
  mutable KeptStatistics kept_;
  RwLock count_lock_;
  RwLock sum_lock_;
};

}  // namespace zorv::observability
