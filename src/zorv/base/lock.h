// Poisonable read-write locks and the lock-failure record.
//
// `RwLock` is a shared mutex with a sticky poisoned flag: a writer whose
// critical section is left by an exception poisons it, and so does `poison()`.
// `read_with_context` / `write_with_context` block until the lock is taken and
// refuse a poisoned lock with a `LockError` naming the guarded data; the lock is
// released before the error is returned. Safe to use from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "zorv/base/error.h"

namespace zorv {

class LockError {
 public:
  static LockError create_poisoned(std::string context) { return {std::move(context), true}; }
  static LockError create_from_context(std::string context) { return {std::move(context), false}; }

  const std::string& context() const noexcept { return context_; }
  bool is_poisoned() const noexcept { return poisoned_; }

  // "Lock poisoned during acquisition: {}" or "Lock acquisition failed: {}".
  std::string text() const;
  // `ZORVLockError { context: "…", is_poisoned: true }`
  std::string debug() const;
  // InvalidState with "Lock error: {text}".
  Error to_error() const { return Error::invalid_state("Lock error: " + text()); }

 private:
  LockError(std::string context, bool poisoned) : context_(std::move(context)), poisoned_(poisoned) {}
  std::string context_;
  bool poisoned_;
};

class RwLock {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  void lock_shared() { m_.lock_shared(); }
  void unlock_shared() { m_.unlock_shared(); }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  // Marks the lock poisoned for the rest of its life.
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }

 private:
  std::shared_mutex m_;
  std::atomic<bool> poisoned_{false};
};

// Exclusive access; poisons the lock if released while an exception unwinds.
class WriteGuard {
 public:
  explicit WriteGuard(RwLock& l) : lock_(&l), exceptions_(std::uncaught_exceptions()) {}
  WriteGuard(WriteGuard&& o) noexcept : lock_(o.lock_), exceptions_(o.exceptions_) { o.lock_ = nullptr; }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  ~WriteGuard() {
    if (!lock_) return;
    if (std::uncaught_exceptions() > exceptions_) lock_->poison();
    lock_->unlock();
  }

 private:
  RwLock* lock_;
  int exceptions_;
};

class ReadGuard {
 public:
  explicit ReadGuard(RwLock& l) : lock_(&l) {}
  ReadGuard(ReadGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ~ReadGuard() {
    if (lock_) lock_->unlock_shared();
  }

 private:
  RwLock* lock_;
};

// Takes the lock for reading; a poisoned lock gives a LockError with `context`.
inline std::expected<ReadGuard, LockError> read_with_context(RwLock& lock, std::string_view context) {
  lock.lock_shared();
  if (lock.is_poisoned()) {
    lock.unlock_shared();
    return std::unexpected(LockError::create_poisoned(std::string(context)));
  }
  return ReadGuard(lock);
}

// Takes the lock for writing; a poisoned lock gives a LockError with `context`.
inline std::expected<WriteGuard, LockError> write_with_context(RwLock& lock, std::string_view context) {
  lock.lock();
  if (lock.is_poisoned()) {
    lock.unlock();
    return std::unexpected(LockError::create_poisoned(std::string(context)));
  }
  return WriteGuard(lock);
}

}  // namespace zorv
