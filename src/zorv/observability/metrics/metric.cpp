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

// Below this many numbers the sort is a comparison sort, which leaves -0 and
// +0 in no particular order; from here on the order is the radix order.
constexpr std::size_t kRadixSortFrom = 512;

// The radix sort's order: numeric, -0 before +0 (NaN excluded).
bool radix_less(double a, double b) {
  const auto key = [](double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
  };
  return key(a) < key(b);
}

// The sum of sorted values, one at a time in ascending order from -0.0, is
// kept with checkpoints: blocks[b] is the sum of the first b * kSumBlock
// values. After an insertion only the part from the first changed value on is
// added again, and the result is bit for bit the sum over everything.
constexpr std::size_t kSumBlock = 64;

double sum_from(const std::vector<double>& values, std::vector<double>& blocks, std::size_t first_changed) {
  const std::size_t n = values.size();
  blocks.resize(n / kSumBlock + 1);
  std::size_t b = std::min(first_changed, n) / kSumBlock;
  double sum = b == 0 ? -0.0 : blocks[b];
  for (std::size_t start = b * kSumBlock; start < n; start += kSumBlock, ++b) {
    blocks[b] = sum;
    const std::size_t end = std::min(n, start + kSumBlock);
    for (std::size_t i = start; i < end; ++i) sum += values[i];
  }
  // Values ending on a block boundary: the next insertion may begin there.
  if (n % kSumBlock == 0) blocks[n / kSumBlock] = sum;
  return sum;
}

WindowStatistics statistics_of_sorted(const std::vector<double>& values, double sum) {
  WindowStatistics s;
  if (values.empty()) return s;
  s.count = values.size();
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

WindowStatistics statistics_of_sorted(const std::vector<double>& values) {
  double sum = -0.0;
  for (double v : values) sum += v;
  return statistics_of_sorted(values, sum);
}

WindowStatistics statistics_of(std::vector<double>& values) {
  sort_nan_last(values);
  return statistics_of_sorted(values);
}

// Inserts the sorted `fresh` values into `sorted` in place, from the largest
// down: each finds its place by binary search and the kept values above it
// move up in one block, so every kept value moves at most once and those
// below the smallest new one not at all. Returns the first changed index.
std::size_t merge_in_place(std::vector<double>& sorted, const std::vector<double>& fresh) {
  std::size_t i = sorted.size(), j = fresh.size();
  sorted.resize(i + j);
  const auto begin = sorted.begin();
  while (j > 0) {
    const double v = fresh[j - 1];
    // After any equal kept value, as a merge would place it.
    const auto pos = static_cast<std::size_t>(std::upper_bound(begin, begin + i, v, radix_less) - begin);
    std::move_backward(begin + pos, begin + i, begin + i + j);
    sorted[pos + j - 1] = v;
    i = pos;
    --j;
  }
  return i;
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
  advance(elapsed / kBucketSizeSecs);
  last_rotation_ = now_secs;
}

void SlidingWindow::advance(std::uint64_t buckets) {
  if (buckets == 0) return;  // the common case, once per record
  // After kMaxClosedBuckets + 1 rotations every old sample is gone and further
  // rotations only shuffle empty buckets, so a long silence costs no more.
  std::uint64_t n = std::min<std::uint64_t>(buckets, kMaxClosedBuckets + 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    closed_.push_back(std::move(current_));
    current_ = Bucket();
    while (closed_.size() > kMaxClosedBuckets) {
      recycle(closed_.front());
      closed_.pop_front();
    }
  }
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
    : config_(std::move(config)),
      clock_(&clock),
      last_rotation_(seconds_now(clock)),
      shards_(std::make_unique<Shard[]>(kShards)) {}

std::uint64_t Metric::seconds_now(const util::Clock& clock) {
  // A clock reading before 1970 counts as the epoch itself.
  const std::int64_t s = util::unix_seconds(clock.wall());
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

Metric::Shard& Metric::shard_of_this_thread() const noexcept {
  // Threads take shards in turn, so a few recording threads never share one.
  static std::atomic<unsigned> next_thread{0};
  thread_local const unsigned thread = next_thread.fetch_add(1, std::memory_order_relaxed);
  return shards_[thread % kShards];
}

// Closes one bucket per whole bucket length since the last rotation (none when
// the clock went back) and restarts the bucket clock at `now`, as one window
// would. The count is published before the time, so a record that sees the
// new time also fills the new bucket.
void Metric::rotate(std::uint64_t now) {
  std::uint64_t last = last_rotation_.load(std::memory_order_acquire);
  if (now <= last || now - last < SlidingWindow::kBucketSizeSecs) return;
  std::lock_guard lock(rotation_mutex_);
  last = last_rotation_.load(std::memory_order_relaxed);
  if (now <= last || now - last < SlidingWindow::kBucketSizeSecs) return;
  const std::uint64_t n = std::min<std::uint64_t>((now - last) / SlidingWindow::kBucketSizeSecs,
                                                  SlidingWindow::kMaxClosedBuckets + 1);
  rotations_.fetch_add(n, std::memory_order_release);
  last_rotation_.store(now, std::memory_order_release);
}

class Metric::AllShards {
 public:
  explicit AllShards(const Metric& m) : m_(m) {
    for (std::size_t i = 0; i < kShards; ++i) m_.shards_[i].mutex.lock();
    rotations_ = m_.rotations_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < kShards; ++i) {
      Shard& s = m_.shards_[i];
      // A shard without a window yet catches up when it makes one.
      if (s.window) {
        s.window->advance(rotations_ - s.rotations);
        s.rotations = rotations_;
      }
      changes_ += s.changes;
    }
  }
  ~AllShards() {
    for (std::size_t i = kShards; i-- > 0;) m_.shards_[i].mutex.unlock();
  }
  AllShards(const AllShards&) = delete;
  AllShards& operator=(const AllShards&) = delete;

  std::uint64_t rotations() const noexcept { return rotations_; }
  std::uint64_t changes() const noexcept { return changes_; }
  template <class F>
  void for_each_window(F&& f) const {
    for (std::size_t i = 0; i < kShards; ++i)
      if (const auto& w = m_.shards_[i].window) f(*w);
  }

 private:
  const Metric& m_;
  std::uint64_t rotations_ = 0;
  std::uint64_t changes_ = 0;
};

Status Metric::record(double value) {
  // One reading serves as the sample's time and the rotation time; it is
  // taken before any lock so the critical section stays short.
  const std::uint64_t now = now_secs();
  if (window_lock_.is_poisoned()) return fail(LockError::create_poisoned("sliding window").to_error());
  rotate(now);
  Shard& s = shard_of_this_thread();
  std::lock_guard lock(s.mutex);
  const std::uint64_t rotations = rotations_.load(std::memory_order_acquire);
  if (!s.window) s.window = std::make_unique<SlidingWindow>(0);
  s.window->advance(rotations - s.rotations);
  s.rotations = rotations;
  s.window->append({now, value});
  ++s.changes;
  if (count_lock_.is_poisoned()) return fail(LockError::create_poisoned("total count").to_error());
  s.count.store(s.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (sum_lock_.is_poisoned()) return fail(LockError::create_poisoned("total sum").to_error());
  s.sum.store(s.sum.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
  return {};
}

double Metric::get_value() const { return static_cast<double>(get_total_count()); }

std::uint64_t Metric::get_total_count() const {
  if (count_lock_.is_poisoned()) return 0;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < kShards; ++i) n += shards_[i].count.load(std::memory_order_relaxed);
  return n;
}

double Metric::get_total_sum() const {
  if (sum_lock_.is_poisoned()) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < kShards; ++i) sum += shards_[i].sum.load(std::memory_order_relaxed);
  return sum;
}

WindowStatistics Metric::window_statistics() const {
  thread_local std::vector<double> values;
  values.clear();
  std::uint64_t changes = 0, rotations = 0;
  std::size_t covered[kShards] = {};
  if (window_lock_.is_poisoned()) return {};
  std::unique_lock kept(kept_.mutex, std::defer_lock);
  bool merge = false;
  {
    AllShards all(*this);
    // The window changes only by a record or a rotation, both counted.
    changes = all.changes();
    rotations = all.rotations();
    kept.lock();
    if (kept_.changes == changes && kept_.rotations == rotations) return kept_.statistics;
    for (std::size_t i = 0; i < kShards; ++i)
      if (const auto& w = shards_[i].window) covered[i] = w->current_bucket().size();
    // Without a rotation only the current buckets grew: take just their new tails.
    merge = kept_.mergeable && kept_.rotations == rotations;
    for (std::size_t i = 0; merge && i < kShards; ++i) merge = covered[i] >= kept_.covered[i];
    if (merge) {
      for (std::size_t i = 0; i < kShards; ++i) {
        if (covered[i] == kept_.covered[i]) continue;
        const SampleBucket& b = shards_[i].window->current_bucket();
        for (std::size_t j = kept_.covered[i]; j < covered[i]; ++j) values.push_back(b[j].value);
      }
    } else {
      // Sorting happens after the locks are released so recorders and other
      // readers are not held up.
      kept.unlock();
      all.for_each_window([&](const SlidingWindow& w) { w.append_values_to(values); });
    }
  }
  if (merge && std::none_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
    // The kept order is the unique radix order, so merging the sorted new
    // values gives exactly what sorting everything would.
    std::sort(values.begin(), values.end(), radix_less);
    const std::size_t first_changed = merge_in_place(kept_.sorted, values);
    kept_.changes = changes;
    kept_.statistics =
        statistics_of_sorted(kept_.sorted, sum_from(kept_.sorted, kept_.sum_blocks, first_changed));
    std::copy(std::begin(covered), std::end(covered), std::begin(kept_.covered));
    return kept_.statistics;
  }
  if (merge) {
    // A NaN among the new values: start over from the whole window.
    kept.unlock();
    values.clear();
    {
      AllShards all(*this);
      changes = all.changes();
      rotations = all.rotations();
      for (std::size_t i = 0; i < kShards; ++i)
        covered[i] = shards_[i].window ? shards_[i].window->current_bucket().size() : 0;
      all.for_each_window([&](const SlidingWindow& w) { w.append_values_to(values); });
    }
  }
  sort_nan_last(values);
  const bool mergeable = values.size() >= kRadixSortFrom && !std::isnan(values.back());
  std::vector<double> sum_blocks;
  const WindowStatistics s =
      mergeable ? statistics_of_sorted(values, sum_from(values, sum_blocks, 0)) : statistics_of_sorted(values);
  kept.lock();
  kept_.changes = changes;
  kept_.rotations = rotations;
  kept_.statistics = s;
  kept_.mergeable = mergeable;
  if (mergeable) {
    kept_.sorted.swap(values);
    kept_.sum_blocks.swap(sum_blocks);
    std::copy(std::begin(covered), std::end(covered), std::begin(kept_.covered));
  } else {
    std::vector<double>().swap(kept_.sorted);
    std::vector<double>().swap(kept_.sum_blocks);
  }
  release_if_large(values);
  return s;
}

std::optional<SlidingWindow> Metric::window_snapshot() const {
  if (window_lock_.is_poisoned()) return std::nullopt;
  AllShards all(*this);
  // Every shard's window has as many closed buckets as the merged one.
  SlidingWindow merged(last_rotation_.load(std::memory_order_acquire));
  const std::size_t closed =
      static_cast<std::size_t>(std::min<std::uint64_t>(all.rotations(), SlidingWindow::kMaxClosedBuckets));
  for (std::size_t i = 0; i < closed; ++i) {
    all.for_each_window([&](const SlidingWindow& w) {
      w.closed_buckets()[i].for_each([&](const WindowEntry& e) { merged.append(e); });
    });
    merged.advance(1);
  }
  all.for_each_window([&](const SlidingWindow& w) { w.current_bucket().for_each([&](const WindowEntry& e) { merged.append(e); }); });
  return merged;
}

}  // namespace zorv::observability
