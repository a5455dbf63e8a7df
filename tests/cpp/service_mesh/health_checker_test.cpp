#include "zorv/service_mesh/health_checker.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/mesh_standin.h"

namespace zorv::service_mesh {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<HealthChecker> checker(std::chrono::nanoseconds interval) {
  auto c = HealthChecker::create(interval);
  EXPECT_TRUE(c);
  return *c;
}

// Waits (bounded) until the service holds at least `n` results.
std::vector<HealthCheckResult> wait_for_results(const HealthChecker& c, const std::string& service, std::size_t n,
                                                std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = c.get_health_status(service);
    if (r && r->size() >= n) return *r;
    std::this_thread::sleep_for(5ms);
  }
  return *c.get_health_status(service);
}

TEST(HealthChecker, ZeroIntervalIsRefused) {
  auto c = HealthChecker::create(0s);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "Service mesh error: Check interval must be greater than zero");
}

TEST(HealthChecker, UnknownServiceHasNoResultsAndAnUnknownSummary) {
  auto c = checker(30s);
  EXPECT_TRUE(c->get_health_status("never")->empty());
  auto s = c->get_service_health_summary("never");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->service_name, "never");
  EXPECT_EQ(s->total_checks, 0u);
  EXPECT_EQ(s->overall_status, OverallHealth::Unknown);
  EXPECT_TRUE(c->stop_health_check("never", "x"));
  EXPECT_EQ(c->task_count(), 0u);
}

TEST(HealthChecker, ProbesPeriodicallyAndKeepsTheNewestHundred) {
  testing::MeshStandin peers;
  auto c = checker(1ms);
  ASSERT_TRUE(c->start_health_check("svc", peers.tcp_address()));
  auto results = wait_for_results(*c, "svc", 100);
  ASSERT_EQ(results.size(), 100u);
  // More ticks never grow the list beyond the bound.
  std::this_thread::sleep_for(50ms);
  auto later = *c->get_health_status("svc");
  EXPECT_EQ(later.size(), 100u);
  for (const auto& r : later) {
    EXPECT_TRUE(r.is_healthy);
    EXPECT_EQ(r.service_name, "unknown");
    EXPECT_EQ(r.endpoint, peers.tcp_address());
  }
}

TEST(HealthChecker, EndpointsOfOneServiceShareOneList) {
  auto c = checker(1ms);
  ASSERT_TRUE(c->start_health_check("svc", "127.0.0.1:1"));
  ASSERT_TRUE(c->start_health_check("svc", "127.0.0.2:1"));
  ASSERT_TRUE(c->start_health_check("other", "127.0.0.3:1"));
  auto results = wait_for_results(*c, "svc", 100);
  std::this_thread::sleep_for(30ms);
  results = *c->get_health_status("svc");
  EXPECT_EQ(results.size(), 100u);
  bool first = false, second = false;
  for (const auto& r : results) {
    first |= r.endpoint == "127.0.0.1:1";
    second |= r.endpoint == "127.0.0.2:1";
    EXPECT_FALSE(r.is_healthy);
  }
  EXPECT_TRUE(first && second);
  EXPECT_EQ(c->task_count(), 3u);
}

TEST(HealthChecker, SecondStartOfAPairReplacesItsTask) {
  auto c = checker(1h);
  ASSERT_TRUE(c->start_health_check("svc", "127.0.0.1:1"));
  ASSERT_TRUE(c->start_health_check("svc", "127.0.0.1:1"));
  EXPECT_EQ(c->task_count(), 1u);
  // Each start probes at once; with an hour's interval only the surviving
  // task's first probe (and at most the replaced task's, if it had already
  // begun) can have stored a result.
  auto results = wait_for_results(*c, "svc", 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(c->get_health_status("svc")->size(), 2u);
  EXPECT_GE(results.size(), 1u);
  // Names differ by case: a different service and a second task.
  ASSERT_TRUE(c->start_health_check("SVC", "127.0.0.1:1"));
  EXPECT_EQ(c->task_count(), 2u);
}

TEST(HealthChecker, StopDropsResultsAndTheTaskStoresAgain) {
  auto c = checker(20ms);
  ASSERT_TRUE(c->start_health_check("svc", "127.0.0.1:1"));
  ASSERT_TRUE(c->start_health_check("keep", "127.0.0.1:1"));
  constexpr std::size_t kBefore = 10;
  ASSERT_GE(wait_for_results(*c, "svc", kBefore).size(), kBefore);
  wait_for_results(*c, "keep", 1);
  ASSERT_TRUE(c->stop_health_check("svc", "some other endpoint"));
  // The results before are gone: what is there came from ticks since, of
  // which a stall of this thread for a whole tick or two lets in a few.
  auto right_after = *c->get_health_status("svc");
  EXPECT_LT(right_after.size(), kBefore);
  EXPECT_FALSE(c->get_health_status("keep")->empty());
  EXPECT_GE(wait_for_results(*c, "svc", 2).size(), 2u);
  EXPECT_EQ(c->task_count(), 2u);
}

TEST(HealthChecker, SilentHttpEndpointDoesNotHangTheChecker) {
  testing::MeshStandin peers;
  auto c = checker(1h);
  ASSERT_TRUE(c->start_health_check("silent", peers.silent_url()));
  // The other calls answer while the probe waits for its timeout.
  EXPECT_TRUE(c->get_health_status("silent")->empty());
  ASSERT_TRUE(c->start_health_check("tcp", peers.tcp_address()));
  EXPECT_EQ(wait_for_results(*c, "tcp", 1).size(), 1u);
  auto results = wait_for_results(*c, "silent", 1, 30s);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].is_healthy);
  EXPECT_EQ(results[0].error_message, "Health check timed out after 5s");
}

TEST(HealthChecker, InvalidHttpEndpointNeverStoresAResult) {
  auto c = checker(1ms);
  ASSERT_TRUE(c->start_health_check("bad", "http://bad host/"));
  ASSERT_TRUE(c->start_health_check("good", "127.0.0.1:1"));
  wait_for_results(*c, "good", 20);
  EXPECT_TRUE(c->get_health_status("bad")->empty());
}

TEST(HealthChecker, DestroyingTheCheckerEndsItsTasks) {
  testing::MeshStandin peers;
  auto c = checker(1ms);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c->start_health_check("svc" + std::to_string(i), peers.http_url("/")));
  ASSERT_TRUE(c->start_health_check("silent", peers.silent_url()));
  wait_for_results(*c, "svc0", 3);
  c.reset();  // joins the probe thread; a hang here fails the test by its timeout
}

}  // namespace
}  // namespace zorv::service_mesh
