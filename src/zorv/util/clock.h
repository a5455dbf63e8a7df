// Clocks: an injectable source of wall and monotonic time, and Unix-epoch
// conversions. Wall time is only for what records show; intervals and
// expiries use the monotonic clock. `system_clock_source()` is a process-wide
// immutable object; `ManualClock` is internally locked. Both thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace zorv::util {

class Clock {
 public:
  virtual ~Clock();
  virtual std::chrono::system_clock::time_point wall() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The real clocks (std::chrono::system_clock and steady_clock).
const Clock& system_clock_source();

// A clock for tests: starts at the given times and moves only when told.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{},
                       std::chrono::steady_clock::time_point monotonic_start = std::chrono::steady_clock::time_point{});
  std::chrono::system_clock::time_point wall() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void set_wall(std::chrono::system_clock::time_point t);
  void set_monotonic(std::chrono::steady_clock::time_point t);
  // Moves both clocks forward by `d` (a negative `d` moves the wall clock only
  // backwards; the monotonic clock never goes back).
  void advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point monotonic_;
};

// True when `t` lies before 1970-01-01 00:00:00 UTC.
bool before_unix_epoch(std::chrono::system_clock::time_point t) noexcept;

// Whole seconds / milliseconds / microseconds since the Unix epoch, truncated
// towards zero (negative before 1970).
std::int64_t unix_seconds(std::chrono::system_clock::time_point t) noexcept;
std::int64_t unix_millis(std::chrono::system_clock::time_point t) noexcept;
std::int64_t unix_micros(std::chrono::system_clock::time_point t) noexcept;

// Seconds since the epoch as a double (fraction kept).
double unix_seconds_f64(std::chrono::system_clock::time_point t) noexcept;

}  // namespace zorv::util
