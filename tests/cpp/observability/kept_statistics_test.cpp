#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zorv::observability
