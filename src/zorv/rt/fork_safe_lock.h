// rt::ForkSafeRwLock<T> — a FairRwLock that a child made by fork() never
// waits on for ever.
//
// A lock that one of the parent's threads held at the fork stays held in the
// child, where that thread does not exist. Around every fork() this process
// makes, each live ForkSafeRwLock is taken for writing (the forking thread
// waits for its current holders, whose hold must be short and never wait on
// the forking thread), so the child gets every guarded value whole; both
// sides then release it, the child starting from a fresh lock with no queue.
//
// For values that a child may go on using (a registry of handlers, counters,
// results): a lock whose holders wait on other work belongs in PerProcess.
// A holder of one ForkSafeRwLock must not wait for another.
#pragma once

#include <new>
#include <utility>

#include "zorv/rt/fair_rw_lock.h"

namespace zorv::rt {

namespace fork_safe_locks {
// The fork handlers see the lock through these three; made per lock, so the
// list of live locks needs no templates.
struct Entry {
  void (*take)(void* lock);
  void (*release)(void* lock);
  void (*renew)(void* lock);
  void* lock;
};
void add(const Entry& e);
void remove(void* lock) noexcept;
}  // namespace fork_safe_locks

template <class T>
class ForkSafeRwLock : public FairRwLock<T> {
 public:
  ForkSafeRwLock() { enlist(); }
  explicit ForkSafeRwLock(T value) : FairRwLock<T>(std::move(value)) { enlist(); }
  ~ForkSafeRwLock() { fork_safe_locks::remove(this); }
  ForkSafeRwLock(const ForkSafeRwLock&) = delete;
  ForkSafeRwLock& operator=(const ForkSafeRwLock&) = delete;

 private:
  static ForkSafeRwLock& of(void* p) { return *static_cast<ForkSafeRwLock*>(p); }
  void enlist() {
    fork_safe_locks::add({[](void* p) { of(p).core_.lock(); }, [](void* p) { of(p).core_.unlock(); },
                          // The inherited queue names waiters of the parent's
                          // threads: the child starts from an empty lock.
                          [](void* p) { new (&of(p).core_) FairRwState(); }, this});
  }
};

}  // namespace zorv::rt
