#include "zorv/rt/fork_safe_lock.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zorv::rt::fork_safe_locks {
namespace {

struct Live {
  std::mutex mu;
  std::vector<Entry> locks;
};

// Never destroyed: a fork may come while statics are torn down.
Live& live() {
  static Live* l = new Live;
  return *l;
}

void before_fork() {
  Live& l = live();
  l.mu.lock();  // held across the fork: no lock comes or goes meanwhile
  for (const Entry& e : l.locks) e.take(e.lock);
}

void after_fork_in_parent() {
  Live& l = live();
  for (const Entry& e : l.locks) e.release(e.lock);
  l.mu.unlock();
}

void after_fork_in_child() {
  Live& l = live();
  for (const Entry& e : l.locks) e.renew(e.lock);
  l.mu.unlock();  // locked by this very thread before the fork
}

void register_handlers() {
  static const int registered = ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  (void)registered;
}

}  // namespace

void add(const Entry& e) {
  register_handlers();
  Live& l = live();
  std::lock_guard g(l.mu);
  l.locks.push_back(e);
}

void remove(void* lock) noexcept {
  Live& l = live();
  std::lock_guard g(l.mu);
  std::erase_if(l.locks, [lock](const Entry& e) { return e.lock == lock; });
}

}  // namespace zorv::rt::fork_safe_locks
