#include "zorv/rt/process_fork.h"

#include <pthread.h>

#include <atomic>

namespace zorv::rt {
namespace {

std::atomic<std::uint64_t> g_generation{0};

void after_fork_in_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered at load, before any object can be stamped, so no fork is missed.
const int g_registered = pthread_atfork(nullptr, nullptr, after_fork_in_child);

}  // namespace

std::uint64_t fork_generation() noexcept {
  (void)g_registered;
  return g_generation.load(std::memory_order_relaxed);
}

}  // namespace zorv::rt
