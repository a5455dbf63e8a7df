#include "zorv/rt/process_fork.h"

#include <pthread.h>

#include <atomic>

namespace zorv::rt {
namespace {

std::atomic<std::uint64_t> g_generation{0};

// Leaked: a thread may renew while statics are destroyed at exit.
std::atomic<std::recursive_mutex*> g_renewal{nullptr};

std::recursive_mutex& renewal_mutex() {
  static const bool made = [] {
    g_renewal.store(new std::recursive_mutex);
    return true;
  }();
  (void)made;
  return *g_renewal.load();
}

void before_fork() { renewal_mutex().lock(); }
void after_fork_in_parent() { renewal_mutex().unlock(); }
void after_fork_in_child() {
  g_generation.fetch_add(1, std::memory_order_relaxed);
  // A recursive mutex names its owner by thread id, which the child's thread
  // does not share, so the child cannot unlock it: it gets a fresh one.
  renewal_mutex();
  g_renewal.store(new std::recursive_mutex);
}

// Registered at load, before any object can be stamped, so no fork is missed.
const int g_registered = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

std::uint64_t fork_generation() noexcept {
  (void)g_registered;
  return g_generation.load(std::memory_order_relaxed);
}

std::unique_lock<std::recursive_mutex> renewal_lock() { return std::unique_lock(renewal_mutex()); }

}  // namespace zorv::rt
