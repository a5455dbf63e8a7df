// rt/ — the asynchronous layer: the per-call scope, owned executors for
// background work, pending results, channels, the semaphore and the fair read-
// write locks. Uses: nothing else of ours. Start reading at call_scope.h, then
// executor.h.
//
// rt::Executor — an owned Boost.Asio executor for long-lived background work.
//
// An object that runs background work (a server's accept loop, periodic health
// probes, a connection owner) keeps one Executor: an `io_context` plus the
// threads that run it. Threads start in `start()` and are stopped and joined
// by `stop()` or the destructor, so no work outlives the owner. Each of its
// threads drives asynchronous work (rt::thread_drives_async_work() is true
// there), so a blocking host call made from one of them is refused.
// Asio stays out of this header: code that needs the io_context includes
// <boost/asio/io_context.hpp> in its own .cpp and calls `io_context()`.
// All members are safe from any thread; `stop()` called from one of the
// executor's own threads stops the context and leaves the joining to the
// destructor or to a later `stop()` from another thread.
//
// Across fork(): a child has none of the threads, and the context shares its
// parent's epoll set, so a child must neither run nor stop nor destroy it.
// In a child, stop() and the destructor return at once and leave both as they
// are (leaked in the child); start(), post() and io_context() first put a
// fresh context of the child's own in their place (handlers queued in the
// parent are not run in the child), and running() is false until start().
#pragma once

#include <cstddef>
#include <functional>

#include "zorv/rt/process_fork.h"

namespace boost::asio {
class io_context;
}

namespace zorv::rt {

class Executor {
 public:
  // `threads` worker threads (0 counts as 1); none are started yet.
  explicit Executor(std::size_t threads = 1);
  // Stops and joins (as stop()).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Starts the worker threads; the context keeps running while idle. Returns
  // false when already running. A stopped executor can be started again.
  bool start();
  // Stops the context: no further handler starts (handlers not yet run stay
  // queued for a later start() or die with the executor). Joins the threads unless
  // called from one of them. Returns when no handler runs any more (except the
  // calling one). Idempotent.
  void stop();
  bool running() const noexcept;
  // True on one of this executor's threads.
  bool in_executor_thread() const noexcept;

  // Queues `fn` to run on one of the threads (also before start()).
  void post(std::function<void()> fn);
  // The context, for timers, sockets and strands of the owner's .cpp files.
  boost::asio::io_context& io_context() noexcept;

 private:
  struct Impl;
  PerProcess<Impl> impl_;
};

}  // namespace zorv::rt
