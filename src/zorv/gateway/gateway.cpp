/*
 * Assembles a gateway from default settings, building the parts first and then moving them into
 * the new object.
 */
#include "zorv/gateway/gateway.h"

namespace zorv::gateway {

std::unique_ptr<Gateway> Gateway::create() {
  GatewayConfig config;
  auto router = std::make_shared<Router>();
  auto middleware = std::make_shared<std::vector<std::shared_ptr<Middleware>>>();
  // Stays null when its switch is off, so holders must test it; the breaker below behaves alike.
  std::shared_ptr<RateLimiter> limiter;
  if (config.enable_rate_limiting) limiter = std::make_shared<RateLimiter>(RateLimitConfig{10, 20, 60});
  std::shared_ptr<CircuitBreaker> breaker;
  if (config.enable_circuit_breaker)
    breaker = std::make_shared<CircuitBreaker>(CircuitBreaker::create(CircuitBreakerConfig{5, 3, 60, 30}));
  // Moves `config` away, so the switches must be read before this line.
  auto gateway = std::make_unique<Gateway>(std::move(config));
  gateway->router_ = std::move(router);
  gateway->middleware_ = std::move(middleware);
  gateway->rate_limiter_ = std::move(limiter);
  gateway->circuit_breaker_ = std::move(breaker);
  return gateway;
}

}  // namespace zorv::gateway
