// Rate-limit settings and statistics, and the limiter records the gateway holds.
//
// The gateway builds a token-bucket limiter with an empty bucket map; nothing
// takes a token or fills a bucket, so the map stays empty. Safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "zorv/rt/fair_rw_lock.h"

namespace zorv::gateway {

// Steady rate, burst capacity and window; stored as given, never validated.
struct RateLimitConfig {
  std::uint32_t requests_per_second = 10;
  std::uint32_t burst_size = 20;
  std::uint64_t window_seconds = 60;
};

struct RateLimitStats {
  std::uint64_t current_tokens = 0;
  std::uint64_t total_requests = 0;
};

// One client's bucket: plain data.
struct RateLimitBucket {
  std::uint64_t tokens = 0;
  std::uint64_t total_requests = 0;
};

// Token-bucket limiter: buckets by client key.
struct RateLimiter {
  explicit RateLimiter(RateLimitConfig c) : config(c) {}

  rt::FairRwLock<std::unordered_map<std::string, std::shared_ptr<RateLimitBucket>>> buckets;
  RateLimitConfig config;
};

// Sliding-window limiter; the system builds none.
struct SlidingWindowRateLimiter {
  RateLimitConfig config;
};

}  // namespace zorv::gateway
