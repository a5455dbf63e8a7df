// gateway/ — the gateway records: routes and their router, rate limiting, the
// circuit breaker, the load balancer and the assembly of them. Uses: base,
// util, rt. Start reading at gateway.h.
//
// The gateway assembly: default configuration, its own router, an empty
// middleware list and, as the configuration's switches say, a rate limiter
// and a circuit breaker. Built complete and never changed afterwards; parts
// behind shared handles go with their last holder. Safe on any thread.
#pragma once

#include <memory>
#include <vector>

#include "zorv/gateway/circuit_breaker.h"
#include "zorv/gateway/config.h"
#include "zorv/gateway/rate_limit.h"
#include "zorv/gateway/router.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv::gateway {

class Gateway {
 public:
  // Builds a gateway from GatewayConfig's defaults. Never fails.
  static std::unique_ptr<Gateway> create();

  const std::shared_ptr<Router>& router() const noexcept { return router_; }
  const std::shared_ptr<std::vector<std::shared_ptr<Middleware>>>& middleware() const noexcept {
    return middleware_;
  }
  const rt::FairRwLock<GatewayConfig>& config() const noexcept { return config_; }
  // Present when the configuration enables it (always, with the defaults).
  const std::shared_ptr<RateLimiter>& rate_limiter() const noexcept { return rate_limiter_; }
  const std::shared_ptr<CircuitBreaker>& circuit_breaker() const noexcept { return circuit_breaker_; }

  explicit Gateway(GatewayConfig config) : config_(std::move(config)) {}

 private:
  std::shared_ptr<Router> router_;
  std::shared_ptr<std::vector<std::shared_ptr<Middleware>>> middleware_;
  rt::FairRwLock<GatewayConfig> config_;
  std::shared_ptr<RateLimiter> rate_limiter_;
  std::shared_ptr<CircuitBreaker> circuit_breaker_;
};

}  // namespace zorv::gateway
