// Class cells of the gateway records that other folders' classes convert
// (the service mesh's configuration holds a breaker setting and a strategy).
#pragma once

#include "zorv/gateway/circuit_breaker.h"
#include "zorv/gateway/load_balancer.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <>
ClassCell& class_cell<gateway::CircuitBreakerConfig>();
template <>
ClassCell& class_cell<gateway::LoadBalancerStrategy>();
}  // namespace zorv::py
