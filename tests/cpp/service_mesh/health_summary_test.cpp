/*
 * Checks how a list of probe results is reduced to counts, a success rate in percent, an overall
 * status and a mean response time.
 */
#include "zorv/service_mesh/health_summary.h"

#include <gtest/gtest.h>

namespace zorv::service_mesh {
namespace {

using namespace std::chrono_literals;

// Marks the first `healthy` entries of `total`. Callers must keep healthy <= total, as the index
// is not checked.
std::vector<HealthCheckResult> results(int healthy, int total) {
  std::vector<HealthCheckResult> out(static_cast<std::size_t>(total));
  for (int i = 0; i < healthy; ++i) out[static_cast<std::size_t>(i)].is_healthy = true;
  return out;
}

// The rate is healthy / total * 100, so 4 of 5 gives 80 and Healthy, 2 of 4 gives 50 and Degraded,
// and 1 of 3 is Unhealthy. An empty list gives 0 and Unknown instead of a division by zero.
TEST(HealthSummary, RateAndStatusTable) {
  const struct {
    int healthy, total;
    double rate;
    OverallHealth status;
    std::uint64_t unhealthy;
  } cases[] = {
      {4, 5, 80.0, OverallHealth::Healthy, 1},  {2, 4, 50.0, OverallHealth::Degraded, 2},
      {1, 3, 1.0 / 3.0 * 100.0, OverallHealth::Unhealthy, 2}, {0, 0, 0.0, OverallHealth::Unknown, 0},
      {5, 5, 100.0, OverallHealth::Healthy, 0}, {0, 2, 0.0, OverallHealth::Unhealthy, 2},
  };
  for (const auto& c : cases) {
    auto s = summarize("svc", results(c.healthy, c.total));
    EXPECT_EQ(s.service_name, "svc");
    EXPECT_EQ(s.total_checks, static_cast<std::uint64_t>(c.total));
    EXPECT_EQ(s.healthy_checks, static_cast<std::uint64_t>(c.healthy));
    EXPECT_EQ(s.unhealthy_checks, c.unhealthy);
    EXPECT_DOUBLE_EQ(s.success_rate, c.rate) << c.healthy << "/" << c.total;
    EXPECT_EQ(s.overall_status, c.status) << c.healthy << "/" << c.total;
  }
  EXPECT_EQ(overall_health_name(OverallHealth::Degraded), "Degraded");
  EXPECT_EQ(overall_health_name(OverallHealth::Unknown), "Unknown");
}

// (1500 + 2700) / 2 is 2100 us, which whole_millis cuts to 2. For 1 ns and 2 ns the mean of 1.5 is
// cut to 1.
TEST(HealthSummary, MeanResponseTimeKeepsWholeNanoseconds) {
  auto rs = results(2, 2);
  rs[0].response_time = 1500us;
  rs[1].response_time = 2700us;
  auto s = summarize("svc", rs);
  EXPECT_EQ(s.average_response_time, 2100us);
  EXPECT_EQ(whole_millis(s.average_response_time), 2u);
  rs[1].response_time = 2ns;
  rs[0].response_time = 1ns;
  EXPECT_EQ(summarize("svc", rs).average_response_time, 1ns);
}

}  // namespace
}  // namespace zorv::service_mesh
