// rt::FairRwLockPair<First, Second> — two fair read-write locks over one
// state word, for two values that a frequent reader reads together.
//
// Each half (`first()`, `second()`) is a fair read-write lock with the
// behaviour and forms of rt::FairRwLock: grants in arrival order, a queued
// writer holds back the readers of its half that arrive after it, `try_*`,
// timed (`*_for`) and `blocking_*` acquisitions. What the pair adds is
// `read_both()`: both halves for reading, taken with one atomic instruction
// and released with one while nobody waits on either half. When someone does,
// it waits as `first().read()` followed by `second().read()` would. A writer of
// either half therefore waits for every reader of both.
//
// Code that holds both halves takes the first before the second (read_both
// does), so holders of both never deadlock. Safe from any thread; like
// FairRwLock, not reentrant. Each half counts at most 2^30 - 1 readers at once.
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

// The queueing core of both halves. Half h owns bits [32h, 32h + 32) of the
// word: a reader count (30 bits), a "queued" bit, set exactly while the half's
// wait queue is not empty, and a writer bit. While nothing is queued,
// acquisitions and releases are one atomic instruction each; each half's
// queue, and every grant made from it, stays under that half's mutex.
class FairRwPairState {
 public:
  template <unsigned H>
  void lock_shared() {
    if (!try_lock_shared<H>()) acquire(H, false, nullptr);
  }
  template <unsigned H>
  void lock() {
    if (!try_lock<H>()) acquire(H, true, nullptr);
  }
  template <unsigned H>
  bool try_lock_shared() noexcept {
    return try_add(at(H, kWriter | kQueued), at(H, 1));
  }
  template <unsigned H>
  bool try_lock() noexcept {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    while ((s & at(H, kHalfMask)) == 0) {
      if (state_.compare_exchange_weak(s, s | at(H, kWriter), std::memory_order_acquire, std::memory_order_relaxed))
        return true;
    }
    return false;
  }
  template <unsigned H>
  bool lock_shared_until(std::chrono::steady_clock::time_point deadline) {
    return try_lock_shared<H>() || acquire(H, false, &deadline);
  }
  template <unsigned H>
  bool lock_until(std::chrono::steady_clock::time_point deadline) {
    return try_lock<H>() || acquire(H, true, &deadline);
  }
  template <unsigned H>
  void unlock_shared() noexcept {
    const std::uint64_t before = state_.fetch_sub(at(H, 1), std::memory_order_release);
    if (hands_over(H, before)) redispatch(H);
  }
  template <unsigned H>
  void unlock() noexcept {
    const std::uint64_t before = state_.fetch_and(~at(H, kWriter), std::memory_order_release);
    if ((before & at(H, kQueued)) != 0) redispatch(H);
  }

  // Both halves for reading, the first before the second.
  void lock_shared_both() {
    if (!try_add(at(0, kWriter | kQueued) | at(1, kWriter | kQueued), at(0, 1) | at(1, 1))) lock_shared_both_slow();
  }
  void unlock_shared_both() noexcept {
    const std::uint64_t before = state_.fetch_sub(at(0, 1) | at(1, 1), std::memory_order_release);
    if (hands_over(0, before)) redispatch(0);
    if (hands_over(1, before)) redispatch(1);
  }

 private:
  static constexpr std::uint64_t kReaderMask = (std::uint64_t{1} << 30) - 1;
  static constexpr std::uint64_t kQueued = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kWriter = std::uint64_t{1} << 31;
  static constexpr std::uint64_t kHalfMask = kReaderMask | kQueued | kWriter;

  // `bits` of half h, placed in the word.
  static constexpr std::uint64_t at(unsigned h, std::uint64_t bits) noexcept { return bits << (32 * h); }
  static constexpr std::uint64_t of(unsigned h, std::uint64_t word) noexcept { return (word >> (32 * h)) & kHalfMask; }
  // The release that left `before` was the last reader of half h while
  // others queue: it hands the half to the writer at the queue's head.
  static constexpr bool hands_over(unsigned h, std::uint64_t before) noexcept {
    return (of(h, before) & (kQueued | kReaderMask)) == (kQueued | 1);
  }

  // Adds `add` unless one of `blocking` is set.
  bool try_add(std::uint64_t blocking, std::uint64_t add) noexcept {
    std::uint64_t s = state_.load(std::memory_order_relaxed);
    while ((s & blocking) == 0) {
      if (state_.compare_exchange_weak(s, s + add, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  struct Waiter {
    bool exclusive;
    bool granted = false;
  };
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::list<Waiter*> waiters;  // arrival order; each waiter lives on its own stack
  };

  bool acquire(unsigned h, bool exclusive, const std::chrono::steady_clock::time_point* deadline);
  void lock_shared_both_slow();
  // Takes half h's mutex and grants what its queue's head allows.
  void redispatch(unsigned h) noexcept;
  // Grants waiters from the head of half h's queue while they are compatible
  // with the holders; clears the queued bit once the queue is empty. Requires
  // the half's mutex.
  void dispatch(unsigned h);

  std::atomic<std::uint64_t> state_{0};
  Queue queues_[2];
};

template <class First, class Second>
class FairRwLockPair;

// Half H of a pair's state, as the queueing core of a FairRwFront.
template <unsigned H>
class FairRwPairHalfCore {
 public:
  FairRwPairHalfCore() = default;
  explicit FairRwPairHalfCore(FairRwPairState* pair) noexcept : pair_(pair) {}

  void lock_shared() { pair_->lock_shared<H>(); }
  void lock() { pair_->lock<H>(); }
  bool try_lock_shared() noexcept { return pair_->try_lock_shared<H>(); }
  bool try_lock() noexcept { return pair_->try_lock<H>(); }
  bool lock_shared_until(std::chrono::steady_clock::time_point deadline) { return pair_->lock_shared_until<H>(deadline); }
  bool lock_until(std::chrono::steady_clock::time_point deadline) { return pair_->lock_until<H>(deadline); }
  void unlock_shared() noexcept { pair_->unlock_shared<H>(); }
  void unlock() noexcept { pair_->unlock<H>(); }

 private:
  FairRwPairState* pair_ = nullptr;
};

// One half of a FairRwLockPair: FairRwLock's interface over the shared word.
template <unsigned H, class T>
class FairRwHalf : public FairRwFront<FairRwPairHalfCore<H>, T> {
 public:
  FairRwHalf(FairRwPairState* state, T value)
      : FairRwFront<FairRwPairHalfCore<H>, T>(FairRwPairHalfCore<H>(state), std::move(value)) {}

 private:
  template <class, class>
  friend class FairRwLockPair;
};

template <class First, class Second>
class FairRwLockPair {
 public:
  // Both values for reading; releases both halves on destruction.
  class BothReadGuard {
   public:
    BothReadGuard(BothReadGuard&& o) noexcept : pair_(std::exchange(o.pair_, nullptr)) {}
    BothReadGuard& operator=(BothReadGuard&&) = delete;
    ~BothReadGuard() {
      if (pair_) pair_->state_.unlock_shared_both();
    }
    const First& first() const noexcept { return pair_->first_.value_; }
    const Second& second() const noexcept { return pair_->second_.value_; }

   private:
    friend class FairRwLockPair;
    explicit BothReadGuard(const FairRwLockPair* p) noexcept : pair_(p) {}
    const FairRwLockPair* pair_;
  };

  FairRwLockPair() : first_(&state_, First{}), second_(&state_, Second{}) {}
  FairRwLockPair(First first, Second second)
      : first_(&state_, std::move(first)), second_(&state_, std::move(second)) {}
  FairRwLockPair(const FairRwLockPair&) = delete;
  FairRwLockPair& operator=(const FairRwLockPair&) = delete;

  FairRwHalf<0, First>& first() noexcept { return first_; }
  const FairRwHalf<0, First>& first() const noexcept { return first_; }
  FairRwHalf<1, Second>& second() noexcept { return second_; }
  const FairRwHalf<1, Second>& second() const noexcept { return second_; }

  // Waits until both halves are granted for reading (the awaiting form).
  BothReadGuard read_both() const {
    state_.lock_shared_both();
    return BothReadGuard(this);
  }

 private:
  mutable FairRwPairState state_;
  FairRwHalf<0, First> first_;
  FairRwHalf<1, Second> second_;
};

}  // namespace zorv::rt
