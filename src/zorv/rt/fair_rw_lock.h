// rt::FairRwLock<T> — the asynchronous layer's fair read-write lock.
//
// Holds a value of T. Acquisitions are granted in arrival order: once a writer
// waits, readers that arrive after it wait behind it, so writers are never
// starved; consecutive readers at the head of the queue are admitted together.
//
// The acquisition forms (waiting, blocking, try, timed) are rt::FairRwFront's.
// Guards release on destruction. Safe to use from any thread; the lock is not
// reentrant (a thread holding a guard must not acquire again).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

#include "zorv/rt/fair_rw_front.h"

namespace zorv::rt {

// The queueing core, independent of the guarded value.
//
// One atomic word carries the holders: the reader count, a writer bit and a
// "queued" bit that is set exactly while the wait queue is not empty. While
// nobody waits, readers and writers acquire and release with one atomic
// instruction each and never touch the mutex; the queue, and every grant made
// from it, stays under the mutex. A queued waiter sets the queued bit, which
// stops every fast acquisition, so arrival order holds from then on.
class FairRwState {
 public:
  // Each returns true when granted (the timed forms: false on timeout).
  void lock_shared() {
    if (!try_lock_shared()) acquire(false, nullptr);
  }
  void lock() {
    if (!try_lock()) acquire(true, nullptr);
  }
  bool try_lock_shared() noexcept {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kQueued)) == 0) {
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
  }
  bool try_lock() noexcept {
    std::uint64_t expected = 0;
    return state_.compare_exchange_strong(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
  }
  bool lock_shared_until(std::chrono::steady_clock::time_point deadline) {
    return try_lock_shared() || acquire(false, &deadline);
  }
  bool lock_until(std::chrono::steady_clock::time_point deadline) {
    return try_lock() || acquire(true, &deadline);
  }
  void unlock_shared() noexcept {
    std::uint64_t before = state_.fetch_sub(1, std::memory_order_release);
    // The last reader out hands the lock to the writer at the queue's head.
    if ((before & kQueued) != 0 && (before & kReaderMask) == 1) redispatch();
  }
  void unlock() noexcept {
    std::uint64_t before = state_.fetch_and(~kWriter, std::memory_order_release);
    if ((before & kQueued) != 0) redispatch();
  }

 private:
  static constexpr std::uint64_t kWriter = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kQueued = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kReaderMask = kQueued - 1;

  struct Waiter {
    bool exclusive;
    bool granted = false;
  };
  bool acquire(bool exclusive, const std::chrono::steady_clock::time_point* deadline);
  // Takes the mutex and grants what the queue's head allows.
  void redispatch() noexcept;
  // Grants waiters from the head of the queue while they are compatible with
  // the holders; clears the queued bit once the queue is empty. Requires mu_.
  void dispatch();

  std::atomic<std::uint64_t> state_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Waiter*> queue_;  // arrival order; each waiter lives on its own stack
};

template <class T>
class FairRwLock : public FairRwFront<FairRwState, T> {
 public:
  FairRwLock() = default;
  explicit FairRwLock(T value) : FairRwFront<FairRwState, T>(std::move(value)) {}
};

}  // namespace zorv::rt
