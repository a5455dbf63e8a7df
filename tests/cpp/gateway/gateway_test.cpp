/*
 * Pins the default settings and the starting state of the gateway's parts, without sending a
 * request. Gateway::create is checked for the router, middleware, rate limiter and circuit breaker
 * it builds; breaker, load balancer and backend server are also constructed on their own. Changing
 * a default therefore means changing the expected value here.
 */
#include "zorv/gateway/gateway.h"

#include <gtest/gtest.h>

#include "zorv/gateway/load_balancer.h"

namespace zorv::gateway {
namespace {

TEST(GatewayConfig, DefaultsAreTheDocumentedOnes) {
  GatewayConfig c;
  EXPECT_EQ(c.listen_address, "0.0.0.0");
  EXPECT_EQ(c.listen_port, 8080);
  EXPECT_EQ(c.max_connections, 10000u);
  EXPECT_EQ(c.request_timeout_seconds, 30u);
  EXPECT_TRUE(c.enable_rate_limiting && c.enable_circuit_breaker && c.enable_load_balancing);
  EXPECT_TRUE(c.cors_enabled && c.enable_logging);
  // Vector comparison includes order, so rearranging an origin, method or header list fails as
  // well.
  EXPECT_EQ(c.cors_origins, (std::vector<std::string>{"*"}));
  EXPECT_EQ(c.cors_methods, (std::vector<std::string>{"GET", "POST", "PUT", "DELETE", "OPTIONS"}));
  EXPECT_EQ(c.cors_headers, (std::vector<std::string>{"Content-Type", "Authorization", "X-Requested-With"}));
  EXPECT_EQ(c.log_level, "info");
}

TEST(Gateway, IsAssembledFromTheDefaults) {
  auto g = Gateway::create();
  // ASSERT rather than EXPECT, because the next line dereferences the pointer; the later parts
  // follow the same pattern.
  ASSERT_TRUE(g->router());
  EXPECT_EQ(g->router()->route_count(), 0u);
  ASSERT_TRUE(g->middleware());
  EXPECT_TRUE(g->middleware()->empty());
  EXPECT_EQ(g->config().read()->listen_port, 8080);

  ASSERT_TRUE(g->rate_limiter());
  EXPECT_EQ(g->rate_limiter()->config.requests_per_second, 10u);
  EXPECT_EQ(g->rate_limiter()->config.burst_size, 20u);
  EXPECT_EQ(g->rate_limiter()->config.window_seconds, 60u);
  EXPECT_TRUE(g->rate_limiter()->buckets.read()->empty());

  ASSERT_TRUE(g->circuit_breaker());
  const auto& cfg = g->circuit_breaker()->config();
  EXPECT_EQ(cfg.failure_threshold, 5u);
  EXPECT_EQ(cfg.success_threshold, 3u);
  EXPECT_EQ(cfg.timeout_seconds, 60u);
  EXPECT_EQ(cfg.monitoring_period_seconds, 30u);
}

TEST(CircuitBreaker, StartsClosedWithZeroCountersAndTheConstructionTime) {
  // The two readings bracket the construction. steady_clock never goes backwards, and equality is
  // allowed because all three readings may fall on the same tick.
  auto before = std::chrono::steady_clock::now();
  // Zero thresholds are stored as given and do not open the breaker at construction.
  auto breaker = CircuitBreaker::create(CircuitBreakerConfig{0, 0, 0, 0});
  auto after = std::chrono::steady_clock::now();
  const auto& s = *breaker.shared_state();
  EXPECT_EQ(*s.state.read(), CircuitBreakerState::Closed);
  EXPECT_EQ(s.failure_count.load(), 0u);
  EXPECT_EQ(s.success_count.load(), 0u);
  EXPECT_EQ(s.consecutive_failures.load(), 0u);
  EXPECT_EQ(s.consecutive_successes.load(), 0u);
  EXPECT_FALSE(s.last_failure_time.read()->has_value());
  auto changed = *s.last_state_change.read();
  EXPECT_LE(before, changed);
  EXPECT_LE(changed, after);
  EXPECT_EQ(breaker.config().failure_threshold, 0u);
}

TEST(CircuitBreaker, CopiesShareTheStateButOwnTheirSettings) {
  CircuitBreakerConfig cfg;
  auto a = CircuitBreaker::create(cfg);
  // Changed after create, yet a still reports 5 below, so the breaker holds its own copy of the
  // settings. The copy b refers to the same state object as a, so a state change made through one
  // is visible through the other.
  cfg.failure_threshold = 99;
  auto b = a;
  EXPECT_EQ(a.shared_state(), b.shared_state());
  EXPECT_EQ(a.config().failure_threshold, 5u);
}

TEST(LoadBalancer, KeepsItsStrategyAndStartsEmpty) {
  LoadBalancer lb(LoadBalancerStrategy::ConsistentHash);
  EXPECT_EQ(lb.strategy, LoadBalancerStrategy::ConsistentHash);
  // Pins the numeric value too, so reordering the strategies in a way that shifts this one is
  // noticed.
  EXPECT_EQ(static_cast<int>(lb.strategy), 6);
  EXPECT_TRUE(lb.servers.read()->empty());
  EXPECT_TRUE(lb.server_stats.read()->empty());
  EXPECT_EQ(lb.counter, 0u);
}

TEST(BackendServer, Defaults) {
  // Only the first two members are given; the rest come from their defaults, and a server counts
  // as healthy from the start.
  BackendServer s{"b1", ""};
  EXPECT_EQ(s.weight, 1u);
  EXPECT_EQ(s.max_connections, 100u);
  EXPECT_EQ(s.health_check_path, "/health");
  EXPECT_TRUE(s.is_healthy);
}

}  // namespace
}  // namespace zorv::gateway
