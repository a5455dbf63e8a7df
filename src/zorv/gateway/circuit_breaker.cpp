/*
 * Copies of a created breaker share its state but carry their own config; separate create calls
 * share nothing.
 */
#include "zorv/gateway/circuit_breaker.h"

namespace zorv::gateway {

CircuitBreaker CircuitBreaker::create(const CircuitBreakerConfig& config) {
  auto state = std::make_shared<CircuitBreakerSharedState>(std::chrono::steady_clock::now());
  return CircuitBreaker(std::move(state), config);
}

}  // namespace zorv::gateway
