// rt::FairRwFront<Core, T> — the guarded value and the acquisition forms that
// rt::FairRwLock and each half of rt::FairRwLockPair offer over a queueing
// core.
//
// `Core` grants in arrival order and provides lock_shared / lock,
// try_lock_shared / try_lock, lock_shared_until / lock_until (false on
// timeout) and unlock_shared / unlock. The forms:
//   - `read()` / `write()`: wait until granted. This is the form asynchronous
//     work uses (an "await"); it may run on a thread that drives such work.
//   - `blocking_read()` / `blocking_write()`: the same wait for code that is
//     not asynchronous; on a thread that drives asynchronous work it throws
//     InternalFault(kBlockingInRuntimeText) instead of waiting.
//   - `try_read()` / `try_write()`: never wait; empty when the lock is held
//     incompatibly or a writer is queued. `read_for` / `write_for` wait at most
//     the given time on the monotonic clock.
// Guards release on destruction.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "zorv/rt/fault.h"

namespace zorv::rt {

template <class Core, class T>
class FairRwFront {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->core_.unlock_shared();
    }
    const T& operator*() const noexcept { return lock_->value_; }
    const T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class FairRwFront;
    explicit ReadGuard(const FairRwFront* l) noexcept : lock_(l) {}
    const FairRwFront* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->core_.unlock();
    }
    T& operator*() const noexcept { return lock_->value_; }
    T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class FairRwFront;
    explicit WriteGuard(FairRwFront* l) noexcept : lock_(l) {}
    FairRwFront* lock_;
  };

  FairRwFront(const FairRwFront&) = delete;
  FairRwFront& operator=(const FairRwFront&) = delete;

  ReadGuard read() const {
    core_.lock_shared();
    return ReadGuard(this);
  }
  WriteGuard write() {
    core_.lock();
    return WriteGuard(this);
  }
  ReadGuard blocking_read() const {
    ensure_can_block();
    return read();
  }
  WriteGuard blocking_write() {
    ensure_can_block();
    return write();
  }
  std::optional<ReadGuard> try_read() const {
    if (!core_.try_lock_shared()) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() {
    if (!core_.try_lock()) return std::nullopt;
    return WriteGuard(this);
  }
  template <class Rep, class Period>
  std::optional<ReadGuard> read_for(std::chrono::duration<Rep, Period> timeout) const {
    if (!core_.lock_shared_until(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
    return ReadGuard(this);
  }
  template <class Rep, class Period>
  std::optional<WriteGuard> write_for(std::chrono::duration<Rep, Period> timeout) {
    if (!core_.lock_until(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
    return WriteGuard(this);
  }

 protected:
  FairRwFront() = default;
  explicit FairRwFront(T value) : value_(std::move(value)) {}
  template <class CoreArg>
  FairRwFront(CoreArg&& core, T value) : core_(std::forward<CoreArg>(core)), value_(std::move(value)) {}

  mutable Core core_{};
  T value_{};
};

}  // namespace zorv::rt
