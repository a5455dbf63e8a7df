// Circuit-breaker settings, metrics, states and the breaker record.
//
// The gateway and the service mesh each build a breaker at construction and
// keep it behind a shared handle; nothing moves it between states yet, so its
// shared state keeps its starting values (Closed, zero counters, no failure,
// the construction time as last change). The counters sit outside the locks
// as atomics so that a future updater needs no lock. Safe on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zorv/rt/fair_rw_lock.h"

namespace zorv::gateway {

enum class CircuitBreakerState : std::uint8_t { Closed = 0, Open = 1, HalfOpen = 2 };

// Thresholds and periods of a breaker; stored as given, never validated.
struct CircuitBreakerConfig {
  std::uint32_t failure_threshold = 5;
  std::uint32_t success_threshold = 3;
  std::uint64_t timeout_seconds = 60;
  std::uint64_t monitoring_period_seconds = 30;
};

// A snapshot of a breaker's figures; `state` is free text.
struct CircuitBreakerMetrics {
  std::string state;
  std::uint64_t failure_count = 0;
  std::uint64_t success_count = 0;
  std::uint64_t consecutive_failures = 0;
  std::uint64_t consecutive_successes = 0;
};

struct CircuitBreakerSharedState {
  explicit CircuitBreakerSharedState(std::chrono::steady_clock::time_point created)
      : last_state_change(created) {}

  rt::FairRwLock<CircuitBreakerState> state{CircuitBreakerState::Closed};
  std::atomic<std::uint64_t> failure_count{0};
  std::atomic<std::uint64_t> success_count{0};
  std::atomic<std::uint64_t> consecutive_failures{0};
  std::atomic<std::uint64_t> consecutive_successes{0};
  rt::FairRwLock<std::optional<std::chrono::steady_clock::time_point>> last_failure_time;
  rt::FairRwLock<std::chrono::steady_clock::time_point> last_state_change;
};

class CircuitBreaker {
 public:
  // Reads the monotonic clock once and builds a Closed breaker holding a copy
  // of `config` (not validated). Never fails.
  static CircuitBreaker create(const CircuitBreakerConfig& config);

  const CircuitBreakerConfig& config() const noexcept { return config_; }
  // The state, which the several owners of this breaker share.
  const std::shared_ptr<CircuitBreakerSharedState>& shared_state() const noexcept { return state_; }

 private:
  CircuitBreaker(std::shared_ptr<CircuitBreakerSharedState> state, const CircuitBreakerConfig& config)
      : state_(std::move(state)), config_(config) {}

  std::shared_ptr<CircuitBreakerSharedState> state_;
  CircuitBreakerConfig config_;
};

}  // namespace zorv::gateway
