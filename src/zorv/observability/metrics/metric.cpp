#include "zorv/observability/metrics/metric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "zorv/observability/metrics/sample_sort.h"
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

using sample_sort::add_in_order;
using sample_sort::bound_of;
using sample_sort::FreshSamples;
using sample_sort::kRadixSortFrom;
using sample_sort::Scratch;
using sample_sort::SharedExportBuffers;
using sample_sort::statistics_of;
using sample_sort::statistics_of_order;

// The numbers of the window in the radix order, in blocks, each with the
// number of the bucket it came from (the count of rotations when that bucket
// was being filled, modulo 256: a window spans 31), and the NaNs apart in
// arrival order: they sort last. Each block keeps the ascending sum of
// everything before each 64 of its values, so an update adds again only from
// the first it changes.
//
// An update passes once over the blocks from the first it changes. A block
// that gains no value and loses none is only added. Otherwise it is written
// anew in one loop that drops the values of buckets that left the window,
// merges in the sorted new values that fall within it and adds as it goes;
// or, when nothing left, the new values are put in place and the block is
// added from the first of them.
struct Metric::KeptOrder {
  static constexpr std::size_t kCapacity = 1280;  // values per block
  static constexpr std::size_t kSplit = 1024;     // values per block when one is split
  static constexpr std::size_t kSmall = 256;      // a block this small joins the one before if it fits
  static constexpr std::size_t kStride = 64;       // values per sum checkpoint
  static constexpr std::size_t kMergeStride = 256;  // the merge keeps only every fourth
  static constexpr std::size_t kFewFresh = 4;     // new values put in place; more are merged
  struct Block {
    std::size_t size;
    std::size_t fine_from;  // checkpoints from here on are all there; before, every fourth
    double sum_before[kCapacity / kStride + 1];  // the sum before value kStride * c
    double value[kCapacity];
    std::uint8_t bucket[kCapacity];
  };
  using BlockPtr = std::unique_ptr<Block>;

  std::vector<BlockPtr> blocks;
  std::vector<std::size_t> starts{0};  // index of each block's first value, then the size
  std::size_t size = 0;                // numbers
  double sum = -0.0;                   // of the numbers, ascending from -0.0
  std::size_t in_bucket[256] = {};
  std::vector<double> nans;
  std::vector<std::uint8_t> nan_buckets;
  // What the order covers: the window up to `covered` samples of each
  // shard's bucket `rotations`, and every older bucket still in the window.
  bool valid = false;
  std::uint64_t rotations = 0;
  std::size_t covered[kShards] = {};

  std::vector<BlockPtr> next, spare;
  Scratch<double> split_values;  // a block's values when they need more than one block
  Scratch<std::uint8_t> split_buckets;

  // Empties the order. Its blocks stay spare for the update that builds it
  // anew, which keeps only a few of those it leaves: an export from another
  // thread then reuses them rather than freeing them and taking as many anew
  // from its own allocator arena, where the freed ones would stay resident.
  void clear() {
    for (BlockPtr& b : blocks) spare.push_back(std::move(b));
    blocks.clear();
    starts.assign(1, 0);
    size = 0;
    sum = -0.0;
    std::fill(std::begin(in_bucket), std::end(in_bucket), 0);
    nans.clear();
    nan_buckets.clear();
    valid = false;
  }

  static bool gone(std::uint8_t bucket, std::uint8_t now) {
    return static_cast<std::uint8_t>(now - bucket) > SlidingWindow::kMaxClosedBuckets;
  }

  // Brings the order to rotation `now`: the buckets that left the window go,
  // the fresh samples come in.
  void update(FreshSamples& fresh, std::uint64_t now_rotations) {
    const auto now = static_cast<std::uint8_t>(now_rotations);
    // Kept values are of the 31 buckets up to the last update's.
    std::size_t removed = 0;
    const std::uint64_t oldest = rotations > SlidingWindow::kMaxClosedBuckets ? rotations - SlidingWindow::kMaxClosedBuckets : 0;
    for (std::uint64_t r = oldest; now_rotations != rotations && r <= rotations; ++r) {
      const auto b = static_cast<std::uint8_t>(r);
      if (gone(b, now)) {
        removed += in_bucket[b];
        in_bucket[b] = 0;
      }
    }
    for (std::uint8_t b : fresh.taken) in_bucket[b] += fresh.in_bucket[b];
    if (!nans.empty()) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < nans.size(); ++i) {
        if (gone(nan_buckets[i], now)) continue;
        nans[kept] = nans[i];
        nan_buckets[kept++] = nan_buckets[i];
      }
      nans.resize(kept);
      nan_buckets.resize(kept);
    }
    nans.insert(nans.end(), fresh.nans.begin(), fresh.nans.end());
    nan_buckets.insert(nan_buckets.end(), fresh.nan_buckets.begin(), fresh.nan_buckets.end());

    const std::size_t added = fresh.keys.size();
    if (added == 0 && removed == 0) return;
    fresh.sort();
    const double* values = fresh.values.data();
    // Everything before the first block that changes stays where it is: the
    // first that loses a value, or the one the smallest new value goes into.
    std::size_t first = blocks.size();
    if (added > 0 && !blocks.empty()) first = block_for(bound_of(values[0]));
    if (removed > 0) {
      for (std::size_t b = 0; b < first; ++b) {
        const std::uint8_t* buckets = blocks[b]->bucket;
        if (std::any_of(buckets, buckets + blocks[b]->size, [now](std::uint8_t t) { return gone(t, now); })) {
          first = b;
          break;
        }
      }
      pass<true>(first, values, fresh.buckets.data(), added, now);
    } else {
      pass<false>(first, values, fresh.buckets.data(), added, now);
    }
    size = size - removed + added;
    trim_spare();
  }

  // The block a new value with this bound goes into: the first whose last
  // value lies above it, or the last block.
  std::size_t block_for(double bound) const {
    const auto it = std::partition_point(blocks.begin(), blocks.end() - 1,
                                         [bound](const BlockPtr& b) { return !(bound < b->value[b->size - 1]); });
    return static_cast<std::size_t>(it - blocks.begin());
  }

  // Drops the values of buckets gone from `b`, in place; returns the first
  // position that changed (its size when none did).
  static std::size_t compact(Block& b, std::uint8_t now) {
    std::size_t w = 0;
    while (w < b.size && !gone(b.bucket[w], now)) ++w;
    const std::size_t first = w;
    for (std::size_t i = w; i < b.size; ++i) {
      if (gone(b.bucket[i], now)) continue;
      b.value[w] = b.value[i];
      b.bucket[w++] = b.bucket[i];
    }
    b.size = w;
    return first;
  }

  // How many of the `n` sorted values lie at or below `bound`; without
  // branches on the values, which would be mispredicted.
  static std::size_t above(const double* values, std::size_t n, double bound) {
    if (n == 0) return 0;
    const double* base = values;
    for (std::size_t len = n; len > 1;) {
      const std::size_t half = len / 2;
      base = bound < base[half] ? base : base + half;
      len -= half;
    }
    return static_cast<std::size_t>(base - values) + !(bound < *base);
  }

  // Merges the `n` sorted fresh values into `b`, which has room for them, in
  // place from the top down: each kept value moves at most once, those below
  // the smallest fresh one not at all. Returns where the smallest went.
  static std::size_t insert(Block& b, const double* fresh, const std::uint8_t* fresh_buckets, std::size_t n) {
    std::size_t i = b.size;
    b.size += n;
    for (std::size_t k = n; k > 0; --k) {
      const double v = fresh[k - 1];
      // After any equal kept value, as a merge would place it.
      const std::size_t pos = above(b.value, i, bound_of(v));
      std::move_backward(b.value + pos, b.value + i, b.value + i + k);
      std::move_backward(b.bucket + pos, b.bucket + i, b.bucket + i + k);
      b.value[pos + k - 1] = v;
      b.bucket[pos + k - 1] = fresh_buckets[k - 1];
      i = pos;
    }
    return i;
  }

  // Out of place: the values of `b` (already without those of buckets gone)
  // with the fresh ones merged in.
  static void merge_into(const Block& b, const double* fresh, const std::uint8_t* fresh_buckets, std::size_t n,
                         double* out, std::uint8_t* out_buckets) {
    const double* const fresh_end = fresh + n;
    for (std::size_t i = 0; i < b.size; ++i) {
      const double v = b.value[i];
      for (; fresh != fresh_end && bound_of(*fresh) < v; ++fresh) {
        *out++ = *fresh;
        *out_buckets++ = *fresh_buckets++;
      }
      *out++ = v;
      *out_buckets++ = b.bucket[i];
    }
    std::copy(fresh, fresh_end, out);
    std::copy_n(fresh_buckets, static_cast<std::size_t>(fresh_end - fresh), out_buckets);
  }

  // A merge of one block in progress.
  struct Run {
    const double* x;  // next kept value and its bucket
    const std::uint8_t* xb;
    double* o;  // where the next value goes
    std::uint8_t* ob;
    const double* fresh;  // next fresh value and its bucket, their end
    const std::uint8_t* fresh_bucket;
    const double* fresh_end;
    double bound;  // bound_of(*fresh), or +inf when there is none
    double total;  // the sum so far
  };

  // `steps` steps, each taking a kept value (written and added unless
  // kRemove and its bucket is gone) or writing and adding a fresh one.
  template <bool kRemove>
  [[gnu::always_inline]] static void run(Run& r, std::size_t steps, std::uint8_t now) {
    const double* x = r.x;
    const std::uint8_t* xb = r.xb;
    double* o = r.o;
    std::uint8_t* ob = r.ob;
    const double* fresh = r.fresh;
    const std::uint8_t* fresh_bucket = r.fresh_bucket;
    const double* const fresh_end = r.fresh_end;
    double bound = r.bound, total = r.total;
    for (; steps > 0; --steps) {
      const double v = *x;
      if (bound < v) [[unlikely]] {
        const double a = *fresh++;
        *o++ = a;
        *ob++ = *fresh_bucket++;
        total += a;
        bound = fresh != fresh_end ? bound_of(*fresh) : std::numeric_limits<double>::infinity();
        continue;
      }
      const std::uint8_t t = *xb;
      ++x;
      ++xb;
      if (kRemove && gone(t, now)) [[unlikely]] continue;
      *o++ = v;
      *ob++ = t;
      total += v;
    }
    r = Run{x, xb, o, ob, fresh, fresh_bucket, fresh_end, bound, total};
  }

  // The values of `in` (without those of buckets gone when kRemove) with the
  // `n` fresh ones merged in, written to `out` with its checkpoints and added
  // to `total`, the sum before them; returns the sum after them. Apart from
  // the block handling, which calls out, so the sum stays in a register.
  template <bool kRemove>
  [[gnu::noinline]] static double merge_and_add(const Block& in, const double* fresh, const std::uint8_t* fresh_buckets,
                              std::size_t n, std::uint8_t now, Block& out, double total) {
    const double* const in_end = in.value + in.size;
    Run r{in.value,
          in.bucket,
          out.value,
          out.bucket,
          fresh,
          fresh_buckets,
          fresh + n,
          n > 0 ? bound_of(*fresh) : std::numeric_limits<double>::infinity(),
          total};
    std::size_t o = 0;
    while (r.x != in_end) {
      if (o % kMergeStride == 0) out.sum_before[o / kStride] = r.total;
      // Each step writes at most one value and takes at most one kept one.
      run<kRemove>(r, std::min(kMergeStride - o % kMergeStride, static_cast<std::size_t>(in_end - r.x)), now);
      o = static_cast<std::size_t>(r.o - out.value);
    }
    for (; r.fresh != r.fresh_end; ++r.fresh, ++o) {
      if (o % kMergeStride == 0) out.sum_before[o / kStride] = r.total;
      out.value[o] = *r.fresh;
      out.bucket[o] = *r.fresh_bucket++;
      r.total += *r.fresh;
    }
    if (o % kStride == 0) out.sum_before[o / kStride] = r.total;
    out.size = o;
    out.fine_from = o;
    return r.total;
  }

  // The checkpoint nearest below position `at` of `b`.
  static std::size_t restart_at(const Block& b, std::size_t at) {
    const std::size_t fine = at / kStride * kStride;
    return fine >= b.fine_from ? fine : at / kMergeStride * kMergeStride;
  }

  // Adds the values of `b` from position `from` on to `total`, the sum
  // before it, keeping the checkpoints after it.
  static double add_block(Block& b, std::size_t from, double total) {
    std::size_t i = from;
    if (i % kStride != 0) {
      const std::size_t end = std::min(b.size, (i / kStride + 1) * kStride);
      for (; i < end; ++i) total += b.value[i];
    }
    for (; i < b.size; i += kStride) {
      b.sum_before[i / kStride] = total;
      const std::size_t end = std::min(b.size, i + kStride);
      for (std::size_t k = i; k < end; ++k) total += b.value[k];
    }
    // Values ending on a checkpoint: the next update may begin there.
    if (b.size % kStride == 0) b.sum_before[b.size / kStride] = total;
    const std::size_t fine = (from + kStride - 1) / kStride * kStride;
    if (from == 0 || b.fine_from > fine) b.fine_from = fine;
    return total;
  }

  // From block `first` on: in each, the values of buckets gone dropped (when
  // kRemove) and the fresh values that fall within it taken in; the `added`
  // fresh values are sorted.
  template <bool kRemove>
  void pass(std::size_t first, const double* fresh, const std::uint8_t* fresh_buckets, std::size_t added,
            std::uint8_t now) {
    const std::size_t old_blocks = blocks.size();
    next.clear();
    for (std::size_t b = 0; b < first; ++b) next.push_back(std::move(blocks[b]));
    double total = first < old_blocks ? blocks[first]->sum_before[0] : sum;
    const auto add_new_blocks = [&](const double* values, const std::uint8_t* buckets, std::size_t n) {
      for (std::size_t i = 0; i < n; i += kSplit) {
        BlockPtr out = take_block();
        out->size = std::min(kSplit, n - i);
        std::copy_n(values + i, out->size, out->value);
        std::copy_n(buckets + i, out->size, out->bucket);
        total = add_block(*out, 0, total);
        next.push_back(std::move(out));
      }
    };
    std::size_t j = 0;  // next fresh value
    for (std::size_t b = first; b < old_blocks; ++b) {
      BlockPtr in = std::move(blocks[b]);
      const double total_before = total;
      // Blocks lie apart in memory: the next is fetched while this one is worked on.
      if (b + 1 < old_blocks) prefetch(*blocks[b + 1]);
      // The fresh values below this block's last value go into it; the last
      // block takes all that are left.
      std::size_t end = added;
      if (b + 1 < old_blocks) {
        const double last = in->value[in->size - 1];
        end = j;
        while (end < added && bound_of(fresh[end]) < last) ++end;
      }
      const std::size_t count = end - j;
      if (!kRemove && count <= kFewFresh && in->size + count > kCapacity) {
        // A full block taking a few more: its upper half moves to a block
        // of its own and each takes in its share.
        BlockPtr upper = take_block();
        const std::size_t half = in->size / 2;
        upper->size = in->size - half;
        std::copy_n(in->value + half, upper->size, upper->value);
        std::copy_n(in->bucket + half, upper->size, upper->bucket);
        in->size = half;
        const double split_at = upper->value[0];
        const auto lower = static_cast<std::size_t>(
            std::partition_point(fresh + j, fresh + end, [split_at](double f) { return bound_of(f) < split_at; }) -
            (fresh + j));
        std::size_t at = half;
        if (lower > 0) at = insert(*in, fresh + j, fresh_buckets + j, lower);
        if (lower < count) insert(*upper, fresh + j + lower, fresh_buckets + j + lower, count - lower);
        j = end;
        const std::size_t from = b == first ? restart_at(*in, at) : 0;
        total = add_block(*in, from, from == 0 ? total : in->sum_before[from / kStride]);
        total = add_block(*upper, 0, total);
        next.push_back(std::move(in));
        next.push_back(std::move(upper));
        continue;
      }
      if (in->size + count > kCapacity) {
        // More than a block holds: written whole, then split.
        split_values.clear();
        split_buckets.clear();
        double* values = split_values.grow(in->size + count);
        std::uint8_t* buckets = split_buckets.grow(in->size + count);
        if constexpr (kRemove) compact(*in, now);
        merge_into(*in, fresh + j, fresh_buckets + j, count, values, buckets);
        add_new_blocks(values, buckets, in->size + count);
        spare.push_back(std::move(in));
        j = end;
        continue;
      }
      std::size_t from = 0;  // where the sum of this block must be taken up again
      if (kRemove || count > kFewFresh) {
        BlockPtr out = take_block();
        total = merge_and_add<kRemove>(*in, fresh + j, fresh_buckets + j, count, now, *out, total);
        spare.push_back(std::move(in));
        in = std::move(out);
        from = in->size;
      } else if (count > 0) {
        const std::size_t at = insert(*in, fresh + j, fresh_buckets + j, count);
        // In the first block the sums before the first new value still hold.
        if (b == first) from = restart_at(*in, at);
      }
      j = end;
      if (in->size == 0) {
        spare.push_back(std::move(in));
        continue;
      }
      Block* before = next.empty() ? nullptr : next.back().get();
      if (in->size < kSmall && before && before->size + in->size <= kCapacity) {
        // Too small to stand alone: joins the block before, whose sums hold.
        const std::size_t at = before->size;
        std::copy_n(in->value, in->size, before->value + at);
        std::copy_n(in->bucket, in->size, before->bucket + at);
        before->size += in->size;
        total = add_block(*before, at, total_before);
        spare.push_back(std::move(in));
        continue;
      }
      if (from < in->size) total = add_block(*in, from, from == 0 ? total : in->sum_before[from / kStride]);
      next.push_back(std::move(in));
    }
    if (j < added) add_new_blocks(fresh + j, fresh_buckets + j, added - j);  // an order that was empty
    blocks.swap(next);
    next.clear();
    starts.resize(blocks.size() + 1);
    starts[0] = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) starts[b + 1] = starts[b] + blocks[b]->size;
    sum = total;
  }

  // The start of each array, for the hardware to follow on from.
  static void prefetch(const Block& b) {
    for (std::size_t i = 0; i < 16; ++i) __builtin_prefetch(b.value + i * 64 / sizeof(double));
    __builtin_prefetch(b.bucket);
    __builtin_prefetch(b.bucket + 64);
  }

  BlockPtr take_block() {
    if (spare.empty()) return std::make_unique_for_overwrite<Block>();
    BlockPtr b = std::move(spare.back());
    spare.pop_back();
    return b;
  }

  // A few spare blocks for splits.
  void trim_spare() {
    const std::size_t keep = 1 + blocks.size() / 32;
    if (spare.size() > keep) spare.resize(keep);
  }

  WindowStatistics statistics() const {
    const double total = nans.empty() ? sum : add_in_order(sum, nans.data(), nans.data() + nans.size());
    // The positions asked for mostly ascend: a block is looked for from the last one found.
    std::size_t b = 0;
    return statistics_of_order(size + nans.size(), total, [&](std::size_t i) {
      if (i >= size) return nans[i - size];
      if (i < starts[b]) b = 0;
      while (starts[b + 1] <= i) ++b;
      return blocks[b]->value[i - starts[b]];
    });
  }

};

Metric::KeptStatistics::KeptStatistics() : order(std::make_unique<KeptOrder>()) {}
Metric::KeptStatistics::~KeptStatistics() = default;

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
  if (window_lock_.is_poisoned()) return {};
  // Readers of one metric take turns: the kept order is brought up to date
  // by one of them at a time, each after the other.
  std::lock_guard kept(kept_.mutex);
  KeptOrder& order = *kept_.order;
  // Taken once the window is known to have changed.
  std::optional<SharedExportBuffers> buffers;
  FreshSamples* fresh = nullptr;
  std::vector<double>* values = nullptr;
  std::uint64_t changes = 0, rotations = 0;
  std::size_t covered[kShards] = {};
  bool small = false;
  {
    AllShards all(*this);
    // The window changes only by a record or a rotation, both counted.
    changes = all.changes();
    rotations = all.rotations();
    if (kept_.changes == changes && kept_.rotations == rotations) return kept_.statistics;
    buffers.emplace();
    fresh = &(*buffers)->fresh;
    values = &(*buffers)->values;
    fresh->clear();
    values->clear();
    // A kept order is kept for windows of enough numbers; without one, a
    // small window is not worth one.
    if (!order.valid) {
      std::size_t samples = 0;
      all.for_each_window([&](const SlidingWindow& w) { samples += w.sample_count(); });
      small = samples < kRadixSortFrom;
    }
    if (small) {
      // Too few for the radix order: sorted whole, the zeros of either sign
      // as the comparison sort leaves them.
      all.for_each_window([&](const SlidingWindow& w) { w.append_values_to(*values); });
    } else {
      // Shard windows have a bucket per rotation, the oldest closed one first:
      // closed bucket k is the one filled at rotation `rotations - closed + k`.
      const std::uint64_t closed_since = rotations - order.rotations;
      const auto bucket_of_last_update = [&](const SlidingWindow& w) -> const SampleBucket* {
        if (closed_since == 0) return &w.current_bucket();
        const std::size_t closed = w.closed_buckets().size();
        return closed_since <= closed ? &w.closed_buckets()[closed - closed_since] : nullptr;
      };
      bool update = order.valid && closed_since <= SlidingWindow::kMaxClosedBuckets;
      for (std::size_t i = 0; update && i < kShards; ++i) {
        if (const auto& w = shards_[i].window) {
          const SampleBucket* b = bucket_of_last_update(*w);
          update = b && b->size() >= order.covered[i];
        } else {
          update = order.covered[i] == 0;
        }
      }
      // Otherwise every sample is new.
      if (!update) order.clear();
      for (std::size_t i = 0; i < kShards; ++i) {
        const auto& w = shards_[i].window;
        if (!w) continue;
        const auto& closed = w->closed_buckets();
        const std::uint64_t first = rotations - closed.size();
        // The buckets older than the last update's are covered whole.
        for (std::size_t k = update ? closed.size() - closed_since : 0; k < closed.size(); ++k) {
          const std::uint64_t bucket = first + k;
          fresh->take(closed[k], update && bucket == order.rotations ? order.covered[i] : 0,
                      static_cast<std::uint8_t>(bucket));
        }
        fresh->take(w->current_bucket(), update && closed_since == 0 ? order.covered[i] : 0,
                    static_cast<std::uint8_t>(rotations));
        covered[i] = w->current_bucket().size();
      }
    }
  }
  WindowStatistics s;
  if (!small) {
    order.update(*fresh, rotations);
    order.rotations = rotations;
    std::copy(std::begin(covered), std::end(covered), std::begin(order.covered));
    order.valid = true;
    if (order.size >= kRadixSortFrom) {
      s = order.statistics();
    } else {
      // Too few numbers (the window shrank, or is mostly NaN): sorted as a
      // small window's are.
      small = true;
      AllShards all(*this);
      changes = all.changes();
      rotations = all.rotations();
      all.for_each_window([&](const SlidingWindow& w) { w.append_values_to(*values); });
    }
  }
  if (small) {
    order.clear();
    order.trim_spare();
    s = statistics_of(*values, *fresh);
  }
  kept_.changes = changes;
  kept_.rotations = rotations;
  kept_.statistics = s;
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
