// Python classes of rate limiting: ZORVRateLimitConfig (the gateway's
// setting), ZORVRateLimitStats, and the two limiters Python can name but
// never obtain.
#include <cstdint>

#include "zorv/gateway/rate_limit.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using gateway::RateLimitConfig;
using gateway::RateLimitStats;

// The empty braces keep the member defaults of RateLimitConfig: 10 requests per second, a burst of
// 20 and a window of 60 seconds.
RateLimitConfig make_config() { return {}; }
// Fills the struct by position, so the arguments must follow the order in which RateLimitConfig
// declares its members. The first two share a type: swapping them there would still compile and
// turn (5, 50, 1) into a rate of 50 and a burst of 5.
RateLimitConfig config_with_values(std::uint32_t requests_per_second, std::uint32_t burst_size,
                                   std::uint64_t window_seconds) {
  return {requests_per_second, burst_size, window_seconds};
}

// The Python constructor takes no arguments, so chosen values come either through the static
// method in one step or through the setters afterwards. The accessors are made from member
// pointers, which spares a handwritten function for each field.
ClassSpec build_config() {
  using C = RateLimitConfig;
  return ClassBuilder<C>("ZORVRateLimitConfig",
                         "ZORVRateLimitConfig()\n--\n\n"
                         "Configuration for rate limiting behavior.\n\n"
                         "This struct defines the parameters that control how the rate limiter behaves,\n"
                         "including the steady rate, burst capacity, and window duration.")
      .constructor<&make_config>()
      .static_method<&config_with_values>("py_new_with_values(requests_per_second, burst_size, window_seconds)\n--\n\n")
      .method<&member_value<&C::requests_per_second>>("get_requests_per_second($self)\n--\n\n")
      .method<&set_member<&C::requests_per_second>>("set_requests_per_second($self, value)\n--\n\n")
      .method<&member_value<&C::burst_size>>("get_burst_size($self)\n--\n\n")
      .method<&set_member<&C::burst_size>>("set_burst_size($self, value)\n--\n\n")
      .method<&member_value<&C::window_seconds>>("get_window_seconds($self)\n--\n\n")
      .method<&set_member<&C::window_seconds>>("set_window_seconds($self, value)\n--\n\n")
      .build();
}

// Positional again: both members are 64-bit counts, so the compiler would not notice a changed
// order.
RateLimitStats make_stats(std::uint64_t current_tokens, std::uint64_t total_requests) {
  return {current_tokens, total_requests};
}

// Each count is offered in two ways, as a read-write attribute and through a getter, both built on
// the same member pointer.
ClassSpec build_stats() {
  using S = RateLimitStats;
  return ClassBuilder<S>("ZORVRateLimitStats",
                         "ZORVRateLimitStats(current_tokens, total_requests)\n--\n\n"
                         "Statistics for rate limiting monitoring.\n\n"
                         "This struct contains metrics about a rate limiter bucket, including the current\n"
                         "number of available tokens and the total number of requests processed.")
      .constructor<&make_stats>()
      .field_rw<&S::current_tokens>("current_tokens", "Current number of available tokens in the bucket", "val")
      .field_rw<&S::total_requests>("total_requests", "Total number of requests processed by the bucket", "val")
      .method<&member_value<&S::current_tokens>>("get_current_tokens($self)\n--\n\n")
      .method<&member_value<&S::total_requests>>("get_total_requests($self)\n--\n\n")
      .build();
}

// Python never holds a limiter; these values only carry the class objects.
struct PyRateLimiter {};
// A type of its own, so that the two limiters are registered under distinct C++ types.
struct PySlidingWindowRateLimiter {};

// The class is tied to the empty placeholder, not to gateway::RateLimiter with its lock and bucket
// map.
ClassSpec build_limiter() {
  return ClassBuilder<PyRateLimiter>(
             "ZORVRateLimiter",
             "Token bucket based rate limiter implementation.\n\n"
             "This struct implements the token bucket algorithm for rate limiting, allowing\n"
             "for both steady-state rate limiting and temporary bursts of requests.")
      .build();
}

ClassSpec build_sliding() {
  return ClassBuilder<PySlidingWindowRateLimiter>(
             "ZORVSlidingWindowRateLimiter",
             "Sliding window rate limiter for fine-grained control.\n\n"
             "This struct implements a sliding window rate limiter, which provides more precise\n"
             "rate limiting by tracking all requests within a sliding time window.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The first argument is the C++ type behind the class: the two records use the gateway's structs,
// the two limiters the placeholders above.
ZORV_PY_CLASS(zorv::gateway::RateLimitConfig, "ZORVRateLimitConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::gateway::RateLimitStats, "ZORVRateLimitStats", zorv::py::build_stats)
ZORV_PY_CLASS(zorv::py::PyRateLimiter, "ZORVRateLimiter", zorv::py::build_limiter)
ZORV_PY_CLASS(zorv::py::PySlidingWindowRateLimiter, "ZORVSlidingWindowRateLimiter", zorv::py::build_sliding)
