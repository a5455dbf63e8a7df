#include "zorv/rt/memory_return.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <optional>

namespace zorv::rt {

using clock = std::chrono::steady_clock;

namespace {

// When the process last began a trim, as a count of the clock's ticks.
std::atomic<clock::rep> g_last_trim{clock::time_point::min().time_since_epoch().count()};

clock::time_point trims_allowed_from() {
  const clock::time_point last{clock::duration(g_last_trim.load(std::memory_order_relaxed))};
  return last == clock::time_point::min() ? last : last + MemoryReturn::kTrimPause;
}

// Trims the heap unless a trim began in the process within kTrimPause.
bool trim_heap() {
  const clock::time_point now = clock::now();
  clock::rep last = g_last_trim.load(std::memory_order_relaxed);
  for (;;) {
    const clock::time_point at{clock::duration(last)};
    if (at != clock::time_point::min() && now - at < MemoryReturn::kTrimPause) return false;
    if (g_last_trim.compare_exchange_weak(last, now.time_since_epoch().count(), std::memory_order_relaxed)) break;
  }
  ::malloc_trim(0);
  return true;
}

}  // namespace

struct MemoryReturn::State : std::enable_shared_from_this<State> {
  State(boost::asio::io_context& io, clock::duration q, clock::duration l)
      : timer(io), quiet(q), longest(std::max(l, q)) {}

  std::mutex mu;  // every use of the timer and of the fields below
  boost::asio::steady_timer timer;
  const clock::duration quiet;
  const clock::duration longest;
  std::uint64_t serial = 0;  // of the latest wait: an earlier wait's wake-up does nothing
  bool busy = false;         // a wake-up trims, outside the lock
  bool closed = false;
  std::optional<clock::time_point> first;  // the first release since the last trim began
  clock::time_point last;
  std::atomic<std::uint64_t> trims{0};

  // Requires mu and first.
  clock::time_point due_locked() const {
    return std::max(std::min(last + quiet, *first + longest), trims_allowed_from());
  }

  // Requires mu. Waits for what is due next, instead of any earlier wait; a
  // busy wake-up arms when it ends.
  void arm_locked() {
    if (closed || busy || !first) return;
    timer.expires_at(due_locked());
    timer.async_wait([weak = weak_from_this(), s = ++serial](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->on_timer(s);
    });
  }

  void on_timer(std::uint64_t s) {
    std::unique_lock l(mu);
    if (closed || busy || s != serial || !first) return;
    if (clock::now() < due_locked()) {  // released again since the wait began
      arm_locked();
      return;
    }
    busy = true;
    first.reset();
    l.unlock();
    // Outside the lock: a release meanwhile only notes its time.
    const bool trimmed = trim_heap();
    l.lock();
    busy = false;
    if (trimmed) trims.fetch_add(1, std::memory_order_relaxed);
    // Another owner's trim came first: this one waits for the pause.
    if (!trimmed && !first) first = last;
    arm_locked();
  }
};

MemoryReturn::MemoryReturn(boost::asio::io_context& io, std::chrono::milliseconds quiet,
                           std::chrono::milliseconds longest)
    : state_(std::make_shared<State>(io, quiet, longest)) {}

MemoryReturn::~MemoryReturn() {
  {
    std::lock_guard l(state_->mu);
    state_->closed = true;
    state_->timer.cancel();
  }
}

void MemoryReturn::released(std::size_t bytes) {
  if (bytes < kLargeBuffer) return;
  std::lock_guard l(state_->mu);
  state_->last = clock::now();
  if (state_->first) return;  // the wait under way is for the trim, and sees `last`
  state_->first = state_->last;
  state_->arm_locked();
}

std::uint64_t MemoryReturn::trims() const { return state_->trims.load(std::memory_order_relaxed); }

}  // namespace zorv::rt
