#include "zorv/rt/memory_return.h"

#include "zorv/rt/large_buffers.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <optional>

namespace zorv::rt {

using clock = std::chrono::steady_clock;

struct MemoryReturn::State : std::enable_shared_from_this<State> {
  State(boost::asio::io_context& io, clock::duration q, clock::duration l)
      : timer(io), quiet(q), longest(std::max(l, q)) {}

  std::mutex mu;  // every use of the timer and of the fields below
  boost::asio::steady_timer timer;
  const clock::duration quiet;
  const clock::duration longest;
  bool armed = false;  // a wait is pending or a trim runs
  bool closed = false;
  std::optional<clock::time_point> first;  // the first release since the last trim began
  clock::time_point last;
  std::atomic<std::uint64_t> trims{0};

  // Requires mu.
  clock::time_point due_locked() const { return std::min(last + quiet, *first + longest); }

  // Requires mu.
  void arm_locked() {
    armed = true;
    timer.expires_at(due_locked());
    timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->on_timer();
    });
  }

  void on_timer() {
    std::unique_lock l(mu);
    if (closed) return;
    if (clock::now() < due_locked()) {  // released again since the wait began
      arm_locked();
      return;
    }
    first.reset();
    l.unlock();
    // Outside the lock: a release meanwhile only notes its time.
    // The buffers kept for reuse go too, unless one was taken since.
    if (large_buffers::release_if_quiet(quiet) == 0) ::malloc_trim(0);
    trims.fetch_add(1, std::memory_order_relaxed);
    l.lock();
    armed = false;
    if (first && !closed) arm_locked();
  }
};

MemoryReturn::MemoryReturn(boost::asio::io_context& io, std::chrono::milliseconds quiet,
                           std::chrono::milliseconds longest)
    : state_(std::make_shared<State>(io, quiet, longest)) {}

MemoryReturn::~MemoryReturn() {
  std::lock_guard l(state_->mu);
  state_->closed = true;
  state_->timer.cancel();
}

void MemoryReturn::released(std::size_t bytes) {
  if (bytes < kLargeBuffer) return;
  std::lock_guard l(state_->mu);
  state_->last = clock::now();
  if (!state_->first) state_->first = state_->last;
  if (!state_->armed && !state_->closed) state_->arm_locked();
}

std::uint64_t MemoryReturn::trims() const { return state_->trims.load(std::memory_order_relaxed); }

}  // namespace zorv::rt
