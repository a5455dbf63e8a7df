// Python classes of the circuit breaker: ZORVCircuitBreakerConfig (the
// gateway's setting), ZORVCircuitBreakerMetrics, ZORVCircuitBreakerState and
// ZORVCircuitBreaker, which Python can name but never obtain.
#include <cstdint>
#include <string>

#include "zorv/gateway/circuit_breaker.h"
#include "zorv/gateway/py_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using gateway::CircuitBreakerConfig;
using gateway::CircuitBreakerMetrics;
using gateway::CircuitBreakerState;

// The empty braces keep the struct's member initialisers, so Python starts with thresholds 5 and 3
// and periods of 60 and 30 seconds.
CircuitBreakerConfig make_config() { return {}; }
// Fills the struct by position, so the arguments must follow the declaration order of
// CircuitBreakerConfig. Neighbouring fields share a type, and swapping two of them would still
// compile: 5 and 3 would silently become 3 and 5. Values are not checked, so a threshold of 0 is
// kept as it is.
CircuitBreakerConfig config_with_values(std::uint32_t failure_threshold, std::uint32_t success_threshold,
                                        std::uint64_t timeout_seconds, std::uint64_t monitoring_period_seconds) {
  return {failure_threshold, success_threshold, timeout_seconds, monitoring_period_seconds};
}

// Each setting is exposed as a get_ and set_ method pair instead of an attribute, so Python code
// calls get_timeout_seconds(). A setter changes just the config object it is called on:
// CircuitBreaker::create stores a copy, and later changes do not reach a breaker that already
// exists.
ClassSpec build_config() {
  using C = CircuitBreakerConfig;
  return ClassBuilder<C>("ZORVCircuitBreakerConfig",
                         "ZORVCircuitBreakerConfig()\n--\n\n"
                         "Configuration for circuit breaker behavior.\n\n"
                         "This struct defines the thresholds and timeouts that control how the circuit breaker\n"
                         "transitions between states.")
      .constructor<&make_config>()
      .static_method<&config_with_values>(
          "py_new_with_values(failure_threshold, success_threshold, timeout_seconds, monitoring_period_seconds)"
          "\n--\n\n")
      .method<&member_value<&C::failure_threshold>>("get_failure_threshold($self)\n--\n\n")
      .method<&set_member<&C::failure_threshold>>("set_failure_threshold($self, value)\n--\n\n")
      .method<&member_value<&C::success_threshold>>("get_success_threshold($self)\n--\n\n")
      .method<&set_member<&C::success_threshold>>("set_success_threshold($self, value)\n--\n\n")
      .method<&member_value<&C::timeout_seconds>>("get_timeout_seconds($self)\n--\n\n")
      .method<&set_member<&C::timeout_seconds>>("set_timeout_seconds($self, value)\n--\n\n")
      .method<&member_value<&C::monitoring_period_seconds>>("get_monitoring_period_seconds($self)\n--\n\n")
      .method<&set_member<&C::monitoring_period_seconds>>(
          "set_monitoring_period_seconds($self, value)\n--\n\n")
      .build();
}

// Stores the caller's figures as they come, again by position. Nothing ties `state` to the names
// in CircuitBreakerState or compares the counts with each other, so 7 consecutive failures beside
// a failure_count of 2 are accepted.
CircuitBreakerMetrics make_metrics(std::string state, std::uint64_t failure_count, std::uint64_t success_count,
                                   std::uint64_t consecutive_failures, std::uint64_t consecutive_successes) {
  return {std::move(state), failure_count, success_count, consecutive_failures, consecutive_successes};
}

// Registers getters but no setters, so a metrics object keeps the figures it was constructed with.
// Newer figures need a new object, and the constructor takes all five values because make_metrics
// has no defaults.
ClassSpec build_metrics() {
  using M = CircuitBreakerMetrics;
  return ClassBuilder<M>(
             "ZORVCircuitBreakerMetrics",
             "ZORVCircuitBreakerMetrics(state, failure_count, success_count, consecutive_failures, "
             "consecutive_successes)\n--\n\n"
             "Metrics for monitoring circuit breaker performance.\n\n"
             "This struct contains statistics about the circuit breaker's performance, including\n"
             "success and failure counts, consecutive success/failure streaks, and current state.")
      .constructor<&make_metrics>()
      .method<&member_value<&M::state>>("get_state($self)\n--\n\n")
      .method<&member_value<&M::failure_count>>("get_failure_count($self)\n--\n\n")
      .method<&member_value<&M::success_count>>("get_success_count($self)\n--\n\n")
      .method<&member_value<&M::consecutive_failures>>("get_consecutive_failures($self)\n--\n\n")
      .method<&member_value<&M::consecutive_successes>>("get_consecutive_successes($self)\n--\n\n")
      .build();
}

// Publishes the enumerators as named members and registers no constructor. The list is written by
// hand: a state added to the C++ enum stays without a Python name until it is added here too.
ClassSpec build_state() {
  return ClassBuilder<CircuitBreakerState>(
             "ZORVCircuitBreakerState",
             "Represents the three states of a circuit breaker.\n\n"
             "The circuit breaker transitions between these states based on the success and failure\n"
             "patterns of the protected operations.")
      .enumeration({{"Closed", CircuitBreakerState::Closed},
                    {"Open", CircuitBreakerState::Open},
                    {"HalfOpen", CircuitBreakerState::HalfOpen}})
      .build();
}

// Only the name and docstring are registered, with no constructor and no methods. Breakers come
// from CircuitBreaker::create on the C++ side, as the class's own constructor is private.
ClassSpec build_breaker() {
  return ClassBuilder<gateway::CircuitBreaker>(
             "ZORVCircuitBreaker",
             "Basic circuit breaker implementation.\n\n"
             "This struct provides a thread-safe circuit breaker that protects against cascading failures\n"
             "by monitoring the success and failure patterns of operations and transitioning between states\n"
             "(Closed, Open, HalfOpen) based on configurable thresholds.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Each line ties a C++ type to its Python name and build function. The name is written here and
// again inside the builder, so a rename has to touch both places.
ZORV_PY_CLASS(zorv::gateway::CircuitBreakerConfig, "ZORVCircuitBreakerConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::gateway::CircuitBreakerMetrics, "ZORVCircuitBreakerMetrics", zorv::py::build_metrics)
ZORV_PY_CLASS(zorv::gateway::CircuitBreakerState, "ZORVCircuitBreakerState", zorv::py::build_state)
ZORV_PY_CLASS(zorv::gateway::CircuitBreaker, "ZORVCircuitBreaker", zorv::py::build_breaker)
