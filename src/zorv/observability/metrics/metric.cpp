#include "zorv/observability/metrics/metric.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "zorv/util/clock.h"

namespace zorv::observability {

std::string_view metric_type_name(MetricType type) noexcept {
  switch (type) {
    case MetricType::Counter: return "Counter";
    case MetricType::Gauge: return "Gauge";
    case MetricType::Histogram: return "Histogram";
    case MetricType::Summary: return "Summary";
  }
  return "Counter";
}

std::vector<double> default_buckets() {
  return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0};
}

std::vector<double> default_quantiles() { return {0.5, 0.9, 0.95, 0.99}; }

namespace {

// Ascending with every NaN last: a total order, so sorting never meets the
// "unordered" pairs that would break a plain `<` comparison.
// Keeps a reused buffer from pinning the memory of one unusually large window.
template <class T>
void release_if_large(std::vector<T>& v) {
  if (v.capacity() > (std::size_t{1} << 20)) std::vector<T>().swap(v);
}

void sort_nan_last(std::vector<double>& values) {
  auto numbers_end = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
  const std::size_t n = static_cast<std::size_t>(numbers_end - values.begin());
  if (n < 512) {
    std::sort(values.begin(), numbers_end);
    return;
  }
  // Large windows: LSD radix sort on keys whose unsigned order is the numeric
  // order (sign bit flipped for positives, all bits for negatives); several
  // times faster than a comparison sort, which dominates the export.
  // Per-thread buffers: fresh memory for every export would cost more in page
  // faults than the sort itself.
  thread_local std::vector<std::uint64_t> keys, scratch;
  keys.resize(n);
  scratch.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(values[i]);
    keys[i] = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
  }
  std::size_t counts[8][256] = {};
  for (std::uint64_t k : keys)
    for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xff];
  for (int d = 0; d < 8; ++d) {
    if (counts[d][(keys[0] >> (8 * d)) & 0xff] == n) continue;  // every key has this digit
    std::size_t offset = 0;
    for (std::size_t& c : counts[d]) {
      const std::size_t here = c;
      c = offset;
      offset += here;
    }
    for (std::uint64_t k : keys) scratch[counts[d][(k >> (8 * d)) & 0xff]++] = k;
    keys.swap(scratch);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = keys[i];
    values[i] = std::bit_cast<double>((k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k);
  }
  release_if_large(keys);
  release_if_large(scratch);
}

double percentile(const std::vector<double>& sorted, double p) {
  double pos = static_cast<double>(sorted.size() - 1) * p;
  auto lo = static_cast<std::size_t>(std::floor(pos));
  auto hi = static_cast<std::size_t>(std::ceil(pos));
  if (lo == hi) return sorted[lo];
  double f = pos - static_cast<double>(lo);
  return sorted[lo] * (1.0 - f) + sorted[hi] * f;
}

}  // namespace

namespace {

WindowStatistics statistics_of(std::vector<double>& values) {
  WindowStatistics s;
  if (values.empty()) return s;
  sort_nan_last(values);
  s.count = values.size();
  double sum = -0.0;
  for (double v : values) sum += v;
  s.sum = sum;
  s.min = values.front();
  s.max = values.back();
  s.avg = sum / static_cast<double>(values.size());
  s.p50 = percentile(values, 0.5);
  s.p90 = percentile(values, 0.9);
  s.p95 = percentile(values, 0.95);
  s.p99 = percentile(values, 0.99);
  return s;
}

}  // namespace

WindowStatistics compute_window_statistics(std::vector<double> values) { return statistics_of(values); }

SampleBucket::SampleBucket(const SampleBucket& other) : size_(other.size_) {
  chunks_.reserve(other.chunks_.size());
  for (const Chunk& c : other.chunks_) {
    chunks_.push_back(std::make_unique_for_overwrite<WindowEntry[]>(kChunkEntries));
    std::copy_n(c.get(), kChunkEntries, chunks_.back().get());
  }
}

SampleBucket& SampleBucket::operator=(const SampleBucket& other) {
  if (this != &other) *this = SampleBucket(other);
  return *this;
}

void SlidingWindow::recycle(Bucket& b) {
  for (auto& c : b.chunks_) spare_chunks_.push_back(std::move(c));
  b.chunks_.clear();
  b.size_ = 0;
}

void SlidingWindow::rotate(std::uint64_t now_secs) {
  std::uint64_t elapsed = now_secs > last_rotation_ ? now_secs - last_rotation_ : 0;
  if (elapsed < kBucketSizeSecs) return;
  // After kMaxClosedBuckets + 1 rotations every old sample is gone and further
  // rotations only shuffle empty buckets, so a long silence costs no more.
  std::uint64_t n = std::min<std::uint64_t>(elapsed / kBucketSizeSecs, kMaxClosedBuckets + 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    closed_.push_back(std::move(current_));
    current_ = Bucket();
    while (closed_.size() > kMaxClosedBuckets) {
      recycle(closed_.front());
      closed_.pop_front();
    }
  }
  last_rotation_ = now_secs;
  // Keep no more spare memory than the window holds (plus a little), so a
  // burst followed by quiet does not pin its memory.
  std::size_t in_use = current_.chunks_.size();
  for (const Bucket& b : closed_) in_use += b.chunks_.size();
  const std::size_t keep = in_use + 16;
  if (spare_chunks_.size() > keep) spare_chunks_.resize(keep);
}

void SlidingWindow::append(Entry e) {
  if (current_.size_ == current_.chunks_.size() * SampleBucket::kChunkEntries) {
    if (spare_chunks_.empty()) {
      current_.chunks_.push_back(std::make_unique_for_overwrite<WindowEntry[]>(SampleBucket::kChunkEntries));
    } else {
      current_.chunks_.push_back(std::move(spare_chunks_.back()));
      spare_chunks_.pop_back();
    }
  }
  current_.chunks_[current_.size_ / SampleBucket::kChunkEntries][current_.size_ % SampleBucket::kChunkEntries] = e;
  ++current_.size_;
}

void SlidingWindow::append_values_to(std::vector<double>& out) const {
  out.reserve(out.size() + sample_count());
  for (const Bucket& b : closed_) b.for_each([&](const Entry& e) { out.push_back(e.value); });
  current_.for_each([&](const Entry& e) { out.push_back(e.value); });
}

std::size_t SlidingWindow::sample_count() const noexcept {
  std::size_t n = current_.size();
  for (const Bucket& b : closed_) n += b.size();
  return n;
}

Metric::Metric(MetricConfig config) : Metric(std::move(config), util::system_clock_source()) {}

Metric::Metric(MetricConfig config, const util::Clock& clock)
    : config_(std::move(config)), clock_(&clock), window_(seconds_now(clock)) {}

std::uint64_t Metric::seconds_now(const util::Clock& clock) {
  // A clock reading before 1970 counts as the epoch itself.
  const std::int64_t s = util::unix_seconds(clock.wall());
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

Status Metric::record(double value) {
  // One reading serves as the sample's time and the rotation time; it is
  // taken before the lock so the critical section stays short.
  const std::uint64_t now = now_secs();
  {
    auto guard = write_with_context(window_lock_, "sliding window");
    if (!guard) return fail(guard.error().to_error());
    window_.rotate(now);
    window_.append({now, value});
    ++window_changes_;
  }
  if (count_lock_.is_poisoned())
    return fail(LockError::create_poisoned("total count").to_error());
  total_count_.fetch_add(1, std::memory_order_relaxed);
  if (sum_lock_.is_poisoned())
    return fail(LockError::create_poisoned("total sum").to_error());
  total_sum_.fetch_add(value, std::memory_order_relaxed);
  return {};
}

double Metric::get_value() const {
  if (count_lock_.is_poisoned()) return 0.0;
  return static_cast<double>(total_count_.load(std::memory_order_relaxed));
}

std::uint64_t Metric::get_total_count() const {
  if (count_lock_.is_poisoned()) return 0;
  return total_count_.load(std::memory_order_relaxed);
}

double Metric::get_total_sum() const {
  if (sum_lock_.is_poisoned()) return 0.0;
  return total_sum_.load(std::memory_order_relaxed);
}

WindowStatistics Metric::window_statistics() const {
  thread_local std::vector<double> values;
  values.clear();
  std::uint64_t changes = 0;
  {
    auto guard = read_with_context(window_lock_, "sliding window");
    if (!guard) return {};
    // The window changes only inside `record`, which counts each change.
    changes = window_changes_;
    {
      std::lock_guard kept(kept_.mutex);
      if (kept_.changes == changes) return kept_.statistics;
    }
    window_.append_values_to(values);
  }
  // Sorting happens after the lock is released so recorders are not held up.
  const WindowStatistics s = statistics_of(values);
  release_if_large(values);
  {
    std::lock_guard kept(kept_.mutex);
    kept_.changes = changes;
    kept_.statistics = s;
  }
  return s;
}

std::optional<SlidingWindow> Metric::window_snapshot() const {
  auto guard = read_with_context(window_lock_, "sliding window");
  if (!guard) return std::nullopt;
  return window_;
}

}  // namespace zorv::observability
