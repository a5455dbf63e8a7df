#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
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

}  // namespace
}  // namespace zorv::observability
