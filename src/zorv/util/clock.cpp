/*
 * Hands out wall and monotonic time, either from the real clocks through one shared object without
 * state or from a settable clock whose two time points share one mutex. Code that takes a Clock
 * reference works with both. The free functions turn a wall time into a count since the Unix epoch
 * and touch no shared state.
 */
#include "zorv/util/clock.h"

namespace zorv::util {

using std::chrono::steady_clock;
using std::chrono::system_clock;

Clock::~Clock() = default;

namespace {
class SystemClockSource final : public Clock {
 public:
  system_clock::time_point wall() const override { return system_clock::now(); }
  steady_clock::time_point monotonic() const override { return steady_clock::now(); }
};
}  // namespace

const Clock& system_clock_source() {
  // Built on the first call; C++ makes that initialisation safe when several threads arrive at
  // once.
  static const SystemClockSource source;
  return source;
}

ManualClock::ManualClock(system_clock::time_point wall_start, steady_clock::time_point monotonic_start)
    : wall_(wall_start), monotonic_(monotonic_start) {}

system_clock::time_point ManualClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

steady_clock::time_point ManualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void ManualClock::set_wall(system_clock::time_point t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void ManualClock::set_monotonic(steady_clock::time_point t) {
  std::lock_guard lock(mutex_);
  // An earlier time is dropped without notice, which keeps the monotonic clock from running back.
  if (t > monotonic_) monotonic_ = t;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  // The cast truncates towards zero, so on a platform with microsecond ticks an advance of 1500 ns
  // moves the clock by 1 us.
  wall_ += std::chrono::duration_cast<system_clock::duration>(d);
  if (d.count() > 0) monotonic_ += std::chrono::duration_cast<steady_clock::duration>(d);
}

bool before_unix_epoch(system_clock::time_point t) noexcept { return t.time_since_epoch().count() < 0; }

std::int64_t unix_seconds(system_clock::time_point t) noexcept {
  // Truncation makes half a second before the epoch come out as 0, the same as the epoch itself;
  // before_unix_epoch tells the two apart.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::int64_t unix_millis(system_clock::time_point t) noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t unix_micros(system_clock::time_point t) noexcept {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

double unix_seconds_f64(system_clock::time_point t) noexcept {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace zorv::util
