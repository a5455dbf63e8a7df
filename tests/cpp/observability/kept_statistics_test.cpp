#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zorv/util/clock.h"

#include "zorv/observability/metrics/metric.h"
#include "zorv/observability/metrics/registry.h"

namespace zorv::observability {
namespace {

TEST(KeptStatistics, FollowEveryNewSample) {
  auto metric = std::make_shared<Metric>(MetricConfig{"lat", MetricType::Histogram, "h"});
  ASSERT_TRUE(metric->record(4));
  ASSERT_TRUE(metric->record(1));
  EXPECT_EQ(metric->window_statistics().max, 4.0);
  EXPECT_EQ(metric->window_statistics().count, 2u);  // kept
  ASSERT_TRUE(metric->record(9));
  const WindowStatistics s = metric->window_statistics();
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.max, 9.0);
  EXPECT_EQ(s.sum, 14.0);

  MetricsRegistry registry;
  ASSERT_TRUE(registry.register_metric(metric));
  const std::string first = registry.export_prometheus();
  EXPECT_EQ(registry.export_prometheus(), first);
  ASSERT_TRUE(metric->record(1));
  EXPECT_NE(registry.export_prometheus().find("lat_count 4\n"), std::string::npos);
}

std::vector<std::uint64_t> bits_of(const WindowStatistics& s) {
  return {s.count,
          std::bit_cast<std::uint64_t>(s.sum),
          std::bit_cast<std::uint64_t>(s.min),
          std::bit_cast<std::uint64_t>(s.max),
          std::bit_cast<std::uint64_t>(s.avg),
          std::bit_cast<std::uint64_t>(s.p50),
          std::bit_cast<std::uint64_t>(s.p90),
          std::bit_cast<std::uint64_t>(s.p95),
          std::bit_cast<std::uint64_t>(s.p99)};
}

// Statistics kept between reads and brought up to date with the samples
// since, bit for bit what computing them from every sample gives: across
// signed zeros, infinities, repeats, NaN and bucket rotations.
TEST(KeptStatistics, UpdatedStatisticsEqualAFreshComputation) {
  util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
  std::mt19937_64 rng(7);
  const double specials[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e-300, -1e300};
  auto next_value = [&](bool allow_nan) {
    switch (rng() % 8) {
      case 0: return specials[rng() % 8];
      case 1: return allow_nan ? std::numeric_limits<double>::quiet_NaN() : 0.5;
      default: return std::ldexp(static_cast<double>(rng() % 100000) - 50000.0, -static_cast<int>(rng() % 20));
    }
  };
  auto check = [&](const char* step) {
    auto window = metric.window_snapshot();
    ASSERT_TRUE(window);
    std::vector<double> all;
    window->append_values_to(all);
    EXPECT_EQ(bits_of(metric.window_statistics()), bits_of(compute_window_statistics(all))) << step;
  };
  struct Step {
    const char* name;
    int records;
    bool nan;
    int seconds_after;
  };
  const Step steps[] = {
      {"small window", 100, false, 0},  {"past the radix size", 900, false, 0}, {"one more", 1, false, 0},
      {"a few more", 37, false, 0},     {"many more", 3000, false, 0},         {"with NaN", 50, true, 0},
      {"after NaN", 20, false, 0},      {"NaN gone", 2000, false, 320},      {"merged again", 5, false, 0},
      {"after a rotation", 600, false, 10}, {"and again", 1, false, 0},
  };
  for (const Step& step : steps) {
    if (step.seconds_after) clock.advance(std::chrono::seconds(step.seconds_after));
    for (int i = 0; i < step.records; ++i) ASSERT_TRUE(metric.record(next_value(step.nan)));
    check(step.name);
    check(step.name);  // kept as is
  }
  // A scrape after every few samples: each lands anywhere in the kept order,
  // so the sum is brought up to date from every kind of position.
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i <= round % 3; ++i) ASSERT_TRUE(metric.record(next_value(false)));
    check("a scrape after every few samples");
  }
}

// New values above every kept one, when the kept values end exactly at a sum
// checkpoint: the sum goes on from that last checkpoint, which must hold the
// sum of everything kept.
TEST(KeptStatistics, LargerValuesAfterAWholeNumberOfSumBlocks) {
  for (int kept : {512, 513, 576, 639, 640, 1024}) {
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"});
    for (int i = 0; i < kept; ++i) ASSERT_TRUE(metric.record(1.0));
    EXPECT_EQ(metric.window_statistics().sum, kept) << kept;
    ASSERT_TRUE(metric.record(2.0));
    EXPECT_EQ(metric.window_statistics().sum, kept + 2.0) << kept;
    ASSERT_TRUE(metric.record(3.0));
    ASSERT_TRUE(metric.record(0.5));
    EXPECT_EQ(metric.window_statistics().sum, kept + 5.5) << kept;
  }
}

// Statistics from every sample in the window, as a fresh computation gives,
// and whether the window holds enough numbers for the radix order.
struct Reference {
  WindowStatistics statistics;
  bool radix_order = false;
};

Reference reference_statistics(const Metric& metric) {
  auto window = metric.window_snapshot();
  if (!window) return {};
  std::vector<double> all;
  window->append_values_to(all);
  const auto numbers = std::count_if(all.begin(), all.end(), [](double v) { return !std::isnan(v); });
  return {compute_window_statistics(std::move(all)), numbers >= 512};
}

// Below the radix size the order of -0 and +0 depends on the order the
// samples were read in, which differs between shards and the snapshot: there
// zeros of either sign count as one value. The sum never depends on it.
void expect_same_statistics(const WindowStatistics& got, const Reference& reference, const std::string& where) {
  const WindowStatistics& want = reference.statistics;
  const bool exact = reference.radix_order;
  EXPECT_EQ(got.count, want.count) << where;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.sum), std::bit_cast<std::uint64_t>(want.sum))
      << where << ": " << got.sum << " vs " << want.sum;
  const double WindowStatistics::*fields[] = {&WindowStatistics::min, &WindowStatistics::max, &WindowStatistics::avg,
                                              &WindowStatistics::p50, &WindowStatistics::p90, &WindowStatistics::p95,
                                              &WindowStatistics::p99};
  for (auto f : fields) {
    const double a = got.*f, b = want.*f;
    const bool same = std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
                      (!exact && a == 0.0 && b == 0.0) || (!exact && std::isnan(a) && std::isnan(b));
    EXPECT_TRUE(same) << where << ": " << a << " vs " << b;
  }
}

// Single new values landing on and around the positions the ascending sum is
// taken up again from (every 64 and every 256 values, and the ends of
// blocks), right after many new values were merged in and again after one
// was put in place: the sum before each must be the one that holds there.
TEST(KeptStatistics, SingleNewValuesAroundSumCheckpoints) {
  const std::size_t ranks[] = {0, 1, 63, 64, 65, 127, 128, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 1279,
                               1280, 1281, 2047, 2048, 2999, 3000, 3100};
  for (std::size_t rank : ranks) {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    std::vector<double> values;
    for (int k = 0; k < 3000; ++k) values.push_back(k + 0.5);
    std::shuffle(values.begin(), values.end(), std::mt19937_64(rank));
    for (double v : values) ASSERT_TRUE(metric.record(v));
    ASSERT_EQ(metric.window_statistics().count, 3000u);
    clock.advance(std::chrono::seconds(10));
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(metric.record(k * 30 + 0.25));  // several into every block
    const std::string where = "rank " + std::to_string(rank);
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where + ", merged");
    // Below the value now at `rank`, then just above the one put in.
    const double v = static_cast<double>(rank) - 0.75;
    ASSERT_TRUE(metric.record(v));
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where + ", one in place");
    ASSERT_TRUE(metric.record(std::nextafter(v, 1e9)));
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where + ", and another");
  }
  // One new value at a time, anywhere in the order or beyond either end,
  // until the blocks it goes into fill up and split, again and again.
  {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    std::mt19937_64 rng(3);
    for (int k = 0; k < 1000; ++k) ASSERT_TRUE(metric.record(static_cast<double>(rng() % 100000)));
    for (int k = 0; k < 3000; ++k) {
      const std::uint64_t where = rng() % 8;
      const double v = where == 0 ? -1e9 - k : where == 1 ? 1e9 + k : static_cast<double>(rng() % 100000) + 0.5;
      ASSERT_TRUE(metric.record(v));
      if (k % 7 == 0 || k > 2900) {
        expect_same_statistics(metric.window_statistics(), reference_statistics(metric),
                               "one at a time, " + std::to_string(k));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  // Above every kept value, after merges that left the last block in every
  // size around a whole number of checkpoints.
  for (int kept = 2900; kept < 3100; ++kept) {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    for (int k = 0; k < kept; ++k) ASSERT_TRUE(metric.record(k + 0.5));
    ASSERT_EQ(metric.window_statistics().count, static_cast<std::uint64_t>(kept));
    clock.advance(std::chrono::seconds(10));
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(metric.record(k * 30 + 0.25));
    ASSERT_EQ(metric.window_statistics().count, static_cast<std::uint64_t>(kept + 100));
    ASSERT_TRUE(metric.record(1e9));
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric),
                           "above all after " + std::to_string(kept));
    if (::testing::Test::HasFailure()) return;
  }
}

// A random stream over every shard: recording threads that come and go (each
// new thread takes the next shard, so shard windows appear late), the clock
// moving on by less than a bucket, by whole buckets, past the window and
// back, NaN coming and going, runs of values above or below every kept one,
// and batch sizes on the sum-block, radix and chunk boundaries. Every read
// equals a fresh computation over the window.
TEST(KeptStatistics, RandomStreamsOverShardsRotationsAndClockSteps) {
  const std::size_t batch_sizes[] = {1, 2, 3, 63, 64, 65, 127, 128, 448, 511, 512, 513, 1023, 1024, 1025, 2048};
  const double specials[] = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::max()};
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    std::mt19937_64 rng(seed);
    // Beyond anything else recorded, for runs above or below every kept value.
    double low = -1e12, high = 1e12;
    bool nan_phase = false;
    auto next_value = [&](int kind) {
      switch (kind) {
        case 0: return high += 0.25;  // above every kept value
        case 1: return low -= 0.25;   // below every kept value
        case 2: return seed % 2 ? specials[rng() % std::size(specials)] : specials[rng() % 4];
        case 3: return static_cast<double>(rng() % 4);  // many repeats
        default: {
          if (nan_phase && rng() % 16 == 0) return std::numeric_limits<double>::quiet_NaN();
          return std::ldexp(static_cast<double>(rng() % 200001) - 100000.0, -static_cast<int>(rng() % 24));
        }
      }
    };
    auto record_batch = [&](std::size_t n, int kind) {
      for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(metric.record(next_value(kind)));
    };
    for (int step = 0; step < 400; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const int kind = static_cast<int>(rng() % 6);
      std::size_t n = rng() % 3 == 0 ? batch_sizes[rng() % std::size(batch_sizes)] : rng() % 40;
      if (rng() % 4 == 0) {
        // Up to the next sum-block, radix or chunk boundary of the whole
        // window, read there, then values above or below every kept one.
        const std::size_t in_window = metric.window_statistics().count;
        const std::size_t to = std::size_t{64} << (rng() % 5);
        record_batch(to - in_window % to, kind);
        expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where + " at a boundary");
        record_batch(1 + rng() % 3, static_cast<int>(rng() % 2));
      }
      switch (rng() % 10) {
        case 0: {
          // From a thread of its own: the next shard.
          std::vector<double> values;
          for (std::size_t i = 0; i < n; ++i) values.push_back(next_value(kind));
          std::thread([&] {
            for (double v : values) ASSERT_TRUE(metric.record(v));
          }).join();
          break;
        }
        case 1: clock.advance(std::chrono::seconds(rng() % 25)); break;
        case 2: clock.advance(-std::chrono::seconds(rng() % 25)); break;
        case 3:
          if (rng() % 3 == 0) clock.advance(std::chrono::seconds(300 + rng() % 40));
          break;
        case 4: nan_phase = !nan_phase; break;
        default: record_batch(n, kind); break;
      }
      if (rng() % 3 == 0) continue;  // several changes between reads
      const Reference want = reference_statistics(metric);
      expect_same_statistics(metric.window_statistics(), want, where);
      expect_same_statistics(metric.window_statistics(), want, where + " (kept)");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Readers racing recorders and each other: a reader that sorted the whole
// window may store its result after another reader merged newer samples in.
// Whatever state is kept, later reads must still see every sample once.
TEST(KeptStatistics, ReadersRacingRecordersKeepEverySampleOnce) {
  for (int round = 0; round < 6; ++round) {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    constexpr int kRecorders = 4, kReaders = 3, kEach = 3000;
    for (int t = 0; t < kRecorders; ++t)
      threads.emplace_back([&, t] {
        std::mt19937_64 rng(round * 100 + t);
        for (int i = 0; i < kEach; ++i) {
          const double v = std::ldexp(static_cast<double>(rng() % 20001) - 10000.0, -static_cast<int>(rng() % 8));
          ASSERT_TRUE(metric.record(v));
          // Rotations while the readers work, in half the rounds.
          if (round % 2 == 1 && t == 0 && i % 700 == 699) clock.advance(std::chrono::seconds(10));
        }
      });
    std::atomic<bool> counts_went_back{false};
    for (int r = 0; r < kReaders; ++r)
      threads.emplace_back([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
          const WindowStatistics s = metric.window_statistics();
          // Without rotations the window only grows.
          if (round % 2 == 0 && s.count < last) counts_went_back = true;
          last = s.count;
        }
      });
    for (int t = 0; t < kRecorders; ++t) threads[t].join();
    done = true;
    for (auto& th : threads)
      if (th.joinable()) th.join();
    EXPECT_FALSE(counts_went_back) << "round " << round;
    const std::string where = "round " + std::to_string(round);
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where);
    // New samples merge into whatever state the race left kept.
    for (int i = 0; i < 700; ++i) ASSERT_TRUE(metric.record(i * 0.5 - 100.0));
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where + " then more");
    ASSERT_TRUE(metric.record(1e9));
    expect_same_statistics(metric.window_statistics(), reference_statistics(metric), where + " then one");
  }
}

// Values of the kinds a window meets, each run of a kind recorded together.
class ValueMix {
 public:
  explicit ValueMix(std::uint64_t seed) : rng_(seed) {}
  enum Kind {
    kLatency,   // spread out, every mantissa bit in use
    kSpecial,   // signed zeros, infinities, subnormals, extremes
    kNegative,  // below zero, -0 among them
    kNarrow,    // a crowd of neighbouring doubles: many new values in one stretch of the order
    kRepeats,   // few distinct values
    kNaN,       // NaN among latencies
    kKinds
  };
  Kind any_kind() { return static_cast<Kind>(rng_() % kKinds); }
  double next(Kind kind) {
    switch (kind) {
      case kLatency: return -std::log1p(-static_cast<double>(rng_() >> 11) * 0x1.0p-53) * 0.02;
      case kSpecial: {
        static const double specials[] = {0.0,
                                          -0.0,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::denorm_min(),
                                          -std::numeric_limits<double>::denorm_min(),
                                          std::numeric_limits<double>::max(),
                                          -std::numeric_limits<double>::max()};
        return specials[rng_() % std::size(specials)];
      }
      case kNegative: return rng_() % 8 == 0 ? -0.0 : -std::ldexp(static_cast<double>(rng_() % 100000), -12);
      case kNarrow: {
        if (rng_() % 64 == 0) narrow_ = std::ldexp(static_cast<double>(rng_() % 1000), -8);
        return std::nextafter(narrow_, 1e300) + static_cast<double>(rng_() % 64) * std::ldexp(narrow_, -52);
      }
      case kRepeats: return static_cast<double>(rng_() % 3) - 1.0;
      default:
        return rng_() % 8 == 0 ? std::numeric_limits<double>::quiet_NaN() : next(kLatency);
    }
  }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
  double narrow_ = 0.5;
};

// Windows kept large while buckets close between reads, as at a scrape every
// 10 to 60 s while samples arrive: the oldest buckets leave, the buckets
// filled since the last read join, new values crowd into one part of the
// order or none, whole parts of it leave with one bucket, NaN comes and goes,
// shards join late, the clock jumps past the window or goes back, and the
// count of closed buckets passes 256 several times. Every read is bit for bit
// a fresh computation over the window.
TEST(KeptStatistics, BucketsClosingBetweenReadsOfLargeWindows) {
  for (std::uint64_t seed : {21u, 22u, 23u}) {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    ValueMix mix(seed);
    auto& rng = mix.rng();
    auto record = [&](std::size_t n, ValueMix::Kind kind) {
      for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(metric.record(mix.next(kind)));
    };
    for (int step = 0; step < 900; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      // A bucket's worth, of one kind or mixed, now and then from a new shard.
      const ValueMix::Kind kind = mix.any_kind();
      const std::size_t n = rng() % 4 == 0 ? rng() % 1500 : 20 + rng() % 80;
      if (rng() % 12 == 0) {
        std::vector<double> values;
        for (std::size_t i = 0; i < n; ++i) values.push_back(mix.next(kind));
        std::thread([&] {
          for (double v : values) ASSERT_TRUE(metric.record(v));
        }).join();
      } else {
        record(n, rng() % 3 == 0 ? kind : mix.any_kind());
      }
      const unsigned clock_step = static_cast<unsigned>(rng() % 40);
      if (clock_step < 24) {
        clock.advance(std::chrono::seconds(10));  // one bucket closes with the next sample
      } else if (clock_step < 30) {
        clock.advance(std::chrono::seconds(20 + rng() % 40));  // a scrape interval: several
      } else if (clock_step < 36) {
        clock.advance(std::chrono::seconds(rng() % 10));
      } else if (clock_step < 38) {
        clock.advance(-std::chrono::seconds(rng() % 30));
      } else if (clock_step == 38 && step % 100 == 38) {
        clock.advance(std::chrono::seconds(310));  // everything leaves
      }
      ASSERT_TRUE(metric.record(mix.next(ValueMix::kLatency)));
      if (rng() % 4 == 0) continue;  // buckets close between reads too
      const Reference want = reference_statistics(metric);
      expect_same_statistics(metric.window_statistics(), want, where);
      if (rng() % 8 == 0) expect_same_statistics(metric.window_statistics(), want, where + " (kept)");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A window of a million samples, read a few times: once whole, after a
// bucket closed, after a crowd of new values in one stretch, and after
// several buckets closed at once.
TEST(KeptStatistics, AWindowOfAMillionSamples) {
  util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  Metric metric(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
  ValueMix mix(5);
  constexpr std::size_t kPerBucket = 1'000'000 / 31;
  auto fill_bucket = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto kind = i % 97 == 0 ? ValueMix::kSpecial : i % 89 == 0 ? ValueMix::kNaN : ValueMix::kLatency;
      ASSERT_TRUE(metric.record(mix.next(kind)));
    }
    clock.advance(std::chrono::seconds(10));
  };
  for (int b = 0; b < 31; ++b) fill_bucket(kPerBucket);
  ASSERT_TRUE(metric.record(0.25));
  const auto check = [&](const char* where) {
    const Reference want = reference_statistics(metric);
    EXPECT_GE(want.statistics.count, 900'000u) << where;
    expect_same_statistics(metric.window_statistics(), want, where);
  };
  check("whole");
  fill_bucket(kPerBucket);
  ASSERT_TRUE(metric.record(0.5));
  check("after a bucket closed");
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(metric.record(mix.next(ValueMix::kNarrow)));
  check("after a crowd of new values");
  fill_bucket(kPerBucket / 2);
  clock.advance(std::chrono::seconds(25));
  ASSERT_TRUE(metric.record(mix.next(ValueMix::kNegative)));
  check("after several buckets closed");
}

// Readers racing recorders while buckets close, each reader through the
// registry's text export or the statistics: whatever order their updates
// take, the kept state stays that of some window, and once the recorders
// are done a read equals a fresh computation.
TEST(KeptStatistics, ReadersRacingRecordersAcrossClosingBuckets) {
  for (int round = 0; round < 3; ++round) {
    util::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    auto metric = std::make_shared<Metric>(MetricConfig{"lat", MetricType::Histogram, "h"}, clock);
    MetricsRegistry registry;
    ASSERT_TRUE(registry.register_metric(metric));
    constexpr int kRecorders = 3, kEach = 12000;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad_reads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kRecorders; ++t)
      threads.emplace_back([&, t] {
        while (reads.load() < 2) std::this_thread::yield();  // both readers under way
        ValueMix mix(static_cast<std::uint64_t>(round * 10 + t));
        for (int i = 0; i < kEach; ++i) {
          ASSERT_TRUE(metric->record(mix.next(i % 500 < 50 ? mix.any_kind() : ValueMix::kLatency)));
          if (t == 0 && i % 250 == 249) clock.advance(std::chrono::seconds(10 + 10 * (i % 3)));
        }
      });
    for (int r = 0; r < 2; ++r)
      threads.emplace_back([&, r] {
        for (bool first = true; !done.load(); first = false) {
          if (first) ++reads;
          if (r == 0) {
            const WindowStatistics s = metric->window_statistics();
            if (s.count > std::uint64_t{kRecorders} * kEach) ++bad_reads;
          } else if (registry.export_prometheus().find("lat_count ") == std::string::npos) {
            ++bad_reads;
          }
        }
      });
    for (int t = 0; t < kRecorders; ++t) threads[t].join();
    done = true;
    for (auto& th : threads)
      if (th.joinable()) th.join();
    EXPECT_EQ(bad_reads.load(), 0) << "round " << round;
    const std::string where = "round " + std::to_string(round);
    expect_same_statistics(metric->window_statistics(), reference_statistics(*metric), where);
    clock.advance(std::chrono::seconds(10));
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(metric->record(i * 0.25 - 10.0));
    expect_same_statistics(metric->window_statistics(), reference_statistics(*metric), where + " then more");
  }
}

}  // namespace
}  // namespace zorv::observability
