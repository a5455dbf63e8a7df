/*
 * Drives a metric with a hand-set clock and checks what its sliding window, running totals and
 * statistics hold after each step. A record passes through the window, then the count, then the
 * sum, and it is the record that closes buckets once ten seconds have gone by since the last
 * rotation. The window keeps at most thirty closed buckets beside the current one, while the
 * totals keep counting samples that have left it. Later tests compare the statistics with plain
 * sorting and adding, record from several threads, and measure the memory that exports leave
 * behind.
 */
#include "zorv/observability/metrics/metric.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "zorv/observability/metrics/registry.h"
#include "zorv/util/clock.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator, so bytes_in_use asks this counter of theirs and not
// mallinfo2.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace zorv::observability {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A wall clock starting at a fixed, recognisable second.
constexpr std::int64_t kStart = 1'767'225'600;  // 2026-01-01 00:00:00 UTC

// The clock is declared before the metric because the metric is built with it and goes on reading
// it; members are destroyed in reverse, so the clock also outlives it.
struct MetricFixture : ::testing::Test {
  util::ManualClock clock{system_clock::time_point(seconds(kStart))};
  std::shared_ptr<Metric> metric =
      std::make_shared<Metric>(MetricConfig{"latency", MetricType::Histogram, "", {}, {}}, clock);

  // The offset counts from kStart, not from the previous call: at(10) followed by at(15) moves the
  // clock by 5 s. Negative offsets set it back.
  void at(std::int64_t offset) { clock.set_wall(system_clock::time_point(seconds(kStart + offset))); }
  // Dereferences the snapshot unchecked, so call this only while the window lock is not poisoned;
  // a poisoned lock gives an empty snapshot.
  SlidingWindow window() const { return *metric->window_snapshot(); }
};

// Keeps the bucket's own order, so tests can compare against recording order when a single thread
// filled the bucket.
std::vector<double> values_of(const SlidingWindow::Bucket& b) {
  std::vector<double> v;
  b.for_each([&](const WindowEntry& e) { v.push_back(e.value); });
  return v;
}

TEST(MetricType, TextNamesAreCapitalised) {
  EXPECT_EQ(metric_type_name(MetricType::Counter), "Counter");
  EXPECT_EQ(metric_type_name(MetricType::Gauge), "Gauge");
  EXPECT_EQ(metric_type_name(MetricType::Histogram), "Histogram");
  EXPECT_EQ(metric_type_name(MetricType::Summary), "Summary");
  // Pins the numeric value too, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(MetricType::Summary), 3);
}

TEST(MetricConfig, DefaultsAndExplicitEmptyBuckets) {
  MetricConfig c{"n", MetricType::Histogram};
  EXPECT_EQ(c.help, "");
  EXPECT_EQ(c.buckets, (std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0}));
  EXPECT_EQ(c.quantiles, (std::vector<double>{0.5, 0.9, 0.95, 0.99}));
  // An explicit empty list must stay empty and not fall back to the default bounds.
  MetricConfig empty{"n", MetricType::Histogram, "", {}};
  EXPECT_TRUE(empty.buckets.empty());
}

TEST(Metric, TakesItsOwnCopyOfTheConfiguration) {
  MetricConfig c{"a", MetricType::Gauge, "help"};
  // Both metrics are built before the rename, so one that merely referred to c would report
  // "changed". They must not share totals either.
  Metric one(c), two(c);
  c.name = "changed";
  EXPECT_EQ(one.config().name, "a");
  ASSERT_TRUE(one.record(1.0));
  EXPECT_EQ(one.get_total_count(), 1u);
  EXPECT_EQ(two.get_total_count(), 0u);
}

TEST_F(MetricFixture, NewMetricIsEmpty) {
  EXPECT_EQ(metric->get_value(), 0.0);
  EXPECT_EQ(metric->get_total_count(), 0u);
  EXPECT_EQ(window().sample_count(), 0u);
  EXPECT_EQ(window().last_rotation(), static_cast<std::uint64_t>(kStart));
}

TEST_F(MetricFixture, ValueIsTheCountNotARecordedValue) {
  for (double v : {1.5, 2.0, 100.0}) ASSERT_TRUE(metric->record(v));
  // Three samples give 3, whatever their values; the values show up only in the sum, 1.5 + 2 + 100
  // = 103.5.
  EXPECT_EQ(metric->get_value(), 3.0);
  EXPECT_EQ(metric->get_total_count(), 3u);
  EXPECT_EQ(metric->get_total_sum(), 103.5);
}

TEST_F(MetricFixture, TwoObservationsWithinOneBucketDoNotRotate) {
  at(3);
  ASSERT_TRUE(metric->record(1.0));
  at(8);
  ASSERT_TRUE(metric->record(2.0));
  EXPECT_TRUE(window().closed_buckets().empty());
  EXPECT_EQ(values_of(window().current_bucket()), (std::vector<double>{1.0, 2.0}));
  // Each sample carries the second at which it was recorded, not the start of its bucket.
  EXPECT_EQ(window().current_bucket()[1].timestamp, static_cast<std::uint64_t>(kStart + 8));
  EXPECT_EQ(metric->get_total_count(), 2u);
}

// Seconds since the last rotation -> closed buckets gained (from an empty window).
TEST_F(MetricFixture, RotatesOncePerWholeBucketLength) {
  struct Row {
    std::int64_t elapsed;
    std::size_t closed;
  };
  // The number closed is the elapsed time divided by 10, rounded down, and capped at 30: 25 s
  // closes 2, and 310 s would close 31 but leaves 30.
  for (Row row : {Row{9, 0}, Row{10, 1}, Row{19, 1}, Row{20, 2}, Row{25, 2}, Row{300, 30}, Row{310, 30}}) {
    SCOPED_TRACE(row.elapsed);
    at(0);
    // A new metric for each row, built at offset 0, so no row inherits buckets or a rotation time
    // from the one before.
    metric = std::make_shared<Metric>(MetricConfig{"m", MetricType::Gauge}, clock);
    at(row.elapsed);
    ASSERT_TRUE(metric->record(1.0));
    EXPECT_EQ(window().closed_buckets().size(), row.closed);
    EXPECT_EQ(window().last_rotation(), static_cast<std::uint64_t>(row.closed ? kStart + row.elapsed : kStart));
  }
}

TEST_F(MetricFixture, RotationRestartsTheBucketClockAtTheCall) {
  at(1);
  ASSERT_TRUE(metric->record(1.0));
  at(25);
  ASSERT_TRUE(metric->record(2.0));
  ASSERT_EQ(window().closed_buckets().size(), 2u);
  EXPECT_EQ(values_of(window().closed_buckets()[0]), (std::vector<double>{1.0}));
  // 25 s hold two whole bucket lengths. The first closes with the sample in it, the second closes
  // empty, so silence takes up room in the window as well.
  EXPECT_TRUE(window().closed_buckets()[1].empty());
  EXPECT_EQ(values_of(window().current_bucket()), (std::vector<double>{2.0}));
  // The remainder of 5 s is not carried: 34 s is only 9 s after the rotation.
  EXPECT_EQ(window().last_rotation(), static_cast<std::uint64_t>(kStart + 25));
  at(34);
  ASSERT_TRUE(metric->record(3.0));
  EXPECT_EQ(window().closed_buckets().size(), 2u);
}

TEST_F(MetricFixture, LongSilenceLeavesThirtyEmptyBuckets) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(metric->record(i));
  // 400 s is 40 bucket lengths, more than the window holds, so all five earlier samples leave it.
  // The total still counts them: 5 + 1 = 6.
  at(400);
  ASSERT_TRUE(metric->record(7.0));
  const SlidingWindow w = window();
  ASSERT_EQ(w.closed_buckets().size(), 30u);
  for (const auto& b : w.closed_buckets()) EXPECT_TRUE(b.empty());
  EXPECT_EQ(values_of(w.current_bucket()), (std::vector<double>{7.0}));
  EXPECT_EQ(metric->get_total_count(), 6u);
}

TEST_F(MetricFixture, OldestBucketsLeaveFromTheFront) {
  // Every step after the first closes one bucket, 31 in all. The cap of 30 drops the one holding
  // 0, so the closed buckets run from 1 to 30 and 31 is in the current one.
  for (int i = 0; i <= 31; ++i) {
    at(i * 10);
    ASSERT_TRUE(metric->record(i));
  }
  const SlidingWindow w = window();
  ASSERT_EQ(w.closed_buckets().size(), 30u);
  EXPECT_EQ(values_of(w.closed_buckets().front()), (std::vector<double>{1.0}));
  EXPECT_EQ(values_of(w.closed_buckets().back()), (std::vector<double>{30.0}));
  EXPECT_EQ(values_of(w.current_bucket()), (std::vector<double>{31.0}));
}

TEST_F(MetricFixture, ClockSetBackDoesNotRotate) {
  // The clock now reads 100 s before the last rotation. Seconds are unsigned, so a plain
  // subtraction would wrap to a huge elapsed time and empty the window; the sample must just join
  // the current bucket.
  at(-100);
  ASSERT_TRUE(metric->record(1.0));
  EXPECT_TRUE(window().closed_buckets().empty());
  EXPECT_EQ(window().last_rotation(), static_cast<std::uint64_t>(kStart));
  EXPECT_EQ(window().current_bucket().size(), 1u);
}

TEST(Metric, ClockBeforeTheEpochReadsZero) {
  // Five seconds before the epoch has no unsigned value, so both the rotation time and the
  // timestamp are held at 0 and do not wrap.
  util::ManualClock clock{system_clock::time_point(seconds(-5))};
  Metric m(MetricConfig{"m", MetricType::Gauge}, clock);
  ASSERT_TRUE(m.record(1.0));
  EXPECT_EQ(m.window_snapshot()->last_rotation(), 0u);
  EXPECT_EQ(m.window_snapshot()->current_bucket()[0].timestamp, 0u);
}

TEST_F(MetricFixture, NaNAndInfinityAreAccepted) {
  ASSERT_TRUE(metric->record(kInf));
  EXPECT_EQ(metric->get_total_sum(), kInf);
  ASSERT_TRUE(metric->record(kNaN));
  // Once a NaN is in, the running sum stays NaN for good, while the count goes on.
  EXPECT_TRUE(std::isnan(metric->get_total_sum()));
  EXPECT_EQ(metric->get_total_count(), 2u);
}

TEST_F(MetricFixture, NoCapOnSamplesPerBucket) {
  for (int i = 0; i < 50'000; ++i) ASSERT_TRUE(metric->record(i));
  EXPECT_EQ(window().current_bucket().size(), 50'000u);
}

TEST_F(MetricFixture, ReusedStorageHoldsOnlyNewSamples) {
  // The fillers are negative and the later samples are not, so any leftover in reused storage
  // shows up at once. The new run of 2100 is shorter than both old ones, which would expose a
  // stale length too.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(metric->record(-1));
  at(10);
  for (int i = 0; i < 2500; ++i) ASSERT_TRUE(metric->record(-2));
  // Both buckets leave the window; their storage serves the new ones.
  at(400);
  std::vector<double> expected;
  for (int i = 0; i < 2100; ++i) {
    ASSERT_TRUE(metric->record(i));
    expected.push_back(i);
  }
  at(410);
  ASSERT_TRUE(metric->record(5000));
  const SlidingWindow w = window();
  EXPECT_EQ(w.sample_count(), 2101u);
  EXPECT_EQ(values_of(w.closed_buckets().back()), expected);
  EXPECT_EQ(values_of(w.current_bucket()), (std::vector<double>{5000}));
  // Reading by index must reach the same last sample as walking the bucket does.
  EXPECT_EQ(w.closed_buckets().back()[2099].value, 2099.0);
}

TEST_F(MetricFixture, PoisonedWindowLockRefusesAndChangesNothing) {
  metric->window_lock().poison();
  // The window comes first in a record, so a failure here returns before either total is touched.
  auto r = metric->record(1.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidState);
  EXPECT_EQ(r.error().message(), "Invalid state: Lock error: Lock poisoned during acquisition: sliding window");
  EXPECT_EQ(metric->get_total_count(), 0u);
  EXPECT_EQ(metric->get_total_sum(), 0.0);
  // Queries answer as for an empty window.
  EXPECT_FALSE(metric->window_snapshot());
  EXPECT_EQ(metric->window_statistics().count, 0u);
}

TEST_F(MetricFixture, PoisonedCountLockKeepsTheSampleButNotTheSum) {
  metric->count_lock().poison();
  auto r = metric->record(4.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid state: Lock error: Lock poisoned during acquisition: total count");
  // The sample went in before the count lock was tried and is not taken back. The sum comes after
  // the count and is not reached, so window and totals disagree from here on.
  EXPECT_EQ(window().sample_count(), 1u);
  EXPECT_EQ(metric->get_total_sum(), 0.0);
  // Both readers of the count answer 0 when its lock is poisoned, and do not report an error.
  EXPECT_EQ(metric->get_value(), 0.0);
  EXPECT_EQ(metric->get_total_count(), 0u);
}

TEST_F(MetricFixture, PoisonedSumLockKeepsSampleAndCount) {
  metric->sum_lock().poison();
  auto r = metric->record(4.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid state: Lock error: Lock poisoned during acquisition: total sum");
  EXPECT_EQ(window().sample_count(), 1u);
  // The count was raised before the sum lock failed, and it stays raised.
  EXPECT_EQ(metric->get_total_count(), 1u);
}

TEST(WindowStatistics, WorkedExample) {
  // Sorted, the values are 1, 2, 3, 4, and a percentile p sits at position (n - 1) * p. For p90
  // that is 3 * 0.9 = 2.7, so the result is 3 * 0.3 + 4 * 0.7 = 3.7.
  const WindowStatistics s = compute_window_statistics({4, 1, 3, 2});
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.sum, 10.0);
  EXPECT_EQ(s.min, 1.0);
  EXPECT_EQ(s.max, 4.0);
  EXPECT_EQ(s.avg, 2.5);
  EXPECT_EQ(s.p50, 2.5);
  EXPECT_EQ(s.p90, 3.7);
  // Compared exactly, last digit included, so even a rearranged interpolation formula that rounds
  // differently fails.
  EXPECT_EQ(s.p95, 3.8499999999999996);
  EXPECT_EQ(s.p99, 3.9699999999999998);
}

TEST(WindowStatistics, SingleValue) {
  const WindowStatistics s = compute_window_statistics({10});
  EXPECT_EQ(s.count, 1u);
  // With one value every percentile falls on position 0, and nothing is interpolated.
  for (double v : {s.sum, s.min, s.max, s.avg, s.p50, s.p90, s.p95, s.p99}) EXPECT_EQ(v, 10.0);
}

TEST(WindowStatistics, EmptyIsAllZero) {
  // With no values there is no average and no last position, so the result is plain zeros, not NaN
  // from 0 / 0.
  const WindowStatistics s = compute_window_statistics({});
  EXPECT_EQ(s.count, 0u);
  for (double v : {s.sum, s.min, s.max, s.avg, s.p50, s.p90, s.p95, s.p99}) EXPECT_EQ(v, 0.0);
}

TEST(WindowStatistics, SumStartsFromNegativeZero) {
  const WindowStatistics s = compute_window_statistics({-0.0});
  // Adding -0.0 to +0.0 gives +0.0, so the sign survives only if the sum starts from -0.0.
  // EXPECT_EQ treats both zeros as equal, hence signbit.
  EXPECT_TRUE(std::signbit(s.sum));
}

TEST(WindowStatistics, NaNSortsLast) {
  // The order becomes -inf, 1, 2, 3, NaN, NaN. The maximum is the last value and so NaN, yet
  // percentiles below the NaNs stay ordinary numbers.
  const WindowStatistics s = compute_window_statistics({kNaN, 3, kNaN, 1, -kInf, 2});
  EXPECT_EQ(s.count, 6u);
  EXPECT_EQ(s.min, -kInf);
  EXPECT_TRUE(std::isnan(s.max));
  EXPECT_TRUE(std::isnan(s.sum));
  EXPECT_EQ(s.p50, 2.5);  // pos 2.5 between 2 and 3
}

TEST(WindowStatistics, WindowFullOfNaN) {
  std::vector<double> values(10'000, kNaN);
  // A NaN with the other sign bit: an order taken from the raw bits could put it before every
  // number, but it must count as NaN like the rest.
  values[17] = -kNaN;
  const WindowStatistics s = compute_window_statistics(values);
  EXPECT_EQ(s.count, 10'000u);
  for (double v : {s.sum, s.min, s.max, s.avg, s.p50, s.p90, s.p95, s.p99}) EXPECT_TRUE(std::isnan(v));
}

// Large windows take a different sorting path; it must agree with a plain sort.
TEST(WindowStatistics, LargeWindowMatchesAComparisonSort) {
  std::vector<double> values;
  // A fixed start makes each run use the same values. It must not be 0, which the shifts and xors
  // below would leave at 0 forever.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 5000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The top 53 bits give a fraction in [0, 1), shifted to centre on 0 and scaled by powers of
    // two from -40 to 39. With such mixed magnitudes rounding makes the sum depend on the order of
    // adding.
    values.push_back((static_cast<double>(x >> 11) * 0x1.0p-53 - 0.5) * std::ldexp(1.0, i % 80 - 40));
  }
  // These go at the end so that the resize to 5000 below cuts off exactly them. NaN is left out
  // because std::sort with plain less-than needs comparable values.
  for (double special : {0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::denorm_min(), -1e308, 7.0, 7.0})
    values.push_back(special);
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  // With 5008 values, p50 sits at position 2503.5, halfway between the values at 2503 and 2504.
  // The expression must round as the tested code does, since the results are compared for
  // equality.
  const auto pct = [&](double p) {
    const double pos = static_cast<double>(n - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(pos)), hi = static_cast<std::size_t>(std::ceil(pos));
    return lo == hi ? sorted[lo] : sorted[lo] * (1 - (pos - lo)) + sorted[hi] * (pos - lo);
  };
  // Starts from -0.0 and adds in ascending order, the same way as the statistics must.
  double sum = -0.0;
  for (double v : sorted) sum += v;
  const WindowStatistics s = compute_window_statistics(values);
  EXPECT_EQ(s.count, n);
  EXPECT_EQ(s.min, -kInf);
  EXPECT_EQ(s.max, kInf);
  EXPECT_TRUE(std::isnan(s.sum) && std::isnan(sum));  // inf + -inf
  EXPECT_EQ(s.p50, pct(0.5));
  EXPECT_EQ(s.p90, pct(0.9));
  EXPECT_EQ(s.p99, pct(0.99));

  values.resize(5000);  // finite values only: the sums must match exactly
  sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sum = -0.0;
  for (double v : sorted) sum += v;
  const WindowStatistics f = compute_window_statistics(values);
  // Exact equality holds only if both sides add the values in the same order, so this pins
  // ascending order on the large path.
  EXPECT_EQ(f.sum, sum);
  EXPECT_EQ(f.min, sorted.front());
  EXPECT_EQ(f.max, sorted.back());
}

TEST_F(MetricFixture, StatisticsCoverClosedAndCurrentBuckets) {
  ASSERT_TRUE(metric->record(4));
  ASSERT_TRUE(metric->record(1));
  // 15 s closes the bucket with 4 and 1, so 3 and 2 land in the next. Together they are the four
  // values of the worked example, with the same p90.
  at(15);
  ASSERT_TRUE(metric->record(3));
  ASSERT_TRUE(metric->record(2));
  const WindowStatistics s = metric->window_statistics();
  EXPECT_EQ(s.count, 4u);
  EXPECT_EQ(s.p90, 3.7);
}

// Records from other threads land in their own shards; the window, the
// statistics and the totals see them as one window would.
TEST_F(MetricFixture, RecordsFromSeveralThreadsMergeIntoOneWindow) {
  // Each call uses a new thread and joins it before returning, so the records happen one after
  // another although they come from different threads.
  const auto record_on_thread = [&](std::vector<double> values) {
    std::thread t([&] {
      for (double v : values) ASSERT_TRUE(metric->record(v));
    });
    t.join();
  };
  record_on_thread({1.0, 2.0});
  at(10);
  record_on_thread({3.0});  // rotates: 1 and 2 are now in a closed bucket
  at(15);
  // Only 5 s after the rotation at 10, so 4 shares a bucket with 3 although another thread
  // recorded it.
  ASSERT_TRUE(metric->record(4.0));
  at(22);
  // 12 s after the last rotation closes one more bucket, the one with 3 and 4. This thread's shard
  // must follow rotations that other threads caused.
  record_on_thread({5.0, 6.0});  // a shard that has not seen the rotation before
  const SlidingWindow w = window();
  ASSERT_EQ(w.closed_buckets().size(), 2u);
  EXPECT_EQ(values_of(w.closed_buckets()[0]), (std::vector<double>{1.0, 2.0}));
  std::vector<double> second = values_of(w.closed_buckets()[1]);
  // 3 and 4 come from different shards, and their order in the merged bucket is not promised, so
  // they are sorted first.
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, (std::vector<double>{3.0, 4.0}));
  EXPECT_EQ(values_of(w.current_bucket()), (std::vector<double>{5.0, 6.0}));
  EXPECT_EQ(w.last_rotation(), static_cast<std::uint64_t>(kStart + 22));
  EXPECT_EQ(metric->get_total_count(), 6u);
  EXPECT_EQ(metric->get_total_sum(), 21.0);
  EXPECT_EQ(metric->window_statistics().count, 6u);
  EXPECT_EQ(metric->window_statistics().p50, 3.5);

  // Past the window every shard's samples leave it, whichever thread recorded them.
  at(400);
  ASSERT_TRUE(metric->record(7.0));
  EXPECT_EQ(window().sample_count(), 1u);
  EXPECT_EQ(metric->window_statistics().sum, 7.0);
  EXPECT_EQ(metric->get_total_count(), 7u);
}

TEST(Metric, ConcurrentRecordsAreAllCounted) {
  Metric m(MetricConfig{"m", MetricType::Histogram});
  constexpr int kThreads = 6, kEach = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&m, t] {
      // Thread t records t + 1, so one round over the six threads adds 1 + 2 + ... + 6 = 21. Whole
      // numbers this small add without rounding, so the totals are exact however the threads
      // interleave.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(m.record(t + 1));
    });
  // Readers meanwhile see a consistent window.
  for (int i = 0; i < 50; ++i) EXPECT_LE(m.window_statistics().count, std::uint64_t{kThreads * kEach});
  for (auto& t : threads) t.join();
  EXPECT_EQ(m.get_total_count(), std::uint64_t{kThreads * kEach});
  EXPECT_EQ(m.get_total_sum(), 21.0 * kEach);
  const WindowStatistics s = m.window_statistics();
  EXPECT_EQ(s.count, std::uint64_t{kThreads * kEach});
  EXPECT_EQ(s.sum, 21.0 * kEach);
  EXPECT_EQ(s.min, 1.0);
  EXPECT_EQ(s.max, 6.0);
}

// Bytes handed out by the allocator and not yet given back.
std::size_t bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  // Large blocks are mapped separately from the heap and counted in hblkhd; without it, big export
  // buffers would be missed.
  return m.uordblks + m.hblkhd;
#endif
}

// The process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  // The fields count pages, the second being resident memory, hence the page size below. If the
  // file can't be read, the value stays 0.
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct Growth {
  std::size_t in_use = 0, resident = 0;
};

// What 16 threads of a pool add to the process while all are still alive,
// each having run `export_once(t)` once: in turn, `prepare(t)` run on this
// thread before thread t starts, or all at once after every `prepare`.
Growth growth_over_pool(bool at_once, const std::function<void(int)>& prepare,
                        const std::function<void(int)>& export_once) {
  constexpr int kThreads = 16;
  // At once, all preparation is done before the first measurement and so is not counted. In turn,
  // it runs after it, so storage that a prepare newly allocates and keeps does count.
  if (at_once)
    for (int t = 0; t < kThreads; ++t) prepare(t);
  const std::size_t in_use = bytes_in_use(), resident = resident_bytes();
  std::mutex mutex;
  std::condition_variable changed;
  int may_export = 0;  // threads below this number export, each once
  int exported = 0;
  bool finish = false;
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return t < may_export; });
      // The lock is given up during the export, so exports released together can overlap.
      lock.unlock();
      export_once(t);
      lock.lock();
      ++exported;
      changed.notify_all();
      // The thread stays alive after its export, so anything it holds per thread is still there
      // when memory is measured.
      changed.wait(lock, [&] { return finish; });
    });
  }
  // At once, the loop runs a single time with t = 15, which releases all 16 threads together. In
  // turn, it releases thread 0, waits for its export, then thread 1, and so on.
  for (int t = at_once ? kThreads - 1 : 0; t < kThreads; ++t) {
    if (!at_once) prepare(t);
    std::unique_lock lock(mutex);
    may_export = t + 1;
    changed.notify_all();
    changed.wait(lock, [&] { return exported == may_export; });
  }
  // Measured while every thread has exported and is parked waiting for finish.
  const std::size_t in_use_after = bytes_in_use(), resident_after = resident_bytes();
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so a thread between checking finish and going to sleep can't miss the
    // wake-up.
    finish = true;
  }
  changed.notify_all();
  for (std::thread& t : pool) t.join();
  // The sizes are unsigned, so a process that shrank must count as 0 growth and not wrap to a huge
  // number.
  const auto grown = [](std::size_t before, std::size_t after) { return after > before ? after - before : 0; };
  return {grown(in_use, in_use_after), grown(resident, resident_after)};
}

// Exports that sort a whole window anew, each from another thread of a pool
// that lives on: what the exports keep afterwards does not grow with the
// threads that exported. An export needs about 26 bytes per sample while it
// runs; 16 threads keeping theirs would hold 16 times that. Resident memory
// is set against the same threads exporting a small window (their stacks
// and allocator arenas), for exports in turn only: buffers of exports that
// ran together are freed, but the allocator may keep them resident.
TEST(MetricExport, MemoryDoesNotGrowWithTheThreadsThatExported) {
  constexpr std::size_t kWindow = 60'000;
  // The limit is 26 * 60,000 = 1,560,000 bytes; 16 threads each keeping that much would hold
  // 24,960,000.
  constexpr std::size_t kOneExport = 26 * kWindow;
  struct Case {
    const char* name;
    int metrics;  // thread t exports metric t % metrics
    bool at_once;
  };
  const Case cases[] = {
      {"16 threads in turn, one metric", 1, false},
      {"16 threads at once, a metric each", 16, true},
  };
  const auto run = [](const Case& c, std::size_t window, std::vector<std::string>& texts) {
    util::ManualClock clock{system_clock::time_point(seconds(kStart))};
    std::vector<MetricsRegistry> registries(c.metrics);
    std::vector<std::shared_ptr<Metric>> metrics;
    for (MetricsRegistry& r : registries) {
      metrics.push_back(std::make_shared<Metric>(MetricConfig{"latency", MetricType::Histogram}, clock));
      // EXPECT and not ASSERT, because this lambda returns a Growth and a failed ASSERT returns
      // without a value.
      EXPECT_TRUE(r.register_metric(metrics.back()));
    }
    std::mt19937_64 rng(3);
    // Past the window every sample leaves it, so the next export sorts anew.
    const auto refill = [&](int t) {
      // The metrics share this clock. With 16 of them, the first is exported 6000 s after its last
      // sample and must still report its full window: samples leave at a later record, not at an
      // export.
      clock.advance(seconds(400));
      for (std::size_t i = 0; i < window; ++i)
        EXPECT_TRUE(metrics[t % c.metrics]->record(static_cast<double>(rng() >> 11) * 0x1p-53));
    };
    // Once from this thread first, so whatever an export keeps for later is there.
    for (int m = 0; m < c.metrics; ++m) {
      refill(m);
      (void)registries[m].export_prometheus();
    }
    // All 16 strings exist before the threads start, and each thread writes only its own, so no
    // lock is needed.
    texts.assign(16, "");
    return growth_over_pool(c.at_once, refill,
                            [&](int t) { texts[t] = registries[t % c.metrics].export_prometheus(); });
  };
  std::vector<std::string> texts;
  // The same pool over windows of 100 samples shows what the threads themselves cost in resident
  // memory.
  const Growth threads_alone = run(cases[0], 100, texts);
  for (const Case& c : cases) {
    const Growth g = run(c, kWindow, texts);
    // The count is that of the window alone. Counting the first fill as well would give at least
    // 120,000, so 60,000 also shows that the older samples had left before the export.
    for (int t = 0; t < 16; ++t)
      EXPECT_NE(texts[t].find("latency_count 60000\n"), std::string::npos) << c.name << ", thread " << t;
    EXPECT_LT(g.in_use, kOneExport) << c.name << ": bytes in use grew by " << g.in_use;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they keep freed memory for a while
    if (!c.at_once) {
      EXPECT_LT(g.resident, threads_alone.resident + kOneExport)
          << c.name << ": resident memory grew by " << g.resident << ", by " << threads_alone.resident
          << " for a small window";
    }
#endif
  }
}

}  // namespace
}  // namespace zorv::observability
