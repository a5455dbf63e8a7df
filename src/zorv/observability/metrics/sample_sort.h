// The sort behind a metric's window statistics: the radix order of sample
// values, statistics of values in order, and the buffers an export sorts the
// samples it finds new in. For metric.cpp only. Nothing here is synchronised
// but `SharedExportBuffers`, which any thread may take.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "zorv/observability/metrics/metric.h"

namespace zorv::observability::sample_sort {

// Keeps a reused buffer from pinning the memory of one unusually large window.
template <class T>
void release_if_large(std::vector<T>& v) {
  if (v.capacity() > (std::size_t{1} << 20)) std::vector<T>().swap(v);
}

// Below this many numbers the sort is a comparison sort, which leaves -0 and
// +0 in no particular order; from here on the order is the radix order.
inline constexpr std::size_t kRadixSortFrom = 512;

// Keys whose unsigned order is the radix order: numeric, -0 before +0 (sign
// bit flipped for positives, all bits for negatives; NaN excluded).
inline std::uint64_t order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

inline double from_order_key(std::uint64_t k) {
  return std::bit_cast<double>((k >> 63) ? k & ~(std::uint64_t{1} << 63) : ~k);
}

// A growable array whose new elements are left uninitialised: it is written
// in full right after growing.
template <class T>
class Scratch {
 public:
  T* data() noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  void clear() noexcept { size_ = 0; }
  // Room for `n` more, returned; the size grows by `n`.
  T* grow(std::size_t n) {
    if (size_ + n > capacity_) {
      const std::size_t capacity = std::max(size_ + n, capacity_ + capacity_ / 2);
      auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
      std::copy_n(data_.get(), size_, bigger.get());
      data_ = std::move(bigger);
      capacity_ = capacity;
    }
    T* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  void shrink_to(std::size_t n) noexcept { size_ = n; }
  void swap(Scratch& other) noexcept {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  void release_if_large() {
    if (capacity_ > (std::size_t{1} << 20)) *this = Scratch();
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// The radix sort's room: the keys, where they move to, the digit counts.
struct SortBuffers {
  Scratch<std::uint64_t> keys, keys_tmp;
  std::vector<std::size_t> table;
};

// Ascending with every NaN last: a total order, so sorting never meets the
// "unordered" pairs that would break a plain `<` comparison.
void sort_nan_last(std::vector<double>& values, SortBuffers& buffers);

// Values added one at a time in order. One function for every such sum, so a
// NaN meeting a NaN gives the same bits wherever it happens.
double add_in_order(double sum, const double* first, const double* last);

// Linear interpolation between the neighbours of position (n - 1) * p of the
// sorted values that `at` gives.
template <class At>
double percentile(std::size_t n, double p, const At& at) {
  double pos = static_cast<double>(n - 1) * p;
  auto lo = static_cast<std::size_t>(std::floor(pos));
  auto hi = static_cast<std::size_t>(std::ceil(pos));
  if (lo == hi) return at(lo);
  double f = pos - static_cast<double>(lo);
  return at(lo) * (1.0 - f) + at(hi) * f;
}

template <class At>
WindowStatistics statistics_of_order(std::size_t n, double sum, const At& at) {
  WindowStatistics s;
  if (n == 0) return s;
  s.count = n;
  s.sum = sum;
  s.min = at(0);
  s.max = at(n - 1);
  s.avg = sum / static_cast<double>(n);
  s.p50 = percentile(n, 0.5, at);
  s.p90 = percentile(n, 0.9, at);
  s.p95 = percentile(n, 0.95, at);
  s.p99 = percentile(n, 0.99, at);
  return s;
}

// Sorts `values` and gives their statistics.
WindowStatistics statistics_of(std::vector<double>& values, SortBuffers& buffers);

inline constexpr std::uint64_t kNegativeZero = std::uint64_t{1} << 63;

// A fresh value goes before a kept value v when bound_of(it) < v: -0 before
// every +0, equal values in either order (they have the same bits).
inline double bound_of(double fresh) {
  return std::bit_cast<std::uint64_t>(fresh) == kNegativeZero ? -std::numeric_limits<double>::denorm_min() : fresh;
}

// The samples an export finds new, sorted before they join the kept order:
// numbers as order keys, then sorted values, with the bucket each came from;
// NaNs apart.
struct FreshSamples : SortBuffers {
  Scratch<double> values;
  Scratch<std::uint8_t> buckets, buckets_tmp;
  std::vector<double> nans;
  std::vector<std::uint8_t> nan_buckets;
  std::size_t in_bucket[256] = {};  // numbers per bucket
  std::vector<std::uint8_t> taken;  // the buckets counted there

  void clear() {
    keys.clear();
    buckets.clear();
    nans.clear();
    nan_buckets.clear();
    for (std::uint8_t b : taken) in_bucket[b] = 0;
    taken.clear();
  }

  // The samples of `b` from index `from` on, of the bucket numbered `bucket`.
  void take(const SampleBucket& b, std::size_t from, std::uint8_t bucket) {
    if (from >= b.size()) return;
    const std::size_t before = keys.size();
    std::uint64_t* k = keys.grow(b.size() - from);
    b.for_each_run_from(from, [&](const WindowEntry* e, const WindowEntry* end) {
      for (; e != end; ++e) {
        const double v = e->value;
        if (std::isnan(v)) [[unlikely]] {
          nans.push_back(v);
          nan_buckets.push_back(bucket);
          continue;
        }
        *k++ = order_key(v);
      }
    });
    const std::size_t numbers = static_cast<std::size_t>(k - keys.data()) - before;
    keys.shrink_to(before + numbers);
    std::fill_n(buckets.grow(numbers), numbers, bucket);
    if (in_bucket[bucket] == 0 && numbers > 0) taken.push_back(bucket);
    in_bucket[bucket] += numbers;
  }

  // Sorts the numbers into `values`, their buckets alongside.
  void sort();

  std::size_t bytes() const noexcept {
    return (keys.capacity() + keys_tmp.capacity() + values.capacity() + nans.capacity()) * 8 +
           buckets.capacity() + buckets_tmp.capacity() + nan_buckets.capacity() + taken.capacity() +
           table.capacity() * sizeof(std::size_t);
  }

  void release_if_large() {
    keys.release_if_large();
    keys_tmp.release_if_large();
    values.release_if_large();
    buckets.release_if_large();
    buckets_tmp.release_if_large();
    sample_sort::release_if_large(nans);
    sample_sort::release_if_large(nan_buckets);
  }
};

// What an export works in besides the kept order.
struct ExportBuffers {
  FreshSamples fresh;
  std::vector<double> values;  // a small window's values

  std::size_t bytes() const noexcept { return fresh.bytes() + values.capacity() * sizeof(double); }
  void release_if_large() {
    fresh.release_if_large();
    sample_sort::release_if_large(values);
  }
};

// Export buffers are shared by every thread: an export takes a set and gives
// it back after, and one set is kept between exports, whichever thread used
// it last. So what stays does not grow with the threads that ever exported,
// and an export still finds its memory already faulted in: fresh memory for
// every sort would cost more in page faults than the sort itself. Exports
// running at once take a set each; of those given back the largest is kept.
class SharedExportBuffers {
 public:
  SharedExportBuffers();
  ~SharedExportBuffers();
  SharedExportBuffers(const SharedExportBuffers&) = delete;
  SharedExportBuffers& operator=(const SharedExportBuffers&) = delete;

  ExportBuffers& operator*() noexcept { return *buffers_; }
  ExportBuffers* operator->() noexcept { return buffers_.get(); }

 private:
  std::unique_ptr<ExportBuffers> buffers_;
};

}  // namespace zorv::observability::sample_sort
