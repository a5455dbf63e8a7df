#include "zorv/observability/metrics/sample_sort.h"

#include <atomic>

namespace zorv::observability {
namespace sample_sort {
namespace {

// LSD radix sort of `n` keys by digits of kBits bits, and of a byte beside
// each when kTags; digits every key shares are skipped. Several times faster
// than a comparison sort. The result is in `keys`, or in `keys_tmp` (and
// `tags_tmp`) when this returns true. Wider digits take fewer passes over
// many keys; narrower ones keep the tables small for few.
template <int kBits, bool kTags>
bool radix_sort(std::uint64_t* keys, std::uint64_t* keys_tmp, std::uint8_t* tags, std::uint8_t* tags_tmp,
                std::size_t n, std::vector<std::size_t>& table) {
  constexpr int kDigits = (64 + kBits - 1) / kBits;
  constexpr std::size_t kValues = std::size_t{1} << kBits;
  constexpr std::uint64_t kMask = kValues - 1;
  if (n < 2) return false;
  table.assign(kDigits * kValues, 0);
  std::size_t* const counts = table.data();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = keys[i];
#pragma GCC unroll 8
    for (int d = 0; d < kDigits; ++d) ++counts[d * kValues + ((k >> (kBits * d)) & kMask)];
  }
  bool swapped = false;
  for (int d = 0; d < kDigits; ++d) {
    std::size_t* const c = counts + d * kValues;
    if (c[(keys[0] >> (kBits * d)) & kMask] == n) continue;  // every key has this digit
    std::size_t offset = 0;
    for (std::size_t v = 0; v < kValues; ++v) {
      const std::size_t here = c[v];
      c[v] = offset;
      offset += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = keys[i];
      const std::size_t at = c[(k >> (kBits * d)) & kMask]++;
      keys_tmp[at] = k;
      if constexpr (kTags) tags_tmp[at] = tags[i];
    }
    std::swap(keys, keys_tmp);
    if constexpr (kTags) std::swap(tags, tags_tmp);
    swapped = !swapped;
  }
  return swapped;
}

template <bool kTags>
bool radix_sort(std::uint64_t* keys, std::uint64_t* keys_tmp, std::uint8_t* tags, std::uint8_t* tags_tmp,
                std::size_t n, std::vector<std::size_t>& table) {
  return n < 2048 ? radix_sort<8, kTags>(keys, keys_tmp, tags, tags_tmp, n, table)
                   : radix_sort<11, kTags>(keys, keys_tmp, tags, tags_tmp, n, table);
}

}  // namespace

void sort_nan_last(std::vector<double>& values, SortBuffers& buffers) {
  auto numbers_end = std::partition(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
  const std::size_t n = static_cast<std::size_t>(numbers_end - values.begin());
  if (n < kRadixSortFrom) {
    std::sort(values.begin(), numbers_end);
    return;
  }
  buffers.keys.clear();
  buffers.keys_tmp.clear();
  std::uint64_t* const keys = buffers.keys.grow(n);
  std::uint64_t* const keys_tmp = buffers.keys_tmp.grow(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = order_key(values[i]);
  const bool in_tmp = radix_sort<false>(keys, keys_tmp, nullptr, nullptr, n, buffers.table);
  const std::uint64_t* const sorted = in_tmp ? keys_tmp : keys;
  for (std::size_t i = 0; i < n; ++i) values[i] = from_order_key(sorted[i]);
}

[[gnu::noinline]] double add_in_order(double sum, const double* first, const double* last) {
  for (; first != last; ++first) sum += *first;
  return sum;
}

WindowStatistics statistics_of(std::vector<double>& values, SortBuffers& buffers) {
  sort_nan_last(values, buffers);
  const double sum = add_in_order(-0.0, values.data(), values.data() + values.size());
  return statistics_of_order(values.size(), sum, [&](std::size_t i) { return values[i]; });
}

void FreshSamples::sort() {
  const std::size_t n = keys.size();
  values.clear();
  if (n == 1) {
    *values.grow(1) = from_order_key(keys.data()[0]);
    return;
  }
  keys_tmp.clear();
  buckets_tmp.clear();
  keys_tmp.grow(n);
  buckets_tmp.grow(n);
  if (radix_sort<true>(keys.data(), keys_tmp.data(), buckets.data(), buckets_tmp.data(), n, table)) {
    keys.swap(keys_tmp);
    buckets.swap(buckets_tmp);
    keys.shrink_to(n);
    buckets.shrink_to(n);
  }
  double* v = values.grow(n);
  const std::uint64_t* k = keys.data();
  for (std::size_t i = 0; i < n; ++i) v[i] = from_order_key(k[i]);
}

namespace {

// The set kept between exports. Never freed: a thread may still export
// while the process exits.
std::atomic<ExportBuffers*> spare{nullptr};

}  // namespace

SharedExportBuffers::SharedExportBuffers() : buffers_(spare.exchange(nullptr, std::memory_order_acquire)) {
  if (!buffers_) buffers_ = std::make_unique<ExportBuffers>();
}

SharedExportBuffers::~SharedExportBuffers() {
  buffers_->release_if_large();
  // Into the empty slot; a set found there instead is taken out, and the
  // larger of the two tries again. The smaller is freed.
  while (buffers_) {
    ExportBuffers* empty = nullptr;
    if (spare.compare_exchange_strong(empty, buffers_.get(), std::memory_order_acq_rel)) {
      (void)buffers_.release();
      return;
    }
    std::unique_ptr<ExportBuffers> other(spare.exchange(nullptr, std::memory_order_acquire));
    if (other && other->bytes() > buffers_->bytes()) buffers_.swap(other);
  }
}

}  // namespace sample_sort

WindowStatistics compute_window_statistics(std::vector<double> values) {
  sample_sort::SharedExportBuffers buffers;
  return sample_sort::statistics_of(values, buffers->fresh);
}

}  // namespace zorv::observability
